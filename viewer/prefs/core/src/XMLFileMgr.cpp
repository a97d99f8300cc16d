#include "korvia/viewer/prefs/XMLFileMgr.h"

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "ParseXml.h"

namespace korvia::viewer::prefs {

namespace fs = std::filesystem;

namespace {
std::mutex& NameLock() {
    static std::mutex lock;
    return lock;
}
std::string& NameValue() {
    static std::string name;
    return name;
}

// The whole file; none when it cannot be opened. In blocks: a character at a time a profile
// took some 2 ms.
std::optional<std::string> ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<std::size_t>(in.gcount()));
    return text;
}

struct Parsed {
    std::string text;
    ui::XmlDocument document;
};

struct Ahead {
    std::string path;
    std::shared_future<Parsed> parsed;
};

// The files parsed ahead, each until a load takes it, and the threads parsing them.
struct AheadFiles {
    std::mutex lock;
    std::vector<Ahead> files;
    std::vector<std::future<void>> threads;
    ~AheadFiles() {
        for (std::future<void>& thread : threads) thread.wait();
    }
};

AheadFiles& Aheads() {
    static AheadFiles aheads;
    return aheads;
}

// The document parsed ahead from `text` at `file`, or none (no such parse, or the file has changed since).
ui::XmlDocument TakeParsedAhead(const std::string& file, const std::string& text) {
    std::shared_future<Parsed> parsed;
    {
        AheadFiles& aheads = Aheads();
        std::lock_guard<std::mutex> hold(aheads.lock);
        for (auto it = aheads.files.begin(); it != aheads.files.end(); ++it)
            if (it->path == file) {
                parsed = std::move(it->parsed);
                aheads.files.erase(it);
                break;
            }
    }
    if (!parsed.valid()) return {};
    try {
        const Parsed& got = parsed.get();
        return got.document && got.text == text ? got.document : ui::XmlDocument{};
    } catch (const std::exception&) {
        return {};  // the thread ran out of memory: parsed here
    }
}
}  // namespace

void ParseFilesAhead(std::vector<std::string> paths) {
    if (paths.empty()) return;
    xmlInitParser();  // on this thread, before any other parses
    std::vector<std::promise<Parsed>> promises(paths.size());
    AheadFiles& aheads = Aheads();
    std::lock_guard<std::mutex> hold(aheads.lock);
    for (std::size_t i = 0; i < paths.size(); ++i) aheads.files.push_back({paths[i], promises[i].get_future().share()});
    aheads.threads.push_back(std::async(std::launch::async, [paths = std::move(paths), promises = std::move(promises)]() mutable {
        // The promises end with the thread: what no load takes is freed with it, not by the main thread.
        std::vector<std::promise<Parsed>> owned = std::move(promises);
        // A file that does not parse says nothing here: its load parses it again and reports it.
        xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
        for (std::size_t i = 0; i < paths.size(); ++i) {
            Parsed parsed;
            if (std::optional<std::string> text = ReadText(paths[i])) parsed.text = std::move(*text);
            if (!parsed.text.empty()) parsed.document = ParseText(parsed.text, nullptr);
            owned[i].set_value(std::move(parsed));
        }
    }));
}

void DropFilesParsedAhead() {
    AheadFiles& aheads = Aheads();
    std::vector<Ahead> files;
    std::vector<std::future<void>> threads;
    {
        std::lock_guard<std::mutex> hold(aheads.lock);
        files.swap(aheads.files);
        threads.swap(aheads.threads);
    }
    for (std::future<void>& thread : threads) thread.wait();
}

std::string ProfileUserName() {
    std::lock_guard<std::mutex> hold(NameLock());
    return NameValue();
}

void SetProfileUserName(const std::string& name) {
    std::lock_guard<std::mutex> hold(NameLock());
    NameValue() = name;
}

bool IsValidFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

CXMLFileMgr::CXMLFileMgr(std::string baseDir, std::string userName, std::string fileName, Notice* notice)
    : baseDir_(std::move(baseDir)), userName_(std::move(userName)), fileName_(std::move(fileName)), notice_(notice) {}

std::string UserFilePath(const std::string& baseDir, const std::string& user, const std::string& fileName) {
    return (fs::path(baseDir) / user / fileName).string();
}

std::string CXMLFileMgr::GetFilePath() const { return UserFilePath(baseDir_, userName_, fileName_); }

bool CXMLFileMgr::FileExists(const std::string& path) const {
    std::error_code ec;
    return fs::is_regular_file(path.empty() ? GetFilePath() : path, ec);
}

bool CXMLFileMgr::CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

void CXMLFileMgr::Adopt(const ui::XmlDocument& loaded) {
    if (!document_)
        document_ = loaded;
    else
        ReplaceContent(document_, loaded);
}

bool CXMLFileMgr::LoadXMLFile(const std::string& path) {
    kept_ = false;
    std::string file = path.empty() ? GetFilePath() : path;
    if (!FileExists(file)) return false;
    const std::optional<std::string> text = ReadText(file);
    if (!text) return false;
    ParseError error;
    ui::XmlDocument loaded = TakeParsedAhead(file, *text);
    if (!loaded) loaded = ParseText(*text, &error);
    if (!loaded) {
        // The document keeps what it held, so a later save cannot write an empty profile.
        Notify().ShowMessage(ParserMessage("LoadXMLFile '" + file + "'", error), "XML Parser Error");
        return false;
    }
    // The same file read again (the login's profile, read at the start already): the document
    // stays, and whoever made something of it may keep what they made.
    kept_ = document_ && SameContent(document_, loaded);
    if (!kept_) Adopt(loaded);
    return true;
}

bool CXMLFileMgr::SetXML(const std::string& text) {
    kept_ = false;
    ParseError error;
    ui::XmlDocument loaded = ParseText(text, &error);
    if (!loaded) {
        Notify().ShowMessage(ParserMessage("SetXML", error), "XML Parser Error");
        document_.reset();
        return false;
    }
    Adopt(loaded);
    return true;
}

bool CXMLFileMgr::GetXML(std::string& text) const {
    if (!document_) return false;
    text = ui::XmlText(document_);
    return true;
}

bool CXMLFileMgr::SaveXMLFile(const std::string& path) {
    if (!document_ || !ui::Root(document_)) return false;
    fs::path file;
    if (path.empty()) {
        if (ProfileUserName().empty()) SetProfileUserName(userName_);
        std::string user = ProfileUserName();
        if (!IsValidFolderName(user)) return false;
        file = UserFilePath(baseDir_, user, fileName_);
    } else {
        file = path;
    }
    CreateDirectories(file.parent_path().string());
    std::string text;
    if (!GetXML(text)) {
        Notify().ShowMessage(PrefsText(165), "Error");
        return false;
    }
    return ui::SaveXmlFile(document_, file);
}

}  // namespace korvia::viewer::prefs
