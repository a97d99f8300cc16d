#include <algorithm>
#include <chrono>
#include <thread>

#include "korvia/relay/Base64.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/FileMove.h"
#include "korvia/relay/Image.h"
#include "korvia/relay/Log.h"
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
    if (uid.empty() || uid.size() > 64) return false;
    for (char c : uid)
        if ((c < '0' || c > '9') && c != '.') return false;
    return uid.front() != '.';
}

int IntText(const gloox::Tag* request, const std::string& name) {
    const gloox::Tag* t = request->findChild(name);
    return t && !t->cdata().empty() ? std::atoi(t->cdata().c_str()) : 0;
}

}  // namespace

std::string FileMoveRequestHandler::GetStorageDirectoryPath() {
    std::string folder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

bool FileMoveRequestHandler::Wanted(const std::vector<std::pair<int, int>>& ranges, int index) {
    if (ranges.empty()) return true;
    for (auto [start, end] : ranges)
        if (start <= index && (index <= end || end == -1)) return true;
    return false;
}

std::vector<SeriesImage> FileMoveRequestHandler::QuerySeries(const std::string& seriesUid,
                                                             const std::vector<std::string>& restrictedUsers,
                                                             std::string& studyUid, std::string& seriesOut) {
    const char* me = "FileMoveRequestHandler::SendSeries";
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) throw RequestException("Unable to open database.");
    bool pg = sitebase::odbc::KindOf(*db) == sitebase::odbc::Kind::PostgreSQL;
    std::string instance = pg ? "CASE WHEN \"Image\".\"InstanceNumber\" ~ '^ *-?[0-9]{1,9} *$' THEN "
                                "CAST(TRIM(\"Image\".\"InstanceNumber\") AS INTEGER) ELSE 1 END"
                              : "CASE WHEN TRIM(\"Image\".\"InstanceNumber\") GLOB '[0-9]*' OR "
                                "TRIM(\"Image\".\"InstanceNumber\") GLOB '-[0-9]*' THEN "
                                "CAST(\"Image\".\"InstanceNumber\" AS INTEGER) ELSE 1 END";
    std::string sql = "SELECT DISTINCT \"Image\".\"SOPInstanceUID\", \"Image\".\"NumberOfFrames\", "
                      "\"Image\".\"SeriesInstanceUID\", \"Image\".\"StudyInstanceUID\", " +
                      instance + " AS \"InstanceOrder\" FROM \"Image\"";
    std::vector<sitebase::odbc::Value> parameters;
    if (!restrictedUsers.empty())
        sql += " JOIN \"Study\" ON \"Study\".\"StudyInstanceUID\" = \"Image\".\"StudyInstanceUID\" JOIN \"Patient\" ON "
               "\"Patient\".\"PatientUID\" = \"Study\".\"PatientUID\"";
    sql += " WHERE \"Image\".\"SeriesInstanceUID\" = ?";
    parameters.emplace_back(seriesUid);
    for (const auto& user : restrictedUsers) {
        sql += " AND EXISTS (SELECT 1 FROM \"XMPPPatientAccess\" WHERE \"XMPPPatientAccess\".\"UserGUID\" = ? AND "
               "\"XMPPPatientAccess\".\"PatientID\" = \"Patient\".\"PatientID\")";
        parameters.emplace_back(user);
    }
    sql += " ORDER BY \"InstanceOrder\", \"Image\".\"SOPInstanceUID\"";
    Log::Do(kDebug, me, "Running query: %s", sql.c_str());
    std::vector<SeriesImage> images;
    try {
        sitebase::odbc::Statement statement(*db);
        statement.Execute(sql, parameters);
        while (statement.Fetch()) {
            int frames = std::atoi(statement.Text(2).value_or("1").c_str());
            images.push_back({statement.Text(1).value_or(""), frames > 1 ? frames : 1});
            if (images.size() == 1) {
                seriesOut = statement.Text(3).value_or("");
                studyUid = statement.Text(4).value_or("");
            }
        }
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, me, "Opening db: %s", e.what());
        DatabaseManager::Close_Database(db);
        throw RequestException();
    }
    DatabaseManager::Close_Database(db);
    return images;
}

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
    r.requester = UserOf(message_->findAttribute("from"));
    r.width = IntText(request, "Width");
    r.height = IntText(request, "Height");
    r.maxPixels = IntText(request, "MaxPixels");
    const gloox::Tag* apply = request->findChild("ApplyWindowLevel");
    r.applyWindowLevel = apply && apply->cdata() == "Y";
    if (const gloox::Tag* forRange = request->findChild("ForRange")) {
        for (const gloox::Tag* range : forRange->findChildren("Range")) {
            std::string s = range->findAttribute("StartIndex"), e = range->findAttribute("EndIndex");
            r.ranges.emplace_back(s.empty() ? 0 : std::atoi(s.c_str()), e.empty() ? -1 : std::atoi(e.c_str()));
        }
    }
    r.ignoreOnlineStatus = request->findChild("IgnoreOnlineStatus") != nullptr;
    return r;
}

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
    destination_->addAttribute("from", r.destJid);
    return SendSeries(r) == 0;
}

bool FileMoveRequestHandler::MayGoOn(const SeriesRequest& request) {
    return !Cancelled() && KorviaRoster::IsUserOnline(UserOf(request.destJid));
}

std::size_t FileMoveRequestHandler::PictureRoom() const {
    const int limit = Settings::Get("MaxStanzaSize", 262144);
    // the sealed command is base64 of the command (4/3), with room for the stanza around it
    const long room = static_cast<long>(limit) * 3 / 4 - 4096;
    return room > 4096 ? static_cast<std::size_t>(room) : 4096;
}

bool FileMoveRequestHandler::SendImage(gloox::Tag* element, const std::string& png64) {
    new gloox::Tag(element, "ImageData", png64);
    gloox::Tag* reply = PrepareRelayonCommand(element, destination_.get(), true);
    if (!reply) return false;
    Relay::SendJabberMessage(reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

int FileMoveRequestHandler::SendSeries(const SeriesRequest& request) {
    const char* me = "FileMoveRequestHandler::SendSeries";
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> restricted;
    if (GetUserAccessType(message_->findAttribute("from")) != 0) restricted.push_back(request.requester);
    if (UserOf(request.destJid) != request.requester && GetUserAccessType(request.destJid) != 0)
        restricted.push_back(UserOf(request.destJid));
    std::string study, series;
    std::vector<SeriesImage> images = QuerySeries(request.seriesUid, restricted, study, series);
    Log::Do(kProfile, me, "Query: %.3f seconds",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (images.empty()) throw RequestException("Series not found");
    std::string folder = GetStorageDirectoryPath();
    if (folder.empty() || !IsUid(study) || !IsUid(series)) throw RequestException();
    Begin(request);
    struct Ending {
        FileMoveRequestHandler* self;
        ~Ending() { self->End(); }
    } ending{this};
    bool goOn = MayGoOn(request);
    if (!goOn) Log::Do(kDebug, me, "User %s is not online. Cancelling image transfer", BareOf(request.destJid).c_str());
    int index = 0;
    for (const SeriesImage& image : images) {
        for (int frame = 0; goOn && frame < image.frames; ++frame, ++index) {
            if (Cancelled()) {
                Log::Do(kDebug, me, "Image transfer cancelled.");
                goOn = false;
                break;
            }
            if (!Wanted(request.ranges, index)) continue;
            auto began = std::chrono::steady_clock::now();
            if (!IsUid(image.sopUid)) throw RequestException();
            std::string path = folder + study + "/" + series + "/" + image.sopUid + ".dcm";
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
                if (room == 0 || png64.size() <= room) break;
                // half the pixels of the picture made, at most half of those asked for
                const long long made = static_cast<long long>(png.width) * png.height;
                maxPixels = static_cast<int>(std::min<long long>(maxPixels > 0 ? maxPixels : made, made) / 2);
                if (maxPixels < 64 * 64) {
                    Log::Do(kWarning, me, "Instance %s does not fit in one message of the server.", image.sopUid.c_str());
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
            if (!MayGoOn(request)) {
                Log::Do(kDebug, me, Cancelled() ? "Image transfer cancelled." : "User is not online. Cancelling image transfer");
                goOn = false;
                break;
            }
            Log::Do(kProfile, me, "Image encode: %.3f seconds",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            Log::Do(kDebug, me, "Sending instance: %s", image.sopUid.c_str());
            if (!SendImage(element.release(), png64)) {
                goOn = false;
                break;
            }
        }
        if (!goOn) break;
    }
    return 0;
}

SOCKS5FileMoveRequestHandler::SOCKS5FileMoveRequestHandler(const gloox::Tag* message)
    : FileMoveRequestHandler(message, "SOCKS5FileMoveRequest") {
    responseName_ = "SOCKS5FileMoveResponse";
}

bool SOCKS5FileMoveRequestHandler::Handle() { return FileMoveRequestHandler::Handle(); }

bool SOCKS5FileMoveRequestHandler::MayGoOn(const SeriesRequest& request) {
    if (failed_ || Cancelled()) return false;
    return ignoreOnlineStatus_ || KorviaRoster::IsUserOnline(UserOf(request.destJid));
}

void SOCKS5FileMoveRequestHandler::Begin(const SeriesRequest& request) {
    item_ = FileTransferStore::RequestBytestream(request.destJid);
    // the requester hears of a transfer cut off, also one that fails after this handler ended
    std::shared_ptr<gloox::Tag> asked(message_->clone());
    std::string destination = request.destJid;
    item_->SetFailureHandler([asked, destination] {
        Log::Do(kWarning, "SOCKS5FileMoveRequestHandler", "The transfer to %s was cut off.", destination.c_str());
        Relay::SendJabberMessage(PrepareRelayonCommand(
            new gloox::Tag("FAILURE", "The transfer to " + destination + " was cut off."), asked.get(), false));
    });
}

void SOCKS5FileMoveRequestHandler::End() {
    if (item_) item_->FinishedAddingBlocks();
    item_.reset();
}

bool SOCKS5FileMoveRequestHandler::SendImage(gloox::Tag* element, const std::string& png64) {
    new gloox::Tag(element, "ImageData", png64);
    std::unique_ptr<gloox::Tag> message(PrepareRelayonCommand(element, destination_.get(), true));
    if (!message || !item_) return false;
    if (!item_->AddDataBlock(message->xml())) {
        failed_ = true;
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace korvia::relay
