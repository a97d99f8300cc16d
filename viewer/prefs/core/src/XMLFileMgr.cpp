#include "korvia/viewer/prefs/XMLFileMgr.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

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
}  // namespace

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

std::string CXMLFileMgr::GetFilePath() const { return (fs::path(baseDir_) / userName_ / fileName_).string(); }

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
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ParseError error;
    ui::XmlDocument loaded = ParseText(text, &error);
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
        file = fs::path(baseDir_) / user / fileName_;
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
