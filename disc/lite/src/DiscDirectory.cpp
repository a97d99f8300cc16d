// Reading the disc: the DICOMDIR's records through the toolkit's directory calls, and an image's
// first frame in display form.
#include "DiscDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "dicora/dicora.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/sitebase/DicomText.h"

namespace korvia::disc::lite {

namespace fs = std::filesystem;

namespace {

// Stays -1 until StartToolkit registers the application; both readers then pass it to
// DK_Open_File.
int g_application = -1;

// The toolkit's first error line since the last Forget: its status alone ("System Error") does
// not tell a directory too large for the toolkit from a damaged one.
std::mutex g_reasonLock;
// Shared with the toolkit's log callback, so every access below holds g_reasonLock.
std::string g_reason;

// Handed to the toolkit by StartToolkit as its log callback. Once a line is kept, later ones are
// ignored until ForgetReason.
void NoteErrorLine(int level, const char* line) {
    if (level != 1 || !line) return;  // errors only
    std::lock_guard<std::mutex> hold(g_reasonLock);
    if (!g_reason.empty()) return;
    std::string text = line;
    // Drops the prefix up to and including the four characters of the marker: "x E: bad tag"
    // becomes "bad tag". A line without the marker is kept whole.
    std::size_t at = text.find(" E: ");
    g_reason = at == std::string::npos ? text : text.substr(at + 4);
}

// Needed before each directory read: the callback stays registered, so a line logged while an
// image was opened could otherwise be shown as the reason for this DICOMDIR.
void ForgetReason() {
    std::lock_guard<std::mutex> hold(g_reasonLock);
    g_reason.clear();
}

// Returns a copy made under the lock, so the caller's text does not change when another line is
// logged.
std::string Reason() {
    std::lock_guard<std::mutex> hold(g_reasonLock);
    return g_reason;
}

// The state Feed keeps between its calls for one file. The destructor closes the file however the
// read ends. Pass it by address: a copy would close the same FILE a second time.
struct FileFeed {
    FILE* file = nullptr;
    std::vector<char> block;
    ~FileFeed() {
        if (file) std::fclose(file);
    }
};

// The toolkit calls this repeatedly for the next block of a file. A read shorter than 65536 bytes
// marks the end: 150000 bytes arrive as 65536, 65536 and 18928. A file of exactly 65536 bytes
// takes a second call, which delivers 0 bytes and sets last.
DK_STATUS Feed(const char* name, void* user, int* size, void** block, int first, int* last) {
    auto* feed = static_cast<FileFeed*>(user);
    if (first) {
        feed->file = std::fopen(name, "rb");
        feed->block.resize(65536);
    }
    // Also catches a failed fopen above, before fread is given a null file.
    if (!feed->file) return DK_CANNOT_COMPLY;
    std::size_t n = std::fread(feed->block.data(), 1, feed->block.size(), feed->file);
    // A read error gives a short count too; without this test it would pass for the end of the
    // file.
    if (std::ferror(feed->file)) return DK_CANNOT_COMPLY;
    *size = static_cast<int>(n);
    *block = feed->block.data();
    *last = n < feed->block.size() ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

// An attribute's value without its trailing pad blanks. Any status but normal completion gives an
// empty string, so callers cannot tell a missing attribute from an empty one.
std::string Text(int item, std::uint32_t tag) {
    char buffer[1024] = {};
    if (DK_Get_Value_To_String(item, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return {};
    std::string text = buffer;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// A record's text read in the record's own character set: the disc's records carry the images'
// values as they are.
std::string ShownText(int item, std::uint32_t tag) {
    return korvia::sitebase::DicomTextToUtf8(Text(item, tag), Text(item, 0x00080005));
}

// Falls back on the number when the toolkit has no message; a null pointer must not reach
// std::string.
std::string StatusText(DK_STATUS status) {
    const char* text = DK_Error_Message(status);
    return text ? text : "status " + std::to_string(static_cast<int>(status));
}

// One directory record: the id serves to read its attributes and to descend with Lower. The type
// has its trailing underscores removed, because ReadDiscDirectory compares it with exact names.
struct Record {
    int id;
    std::string type;
};

// The records of one entity in chain order, starting from its first.
std::vector<Record> Chain(int dir, int entity, int first, const char* firstType, int last) {
    std::vector<Record> records;
    int id = first;
    // The cast is there because DK_Dir_Next_Record takes the pointer's address to replace it; the
    // text itself is only read here.
    char* type = const_cast<char*>(firstType);
    while (id > 0) {
        // the toolkit drops one pad blank of the record type from the name; others write more
        std::string name = type ? type : "";
        while (!name.empty() && name.back() == '_') name.pop_back();
        records.push_back({id, name});
        // The flag belongs to the record just added, so it is tested after the push; testing it
        // earlier would lose the final record.
        if (last) break;
        // A failing step ends the chain but keeps the records collected so far; the caller gets no
        // error.
        if (DK_Dir_Next_Record(dir, entity, &id, &type, &last) != DK_NORMAL_COMPLETION) break;
    }
    return records;
}

// The records one level below `record`.
std::vector<Record> Lower(int dir, int record) {
    // DK_Dir_Next_Entity already delivers the first record of the lower entity, so Chain starts
    // from it. A record with nothing below it gives an empty list.
    int entity = 0, first = 0, last = 0;
    char* type = nullptr;
    if (DK_Dir_Next_Entity(dir, record, &entity, &first, &type, &last) != DK_NORMAL_COMPLETION || entity <= 0) return {};
    return Chain(dir, entity, first, type, last);
}

// (0004,1500): the file's path components below the DICOMDIR's folder.
std::string ReferencedFile(int record, const fs::path& folder) {
    fs::path file = folder;
    char part[64] = {};
    bool any = false;
    // The first call reads the first component, the second steps through the rest until the status
    // changes. Below /media/cd, the values A, B and IM1 give /media/cd/A/B/IM1.
    for (DK_STATUS s = DK_Get_Value_To_String(record, 0x00041500, sizeof part, part); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Value_To_String(record, 0x00041500, sizeof part, part)) {
        std::string component = part;
        while (!component.empty() && component.back() == ' ') component.pop_back();
        file /= component;
        any = true;
    }
    // Without a component the path would be the folder itself, so an empty string tells the caller
    // that the record names no file.
    return any ? file.string() : std::string();
}

}  // namespace

// Level 0 counts patients, 1 studies, 2 series and 3 images; another level gives 0. One patient
// with two studies gives 1 for level 0 and 2 for level 1.
int DiscDirectory::Count(int level) const {
    int n = 0;
    for (const auto& p : patients) {
        if (level == 0) ++n;
        for (const auto& s : p.studies) {
            if (level == 1) ++n;
            for (const auto& r : s.series) {
                if (level == 2) ++n;
                if (level == 3) n += static_cast<int>(r.images.size());
            }
        }
    }
    return n;
}

namespace {
// Doubles as the state: empty means started. It begins non-empty so that a reader called before
// StartToolkit refuses with this text.
std::string g_startFailure = "the DICOM toolkit is not started";
}

// The first call decides for the whole process. Later calls, even with another dataFolder, only
// report that outcome; a failed start is not tried again.
bool StartToolkit(const std::string& dataFolder, std::string* error) {
    static std::once_flag once;
    std::call_once(once, [&dataFolder] {
        DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
        // An already initialised library is accepted, since other code in the process may have
        // started it.
        if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) {
            g_startFailure = "the DICOM toolkit does not start: " + StatusText(status);
            return;
        }
        // The compiled-in configuration names the file relative to the working folder.
        const std::string messages = (fs::path(dataFolder) / "dicora3.msg").string();
        std::error_code ec;
        if (!fs::is_regular_file(messages, ec)) {
            g_startFailure = messages + ": no such file";
            return;
        }
        DK_Set_String_Config_Value(MSG_INFO_FILE, messages.c_str());
        DK_Register_MemoryLog_Function(NoteErrorLine);
        if ((status = DK_Register_Application(&g_application, "KORVIA_LITE")) != DK_NORMAL_COMPLETION) {
            g_startFailure = "the DICOM toolkit refuses the application: " + StatusText(status);
            return;
        }
        // Reached only when every step above succeeded; the early returns leave their reason in
        // place.
        g_startFailure.clear();
    });
    if (!g_startFailure.empty() && error) *error = g_startFailure;
    return g_startFailure.empty();
}

namespace {
// Reports the state without starting anything. It takes no lock, so StartToolkit must have
// returned before a reader runs on another thread.
bool Started(std::string* error) {
    if (!g_startFailure.empty() && error) *error = g_startFailure;
    return g_startFailure.empty();
}
}  // namespace

// Fills `out` from the root entity down through patients, studies, series and images. `out` is
// emptied first, so after a failure it holds only the path. `error` may be null.
bool ReadDiscDirectory(const std::string& path, DiscDirectory& out, std::string* error) {
    out = DiscDirectory{};
    out.path = path;
    if (!Started(error)) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (error) *error = path + ": no such file";
        return false;
    }
    int dir = -1;
    DK_STATUS status = DK_Create_File(&dir, path.c_str(), "DICOMDIR", 0x0001);
    if (status != DK_NORMAL_COMPLETION) {
        if (error) *error = path + ": " + StatusText(status);
        return false;
    }
    FileFeed feed;
    ForgetReason();
    status = DK_Open_File(g_application, dir, &feed, Feed);
    int entity = 0, first = 0, last = 0;
    char* type = nullptr;
    // Asked for only after a successful open, so the one branch below handles the failure of
    // either call.
    if (status == DK_NORMAL_COMPLETION) status = DK_Dir_Root_Entity(dir, &entity, &first, &type, &last);
    if (status != DK_NORMAL_COMPLETION) {
        const std::string reason = Reason();
        if (error && status == DK_TOO_MANY_ENTITIES)
            *error = path + ": a DICOMDIR too large to show: it needs more than the " + std::to_string(DK_MAX_DIR_ENTITIES) +
                     " directory entities a DICOMDIR holds";
        else if (error)
            *error = path + ": not a DICOMDIR (" + StatusText(status) + ")" + (reason.empty() ? "" : ": " + reason);
        DK_Free_File(&dir);
        return false;
    }
    const fs::path folder = fs::path(path).parent_path();
    for (const Record& p : Chain(dir, entity, first, type, last)) {
        // A record of another type is skipped together with everything below it; the same holds at
        // each lower level.
        if (p.type != "DIR_REC_PATIENT") continue;
        DiscPatient patient{ShownText(p.id, 0x00100010), Text(p.id, 0x00100020), {}};
        for (const Record& s : Lower(dir, p.id)) {
            if (s.type != "DIR_REC_STUDY") continue;
            DiscStudy study{Text(s.id, 0x0020000D), Text(s.id, 0x00200010), Text(s.id, 0x00080020), ShownText(s.id, 0x00081030), {}};
            for (const Record& r : Lower(dir, s.id)) {
                if (r.type != "DIR_REC_SERIES") continue;
                DiscSeries series{Text(r.id, 0x0020000E), Text(r.id, 0x00080060), Text(r.id, 0x00200011),
                                  ShownText(r.id, 0x0008103E), {}};
                for (const Record& i : Lower(dir, r.id)) {
                    if (i.type != "DIR_REC_IMAGE") continue;
                    std::string file = ReferencedFile(i.id, folder);
                    if (file.empty()) continue;
                    // A missing or non-numeric instance number becomes 0 through atoi, so such an
                    // image sorts ahead of those numbered from 1.
                    series.images.push_back({file, Text(i.id, 0x00041511), std::atoi(Text(i.id, 0x00200013).c_str())});
                }
                // Stable, so images with equal numbers keep their order on the disc: 3, 1, none, 1
                // becomes none, 1, 1, 3.
                std::stable_sort(series.images.begin(), series.images.end(),
                                 [](const DiscImage& a, const DiscImage& b) { return a.number < b.number; });
                // Added even when no image was usable, so a series can have an empty image list.
                study.series.push_back(std::move(series));
            }
            patient.studies.push_back(std::move(study));
        }
        out.patients.push_back(std::move(patient));
    }
    DK_Free_File(&dir);
    return true;
}

namespace {

int UShort(int file, std::uint32_t tag, int fallback) {
    unsigned short value = 0;
    return DK_Get_Value_To_UShortInt(file, tag, &value) == DK_NORMAL_COMPLETION ? value : fallback;
}

// Trailing text after the number is ignored; text that does not start with a number gives the
// fallback. `found` lets the caller tell a stored value from the fallback.
double Number(int file, std::uint32_t tag, double fallback, bool* found = nullptr) {
    std::string text = Text(file, tag);
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    bool ok = !text.empty() && end != text.c_str();
    if (found) *found = ok;
    return ok ? value : fallback;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

// Checks the header, collects the pixel data, then converts the first frame. `out` is filled only
// after the last check, so a failure leaves it empty.
bool ReadDiscFrame(const std::string& path, DiscFrame& out, std::string* error) {
    out = DiscFrame{};
    if (!Started(error)) return false;
    int file = -1;
    DK_STATUS status = DK_Create_Empty_File(&file, path.c_str());
    if (status != DK_NORMAL_COMPLETION) return Fail(error, StatusText(status));
    // Frees the toolkit's file object on every return below. It is declared before the feed, so
    // the feed closes its file first.
    struct Release {
        int& id;
        ~Release() { DK_Free_File(&id); }
    } release{file};
    FileFeed feed;
    if ((status = DK_Open_File(g_application, file, &feed, Feed)) != DK_NORMAL_COMPLETION)
        return Fail(error, std::string("not readable: ") + DK_Read_Failure_Message(status));
    const std::string syntax = Text(file, 0x00020010);
    // A file without a transfer syntax is let through; one other than the three uncompressed ones
    // listed is refused.
    if (!syntax.empty() && syntax != "1.2.840.10008.1.2" && syntax != "1.2.840.10008.1.2.1" && syntax != "1.2.840.10008.1.2.2")
        return Fail(error, "compressed pixel data (" + syntax + ")");
    const int rows = UShort(file, 0x00280010, 0), columns = UShort(file, 0x00280011, 0);
    const int samples = UShort(file, 0x00280002, 1), allocated = UShort(file, 0x00280100, 8);
    // Each fallback builds on the value before: 16 bits allocated and nothing else gives 16 stored
    // and high bit 15.
    const int stored = UShort(file, 0x00280101, allocated), high = UShort(file, 0x00280102, stored - 1);
    const bool signedSamples = UShort(file, 0x00280103, 0) == 1;
    const std::string photometric = Text(file, 0x00280004);
    if (rows <= 0 || columns <= 0) return Fail(error, "no image");
    if (allocated != 8 && allocated != 16) return Fail(error, std::to_string(allocated) + "-bit samples are not shown");
    // The sample must sit in the lowest bits, as the mask below relies on it: 12 stored bits with
    // high bit 11 pass, with high bit 15 they do not.
    if (stored < 1 || stored > allocated || high != stored - 1) return Fail(error, "unusual bit layout");
    const bool colour = samples == 3;
    if (colour ? photometric != "RGB" || allocated != 8 : samples != 1 || (photometric != "MONOCHROME1" && photometric != "MONOCHROME2"))
        return Fail(error, "photometric interpretation " + photometric + " is not shown");

    // Multiplied as size_t, because 65535 x 65535 does not fit a 32-bit int.
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    const std::size_t bytes = pixels * static_cast<std::size_t>(samples) * static_cast<std::size_t>(allocated / 8);
    std::vector<std::uint8_t> data;
    // The data can come in several pieces, so each is appended to the vector passed as user data.
    auto receive = [](int, std::uint32_t, void* user, int size, void* piece, int, int) -> DK_STATUS {
        auto* into = static_cast<std::vector<std::uint8_t>*>(user);
        const auto* bytes = static_cast<const std::uint8_t*>(piece);
        if (size > 0) into->insert(into->end(), bytes, bytes + size);
        return DK_NORMAL_COMPLETION;
    };
    status = DK_Get_Value_To_Function(file, 0x7FE00010, &data, receive);
    // More data than one frame needs is accepted; only the first `bytes` are used, which leaves
    // out further frames and padding.
    if (status != DK_NORMAL_COMPLETION || data.size() < bytes)
        return Fail(error, "the pixel data is missing or short");

    out.rows = rows;
    out.columns = columns;
    out.colour = colour;
    if (colour) {
        // Planar data holds all red samples, then all green, then all blue. In a four-pixel image
        // the green of pixel 1 is at 1*4+1 = 5, in interleaved data at 1*3+1 = 4.
        const bool planar = UShort(file, 0x00280006, 0) == 1;
        out.rgb.resize(pixels * 3);
        for (std::size_t i = 0; i < pixels; ++i)
            for (std::size_t c = 0; c < 3; ++c) out.rgb[i * 3 + c] = planar ? data[c * pixels + i] : data[i * 3 + c];
        return true;
    }
    // Only noted here; the values stay as they are and WindowFrame does the flip.
    out.inverted = photometric == "MONOCHROME1";
    const double slope = Number(file, 0x00281053, 1.0), intercept = Number(file, 0x00281052, 0.0);
    // Clears whatever lies above the stored bits; 12 stored bits give 0xFFF.
    const std::uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1u;
    out.values.resize(pixels);
    double low = 0, highest = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t raw = allocated == 8 ? data[i] : static_cast<std::uint32_t>(data[2 * i] | data[2 * i + 1] << 8);
        raw &= mask;
        std::int64_t v = raw;
        // Sign extension from the stored width: with 12 bits, 0xFFF has bit 11 set and becomes
        // 4095 - 4096 = -1.
        if (signedSamples && (raw >> (stored - 1)) & 1u) v -= std::int64_t{1} << stored;
        const double value = static_cast<double>(v) * slope + intercept;
        out.values[i] = value;
        // The first pixel seeds both limits; starting from 0 would be wrong for a frame whose
        // values are all negative.
        if (i == 0 || value < low) low = value;
        if (i == 0 || value > highest) highest = value;
    }
    bool hasCentre = false, hasWidth = false;
    const double centre = Number(file, 0x00281050, 0, &hasCentre), width = Number(file, 0x00281051, 0, &hasWidth);
    // The file's window counts only if both values are present and the width is at least 1.
    // Otherwise the frame's range is used: -1000 to 3000 gives centre 1000 and width 4000, and a
    // uniform frame gets width 1.
    if (hasCentre && hasWidth && width >= 1) {
        out.fileWindow = true;
        out.centre = centre;
        out.width = width;
    } else {
        out.centre = (low + highest) / 2;
        out.width = std::max(1.0, highest - low);
    }
    return true;
}

// Maps the window linearly to 0..255 and clamps what lies outside. Centre 40 and width 400 start
// at -160, so 40 gives 127.5, rounded to 128. A colour frame has no values and gives an empty
// result.
std::vector<std::uint8_t> WindowFrame(const DiscFrame& frame, double centre, double width, bool invert) {
    std::vector<std::uint8_t> grey(frame.values.size());
    // The tiny minimum avoids a division by zero; a width of 0 then acts as a threshold at the
    // centre.
    const double lower = centre - width / 2, w = std::max(width, 1e-9);
    // Two inversions cancel: asking to invert a MONOCHROME1 frame shows its levels unflipped.
    const bool flip = frame.inverted != invert;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const double v = std::clamp((frame.values[i] - lower) / w * 255.0, 0.0, 255.0);
        const auto level = static_cast<std::uint8_t>(std::lround(v));
        grey[i] = flip ? static_cast<std::uint8_t>(255 - level) : level;
    }
    return grey;
}

}  // namespace korvia::disc::lite
