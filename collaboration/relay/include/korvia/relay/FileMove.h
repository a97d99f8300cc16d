// A series' images as PNG pictures for a remote user: one encrypted command per image over the
// connection (FileMoveRequest), or the same commands back to back in a SOCKS5 bytestream
// (SOCKS5FileMoveRequest).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Notices.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {

struct SeriesRequest {
    std::string destJid;
    std::string requester;  // user part of the sender
    std::string seriesUid;
    int width = 0, height = 0, maxPixels = 0;
    bool applyWindowLevel = false;
    std::vector<std::pair<int, int>> ranges;  // (start, end); end -1 = open
    bool ignoreOnlineStatus = false;
};

struct SeriesImage {
    std::string sopUid;
    int frames = 1;
};

// One wanted image of the series, in order.
struct WantedImage {
    std::string sopUid, path;  // path empty: the UID cannot name a file
    int frame = 0, index = 0;
};

class FileMoveRequestHandler : public RequestHandler {
public:
    explicit FileMoveRequestHandler(const gloox::Tag* message, const std::string& element = "FileMoveRequest")
        : RequestHandler(message, element) {}
    static bool IsMatch(const gloox::Tag* message) {
        return message && Find(message, "message/Relayon/FileMoveRequest") != nullptr;
    }
    bool Handle() override;
    // The storage folder with a trailing separator; empty when unset.
    static std::string GetStorageDirectoryPath();
    // The series' images in instance order, visible to every user listed (restricted ones only
    // through their shared patients); study UID out. Throws RequestException on database errors.
    static std::vector<SeriesImage> QuerySeries(const std::string& seriesUid, const std::vector<std::string>& restrictedUsers,
                                                std::string& studyUid, std::string& seriesOut);
    // Whether image `index` is wanted by the ranges.
    static bool Wanted(const std::vector<std::pair<int, int>>& ranges, int index);

protected:
    SeriesRequest Parse(const gloox::Tag* request);
    // One image's whole sealed command; throws RequestException when it cannot be made.
    std::unique_ptr<gloox::Tag> Prepare(const std::string& path, const std::string& sopUid, int frame, int index,
                                        const SeriesRequest& request);
    // Sends one image's command; false stops the transfer short.
    virtual bool Deliver(std::unique_ptr<gloox::Tag> message);
    virtual bool MayGoOn(const SeriesRequest& request);
    // The session is gone or the station stops: what is left of the series cannot go out.
    bool CutShort() const;
    // Before the first image, with the series found; End when the series is over.
    virtual void Begin(const SeriesRequest& request);
    // False: nothing goes out (the stream never opened).
    virtual bool Ready() { return true; }
    // True when the series waits outside before anything is made (a stream to be accepted):
    // Resume then sends it.
    virtual bool Wait() { return false; }
    void Resume() override;
    // The series stopped short of its end: the requester is told, now or after the reconnect.
    virtual void Cut(const SeriesRequest& request);
    virtual void End();
    std::string CutText(const std::string& destination) const;
    // A plain failure answer to the requester.
    gloox::Tag* Notice(const std::string& text) const;
    // The most base64 PNG text one image's command may carry: the XMPP server closes the session
    // of a stanza above its limit ("MaxStanzaSize", 262144 bytes unless set), and the command is
    // sealed into base64 once more. No limit for a bytestream.
    virtual std::size_t PictureRoom() const;
    int SendSeries(const SeriesRequest& request);
    // The wanted images made and sent, from Begin on.
    void SendWanted();
    std::string responseName_ = "FileMoveResponse";
    std::unique_ptr<gloox::Tag> destination_;  // the request readdressed to the destination
    std::string seriesTag_;
    bool ignoreOnlineStatus_ = false;
    std::unique_ptr<Notices::Pending> pending_;
    int sessionsAtStart_ = 0;
    SeriesRequest request_;
    std::vector<WantedImage> wanted_;
};

class FileTransferItem;

// The same images as whole command messages back to back in one SOCKS5 bytestream; no pixel cap
// unless asked, and with IgnoreOnlineStatus the destination need not be online.
class SOCKS5FileMoveRequestHandler : public FileMoveRequestHandler {
public:
    explicit SOCKS5FileMoveRequestHandler(const gloox::Tag* message);
    static bool IsMatch(const gloox::Tag* message) {
        return message && Find(message, "message/Relayon/SOCKS5FileMoveRequest") != nullptr;
    }
    bool Handle() override;

protected:
    bool Deliver(std::unique_ptr<gloox::Tag> message) override;
    bool MayGoOn(const SeriesRequest& request) override;
    std::size_t PictureRoom() const override { return 0; }
    void Begin(const SeriesRequest& request) override;
    bool Wait() override;
    bool Ready() override;
    void Cut(const SeriesRequest& request) override;
    void End() override;

private:
    std::shared_ptr<FileTransferItem> item_;
    std::atomic<bool> failed_{false};
};

}  // namespace korvia::relay
