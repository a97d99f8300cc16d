/*
 * Sends the images of a DICOM series to a roster contact as encrypted PNG messages, either inside
 * the XMPP session or over a SOCKS5 stream. Handle parses and checks the request, SendSeries
 * queries the database and lists the wanted frames, and SendWanted encodes them ahead on other
 * threads and delivers them in order. The SOCKS5 class reuses this path and replaces its steps:
 * Begin, Wait, Ready, MayGoOn, Deliver, Cut and End. Begin must come before Wait and delivery, and
 * Cut before End, because End releases what Cut uses. Images go to the destination, failures to
 * the requester.
 */
#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "korvia/relay/Base64.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/FileMove.h"
#include "korvia/relay/Image.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Notices.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Settings.h"
#include "korvia/relay/Transfers.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::relay {
namespace {

constexpr int kInBandMaxPixels = 640000;

// UIDs name folders and files of the store: only digits and dots may do that.
bool IsUid(const std::string& uid) {
    // 64 characters is the DICOM limit for a UID.
    if (uid.empty() || uid.size() > 64) return false;
    for (char c : uid)
        if ((c < '0' || c > '9') && c != '.') return false;
    // With slashes excluded and no leading dot, neither "." nor ".." can get into a path.
    return uid.front() != '.';
}

// A missing, empty or non-numeric element gives 0; a negative number is passed on as it is.
int IntText(const gloox::Tag* request, const std::string& name) {
    const gloox::Tag* t = request->findChild(name);
    return t && !t->cdata().empty() ? std::atoi(t->cdata().c_str()) : 0;
}

}  // namespace

// An unset folder stays empty rather than becoming "/", so that SendSeries can recognise it and
// refuse.
std::string FileMoveRequestHandler::GetStorageDirectoryPath() {
    std::string folder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Both ends of a range are included, and an end of -1 leaves it open. With the ranges 2 to 4 and
// 10 to -1, the indexes 2, 3, 4 and everything from 10 on are wanted. No ranges at all means the
// whole series.
bool FileMoveRequestHandler::Wanted(const std::vector<std::pair<int, int>>& ranges, int index) {
    if (ranges.empty()) return true;
    for (auto [start, end] : ranges)
        if (start <= index && (index <= end || end == -1)) return true;
    return false;
}

// Lists the images of a series in display order, with study and series UID taken from the first
// row. Each restricted user adds a condition of their own, so an image is returned only if all of
// them may see the patient. With no rows, both output strings stay unchanged.
std::vector<SeriesImage> FileMoveRequestHandler::QuerySeries(const std::string& seriesUid,
                                                             const std::vector<std::string>& restrictedUsers,
                                                             std::string& studyUid, std::string& seriesOut) {
    const char* me = "FileMoveRequestHandler::SendSeries";
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) throw RequestException("Unable to open database.");
    bool pg = sitebase::odbc::KindOf(*db) == sitebase::odbc::Kind::PostgreSQL;
    // Instance numbers are stored as text, and a failing cast would abort the PostgreSQL query, so
    // the text is tested first; nine digits still fit an INTEGER. " 12 " sorts as 12, while "A3"
    // sorts as 1.
    std::string instance = pg ? "CASE WHEN \"Image\".\"InstanceNumber\" ~ '^ *-?[0-9]{1,9} *$' THEN "
                                "CAST(TRIM(\"Image\".\"InstanceNumber\") AS INTEGER) ELSE 1 END"
                              : "CASE WHEN TRIM(\"Image\".\"InstanceNumber\") GLOB '[0-9]*' OR "
                                "TRIM(\"Image\".\"InstanceNumber\") GLOB '-[0-9]*' THEN "
                                "CAST(\"Image\".\"InstanceNumber\" AS INTEGER) ELSE 1 END";
    // The order expression is selected too, because PostgreSQL demands that of a DISTINCT query
    // sorted by it.
    std::string sql = "SELECT DISTINCT \"Image\".\"SOPInstanceUID\", \"Image\".\"NumberOfFrames\", "
                      "\"Image\".\"SeriesInstanceUID\", \"Image\".\"StudyInstanceUID\", " +
                      instance + " AS \"InstanceOrder\" FROM \"Image\"";
    std::vector<sitebase::odbc::Value> parameters;
    // The access conditions below refer to Patient, so the joins are needed as soon as there is
    // one restricted user.
    if (!restrictedUsers.empty())
        sql += " JOIN \"Study\" ON \"Study\".\"StudyInstanceUID\" = \"Image\".\"StudyInstanceUID\" JOIN \"Patient\" ON "
               "\"Patient\".\"PatientUID\" = \"Study\".\"PatientUID\"";
    sql += " WHERE \"Image\".\"SeriesInstanceUID\" = ?";
    // Parameters are bound by position: the series first, then the users in the order of their
    // conditions.
    parameters.emplace_back(seriesUid);
    for (const auto& user : restrictedUsers) {
        sql += " AND EXISTS (SELECT 1 FROM \"XMPPPatientAccess\" WHERE \"XMPPPatientAccess\".\"UserGUID\" = ? AND "
               "\"XMPPPatientAccess\".\"PatientID\" = \"Patient\".\"PatientID\")";
        parameters.emplace_back(user);
    }
    // The UID settles ties between equal instance numbers. Without it the order could differ
    // between two queries, and an index in a requested range could mean another picture.
    sql += " ORDER BY \"InstanceOrder\", \"Image\".\"SOPInstanceUID\"";
    Log::Do(kDebug, me, "Running query: %s", sql.c_str());
    std::vector<SeriesImage> images;
    try {
        sitebase::odbc::Statement statement(*db);
        statement.Execute(sql, parameters);
        while (statement.Fetch()) {
            // A missing frame count, or one below 2, is taken as a single frame.
            int frames = std::atoi(statement.Text(2).value_or("1").c_str());
            images.push_back({statement.Text(1).value_or(""), frames > 1 ? frames : 1});
            if (images.size() == 1) {
                seriesOut = statement.Text(3).value_or("");
                studyUid = statement.Text(4).value_or("");
            }
        }
    } catch (const sitebase::CDBException& e) {
        // The statement lived inside the try block and is already destroyed here, before its
        // database is closed.
        Log::Do(kError, me, "Opening db: %s", e.what());
        DatabaseManager::Close_Database(db);
        throw RequestException();
    }
    DatabaseManager::Close_Database(db);
    return images;
}

// Reads the request into a SeriesRequest and, as a side effect, keeps the SeriesID element in
// seriesTag_, which Prepare copies into each answer. destJID and SeriesID are required; the rest
// has defaults.
SeriesRequest FileMoveRequestHandler::Parse(const gloox::Tag* request) {
    SeriesRequest r;
    const gloox::Tag* dest = request->findChild("destJID");
    if (!dest || dest->cdata().empty()) {
        Log::Do(kError, "FileMoveRequestHandler::Handle", "destJID NULL.");
        throw RequestMissingTagException("destJID");
    }
    const gloox::Tag* series = request->findChild("SeriesID");
    if (!series || series->cdata().empty()) {
        Log::Do(kError, "FileMoveRequestHandler::Handle", "seriesID NULL.");
        throw RequestMissingTagException("seriesID");
    }
    r.destJid = dest->cdata();
    r.seriesUid = series->cdata();
    seriesTag_ = series->xml();
    // The requester is the sender of the message, not something the request states about itself.
    r.requester = UserOf(message_->findAttribute("from"));
    r.width = IntText(request, "Width");
    r.height = IntText(request, "Height");
    r.maxPixels = IntText(request, "MaxPixels");
    const gloox::Tag* apply = request->findChild("ApplyWindowLevel");
    r.applyWindowLevel = apply && apply->cdata() == "Y";
    if (const gloox::Tag* forRange = request->findChild("ForRange")) {
        for (const gloox::Tag* range : forRange->findChildren("Range")) {
            std::string s = range->findAttribute("StartIndex"), e = range->findAttribute("EndIndex");
            // A range without StartIndex begins at 0, one without EndIndex runs to the end of the
            // series.
            r.ranges.emplace_back(s.empty() ? 0 : std::atoi(s.c_str()), e.empty() ? -1 : std::atoi(e.c_str()));
        }
    }
    r.ignoreOnlineStatus = request->findChild("IgnoreOnlineStatus") != nullptr;
    return r;
}

// Checks the request and starts the series. The response name tells the two ways of sending apart:
// the pixel cap applies to pictures sent in the session, including requests that give no MaxPixels
// and so arrive here with 0.
bool FileMoveRequestHandler::Handle() {
    const gloox::Tag* request = Element();
    SeriesRequest r = Parse(request);
    if (responseName_ == "SOCKS5FileMoveResponse") {
        ignoreOnlineStatus_ = r.ignoreOnlineStatus;
    } else if (r.maxPixels <= 0 || r.maxPixels > kInBandMaxPixels) {
        r.maxPixels = kInBandMaxPixels;
    }
    // Pictures of patients go only to the station's own contacts, and only those they may see.
    if (!KorviaRoster::IsRosterMember(r.destJid)) {
        Log::Do(kWarning, "FileMoveRequestHandler::Handle", "Destination %s is not on the roster.", r.destJid.c_str());
        throw RequestException("Insufficient privileges");
    }
    // Answers with images go to the destination; failures stay with the requester.
    destination_.reset(message_->clone());
    // PrepareRelayonCommand answers whoever is in from. Putting the destination there makes it
    // both the addressee and the one whose public key is used.
    destination_->addAttribute("from", r.destJid);
    return SendSeries(r) == 0;
}

// Asked before the first picture and again before each one is sent, since the contact may go
// offline or the job be cancelled in between.
bool FileMoveRequestHandler::MayGoOn(const SeriesRequest& request) {
    return !Cancelled() && !CutShort() && KorviaRoster::IsUserOnline(UserOf(request.destJid));
}

bool FileMoveRequestHandler::CutShort() const { return !Relay::Connected() || Relay::StopFlag(); }

// How many base64 characters of picture fit in one message. A limit of 262144 leaves 196608 - 4096
// = 192512. If the server refused a message of 200000 bytes, the limit drops to 100000 and the
// room to 70904. The result is at least 4096.
std::size_t FileMoveRequestHandler::PictureRoom() const {
    constexpr long kUsual = 262144;
    long limit = Settings::Get("MaxStanzaSize", kUsual);
    // A server that closed the session for a message's size holds less than it is said to: the
    // usual limit of servers below that size, else half of it.
    if (long refused = Relay::RefusedStanzaSize(); refused > 0) limit = std::min(limit, refused > kUsual ? kUsual : refused / 2);
    // the sealed command is base64 of the command (4/3), with room for the stanza around it
    const long room = limit * 3 / 4 - 4096;
    return room > 4096 ? static_cast<std::size_t>(room) : 4096;
}

bool FileMoveRequestHandler::Deliver(std::unique_ptr<gloox::Tag> message) {
    // a send that fails ends the series: the session it would go into is gone; so does a
    // session lost meanwhile. A server closing it for this message's size does so before it
    // answers what came after the message.
    if (!Relay::SendJabberMessage(message.release())) return false;
    // Compared with the count taken in Begin, so a session that was lost and is already back still
    // ends the series.
    return Relay::ServerTookAll() && Relay::SessionsLost() == sessionsAtStart_;
}

// Begin uses this text in advance and Cut builds it anew, because the refused size may become
// known only during the transfer.
std::string FileMoveRequestHandler::CutText(const std::string& destination) const {
    std::string text = "The transfer to " + destination + " was cut off.";
    if (long refused = Relay::RefusedStanzaSize(); refused > 0)
        text += " The XMPP server closed the session for a message of " + std::to_string(refused) +
                " bytes; pictures asked for again are made to fit below that.";
    return text;
}

// Addressed to the requester through message_, not to the destination. Null if no stanza can be
// built, which Begin checks.
gloox::Tag* FileMoveRequestHandler::Notice(const std::string& text) const {
    return PrepareRelayonCommand(new gloox::Tag("FAILURE", text), message_, false);
}

// Makes one finished, encrypted message from one frame. It runs on several threads at once and
// shares responseName_, seriesTag_ and destination_ with them, so those must not change while
// pictures are being made. Exceptions travel through the future to SendWanted.
std::unique_ptr<gloox::Tag> FileMoveRequestHandler::Prepare(const std::string& path, const std::string& sopUid, int frame,
                                                            int index, const SeriesRequest& request) {
    const char* me = "FileMoveRequestHandler::SendSeries";
    // SendSeries leaves the path empty when the image's UID is not fit to name a file.
    if (path.empty()) throw RequestException();
    auto began = std::chrono::steady_clock::now();
    Log::Do(kDebug, me, "Preparing to encode instance at: %s", path.c_str());
    PngImage png;
    std::string png64;
    // A picture too large for one message is made smaller until it fits; one that cannot
    // be made to fit ends the transfer with a failure, not with a message the server drops.
    const std::size_t room = PictureRoom();
    for (int maxPixels = request.maxPixels;;) {
        if (!DicomFile::CreatePngFromDicomImage(path, png, frame, request.applyWindowLevel, request.width,
                                                request.height, maxPixels))
            throw RequestException();
        png64 = base64_encode(png.png.data(), static_cast<unsigned>(png.png.size()));
        // A room of 0 switches the size check off.
        if (room == 0 || png64.size() <= room) break;
        // half the pixels of the picture made, at most half of those asked for
        const long long made = static_cast<long long>(png.width) * png.height;
        // For a request of 640000 pixels and a picture made at 512 by 512, the smaller number,
        // 262144, is halved to 131072. The bound at least halves each round, so the loop ends.
        // Starting from the request alone could produce the same picture again.
        maxPixels = static_cast<int>(std::min<long long>(maxPixels > 0 ? maxPixels : made, made) / 2);
        if (maxPixels < 64 * 64) {
            Log::Do(kWarning, me, "Instance %s does not fit in one message of the server.", sopUid.c_str());
            throw RequestException("The image does not fit in a message of the XMPP server; ask for the series "
                                   "by SOCKS5.");
        }
    }
    auto element = std::make_unique<gloox::Tag>(responseName_);
    element->addChild(TagParser::Parse(seriesTag_));
    TagBuilder builder(element.get());
    builder.AddTag("XWidth", static_cast<float>(png.xWidth));
    builder.AddTag("YWidth", static_cast<float>(png.yWidth));
    builder.AddTag("WindowWidth", png.windowWidth);
    builder.AddTag("WindowCenter", png.windowCentre);
    builder.AddTag("RescaleSlope", static_cast<float>(png.slope));
    builder.AddTag("RescaleIntercept", static_cast<float>(png.intercept));
    builder.AddTag("WindowLeveled", request.applyWindowLevel ? "Y" : "N");
    builder.AddTag("ImageScaled", png.scaled ? "Y" : "N");
    builder.AddTag("Index", index);
    if (builder.HasErrors()) throw RequestException();
    // Frees the PNG bytes before encryption makes further copies of the picture; up to eight of
    // these run side by side.
    png.png = {};
    // The new tag belongs to element, its parent, which takes it along into the message.
    new gloox::Tag(element.get(), "ImageData", std::move(png64));
    std::unique_ptr<gloox::Tag> message(PrepareRelayonCommand(element.release(), destination_.get(), true));
    if (!message) throw RequestException();
    Log::Do(kProfile, me, "Image encode: %.3f seconds",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return message;
}

// Works out who must have access, lists the wanted frames and begins the transfer. It either sends
// them itself or returns early with a wait registered, after which Resume does the sending.
int FileMoveRequestHandler::SendSeries(const SeriesRequest& request) {
    const char* me = "FileMoveRequestHandler::SendSeries";
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> restricted;
    // Users with access type 0 are not restricted. Otherwise the requester must be allowed to see
    // the patient, and so must the destination if it is another user; an image only one of them
    // may see is left out.
    if (GetUserAccessType(message_->findAttribute("from")) != 0) restricted.push_back(request.requester);
    if (UserOf(request.destJid) != request.requester && GetUserAccessType(request.destJid) != 0)
        restricted.push_back(UserOf(request.destJid));
    std::string study, series;
    std::vector<SeriesImage> images = QuerySeries(request.seriesUid, restricted, study, series);
    Log::Do(kProfile, me, "Query: %.3f seconds",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // A series that does not exist and one the users may not see give the same answer.
    if (images.empty()) throw RequestException("Series not found");
    std::string folder = GetStorageDirectoryPath();
    if (folder.empty() || !IsUid(study) || !IsUid(series)) throw RequestException();
    // Kept in a member because the caller's copy is gone by the time Resume runs.
    request_ = request;
    wanted_.clear();
    int index = 0;
    // The index counts frames across the whole series, wanted or not. Three images with 1, 3 and 1
    // frames get the indexes 0, then 1 to 3, then 4.
    for (const SeriesImage& image : images)
        for (int frame = 0; frame < image.frames; ++frame, ++index)
            if (Wanted(request.ranges, index))
                wanted_.push_back({image.sopUid,
                                   IsUid(image.sopUid) ? folder + study + "/" + series + "/" + image.sopUid + ".dcm" : "",
                                   frame, index});
    Begin(request_);
    // no handler thread is held, and nothing made, while a stream waits to be accepted
    if (Wait()) return 0;
    SendWanted();
    return 0;
}

void FileMoveRequestHandler::Resume() { SendWanted(); }

// Sends the frames in wanted_ in order, on the handler's thread, while others are being made. It
// relies on request_, wanted_ and the state set by Begin.
void FileMoveRequestHandler::SendWanted() {
    const char* me = "FileMoveRequestHandler::SendSeries";
    const SeriesRequest& request = request_;
    const std::vector<WantedImage>& wanted = wanted_;
    // Calls End on every way out, exceptions included. Declared before ahead, it is destroyed
    // after it, so no picture is still being made when End runs.
    struct Ending {
        FileMoveRequestHandler* self;
        ~Ending() { self->End(); }
    } ending{this};
    bool goOn = MayGoOn(request);
    if (!goOn) Log::Do(kDebug, me, "User %s is not online. Cancelling image transfer", BareOf(request.destJid).c_str());
    if (goOn && !Ready()) goOn = false;
    // The next pictures are made, on threads of their own, while one goes out: the series goes
    // at the speed of the slower of the two, not of their sum. At most 8 are held at once, fewer
    // when they are large: about as many bytes as a transfer may queue.
    constexpr std::size_t kMostAhead = 8, kBytesAhead = 16 * 1024 * 1024;
    std::size_t mostAhead = kMostAhead;
    std::deque<std::future<std::unique_ptr<gloox::Tag>>> ahead;
    std::size_t next = 0;
    auto fill = [&] {
        for (; goOn && ahead.size() < mostAhead && next < wanted.size(); ++next) {
            const WantedImage w = wanted[next];
            // The task uses this and request by reference. That holds because futures from
            // std::async wait for their task when destroyed, and ahead is emptied before the
            // function returns.
            ahead.push_back(std::async(std::launch::async, [this, w, &request] {
                return Prepare(w.path, w.sopUid, w.frame, w.index, request);
            }));
        }
    };
    fill();
    bool cut = false;
    for (std::size_t i = 0; goOn && i < wanted.size(); ++i) {
        if (Cancelled()) {
            Log::Do(kDebug, me, "Image transfer cancelled.");
            break;
        }
        // The front future belongs to wanted[i], as futures are queued and taken in the same
        // order. It waits for the picture and rethrows what Prepare threw, which ends the series
        // with a failure to the requester.
        std::unique_ptr<gloox::Tag> message = ahead.front().get();
        ahead.pop_front();
        if (i == 0) {
            const gloox::Tag* sealed = message->findChild("Relayon");
            const std::size_t bytes = std::max<std::size_t>(1, sealed ? sealed->cdata().size() : 0);
            // Sized by the first message: at 4 MiB each, 4 are held, and at 20 MiB the division
            // gives 0 and is raised to 1. At least 1 is needed, or the next round would find ahead
            // empty.
            mostAhead = std::clamp<std::size_t>(kBytesAhead / bytes, 1, kMostAhead);
        }
        // Refilled before sending, so that encoding goes on during the delivery.
        fill();
        // Asked again because waiting for the picture may have taken long. A cancelled job is
        // checked first, so the requester is not told of a cut-off they asked for.
        if (!MayGoOn(request)) {
            if (Cancelled()) Log::Do(kDebug, me, "Image transfer cancelled.");
            else if (CutShort()) cut = true;
            else Log::Do(kDebug, me, "User %s is not online. Cancelling image transfer", BareOf(request.destJid).c_str());
            break;
        }
        Log::Do(kDebug, me, "Sending instance: %s", wanted[i].sopUid.c_str());
        if (!Deliver(std::move(message))) {
            cut = true;
            break;
        }
    }
    // Stops further filling; clear then waits for the pictures still being made and discards them.
    goOn = false;
    ahead.clear();
    // Has to happen before ending is destroyed, since End drops the notice or stream that Cut
    // works with.
    if (cut) Cut(request);
}

// Takes the session count before anything is sent, as the reference for Deliver, and prepares the
// notice to be told if the transfer is cut off.
void FileMoveRequestHandler::Begin(const SeriesRequest& request) {
    sessionsAtStart_ = Relay::SessionsLost();
    std::unique_ptr<gloox::Tag> notice{Notice(CutText(request.destJid))};
    if (notice) pending_ = std::make_unique<Notices::Pending>(*notice);
}

void FileMoveRequestHandler::Cut(const SeriesRequest& request) {
    Log::Do(kWarning, "FileMoveRequestHandler::SendSeries", "The transfer to %s was cut off.", request.destJid.c_str());
    // Uses the prepared notice if there is one, so the requester is not told twice.
    if (pending_) pending_->Tell(Notice(CutText(request.destJid)));
    else Notices::SendOrKeep(Notice(CutText(request.destJid)));
}

void FileMoveRequestHandler::End() { pending_.reset(); }

SOCKS5FileMoveRequestHandler::SOCKS5FileMoveRequestHandler(const gloox::Tag* message)
    : FileMoveRequestHandler(message, "SOCKS5FileMoveRequest") {
    // Handle compares this name to recognise a SOCKS5 transfer, so it is more than a label.
    responseName_ = "SOCKS5FileMoveResponse";
}

bool SOCKS5FileMoveRequestHandler::Handle() { return FileMoveRequestHandler::Handle(); }

// Unlike the base class it does not ask whether the XMPP session is up. failed_, set by Ready or
// Deliver, ends the series for good.
bool SOCKS5FileMoveRequestHandler::MayGoOn(const SeriesRequest& request) {
    if (failed_ || Cancelled()) return false;
    return ignoreOnlineStatus_ || KorviaRoster::IsUserOnline(UserOf(request.destJid));
}

void SOCKS5FileMoveRequestHandler::Begin(const SeriesRequest& request) {
    item_ = FileTransferStore::RequestBytestream(request.destJid);
    // The requester hears of a transfer cut off, also one that fails after this handler ended,
    // or, when this station stops or is killed meanwhile, once it is back; a transfer that
    // ends whole forgets the notice with the item.
    std::string destination = request.destJid;
    const std::string cutOff = "The transfer to " + destination + " was cut off.";
    std::unique_ptr<gloox::Tag> notice{Notice(cutOff)};
    // Shared with the failure handler, which may run after this object is gone. For the same
    // reason it gets a clone of the message and copies of the texts, and does not capture this.
    std::shared_ptr<Notices::Pending> pending = notice ? std::make_shared<Notices::Pending>(*notice) : nullptr;
    std::shared_ptr<gloox::Tag> asked(message_->clone());
    item_->SetFailureHandler([pending, asked, destination, cutOff](TransferEnd why) {
        std::string text = why == TransferEnd::TooMany       ? "Too many transfers wait to be accepted; ask again later."
                           : why == TransferEnd::NotAccepted ? "The transfer to " + destination + " was not accepted."
                                                             : cutOff;
        Log::Do(kWarning, "SOCKS5FileMoveRequestHandler", "%s", text.c_str());
        gloox::Tag* told = PrepareRelayonCommand(new gloox::Tag("FAILURE", text), asked.get(), false);
        if (pending) pending->Tell(told);
        else Notices::SendOrKeep(told);
    });
}

// Hands over a function that will call resume once the stream is settled, accepted or not; Ready
// finds out which. It holds the item itself, so it does not depend on this handler.
bool SOCKS5FileMoveRequestHandler::Wait() {
    if (!item_) return false;
    std::shared_ptr<FileTransferItem> item = item_;
    WaitOutside([item](std::function<void()> resume) { item->WhenSettled(std::move(resume)); });
    return true;
}

bool SOCKS5FileMoveRequestHandler::Ready() {
    // nothing is made for a stream that never opened
    if (item_ && item_->Accepted()) return true;
    failed_ = true;
    return false;
}

void SOCKS5FileMoveRequestHandler::Cut(const SeriesRequest&) {
    // the stream itself fails or was failed: its failure handler tells
    if (item_ && !item_->HasFailed()) item_->Fail();
}

// Tells the item that no more blocks follow, then lets go of it. Cut must have run by then, as it
// does nothing without an item.
void SOCKS5FileMoveRequestHandler::End() {
    if (item_) item_->FinishedAddingBlocks();
    item_.reset();
}

// Writes the whole sealed message as XML into the stream. A refused block sets failed_, and
// SendWanted then calls Cut.
bool SOCKS5FileMoveRequestHandler::Deliver(std::unique_ptr<gloox::Tag> message) {
    if (!item_ || !item_->AddDataBlock(message->xml())) {
        failed_ = true;
        return false;
    }
    // Each block costs at least 10 milliseconds, so a series of 500 pictures spends 5 seconds or
    // more here.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace korvia::relay
