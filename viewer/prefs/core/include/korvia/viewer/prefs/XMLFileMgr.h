// One per-user XML file of the viewer: base folder / user folder / file name, its document, loads
// from the file or from text, and saves into the folder of the profile user name. The document
// object stays the same across loads, so every holder of it sees the loaded content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::prefs {

// The process-wide profile user name: the user folder that saves go to.
std::string ProfileUserName();
void SetProfileUserName(const std::string& name);

// A user name that can name one folder below the base folder: not empty, no "/" or "\",
// not "." or "..", no control bytes.
bool IsValidFolderName(const std::string& name);

// The file of one user, as a manager of these files opens and saves it: base / user / file name.
std::string UserFilePath(const std::string& baseDir, const std::string& user, const std::string& fileName);

// The files read and parsed in turn on a thread of their own, for loads that a start or a login
// will wait for: a LoadXMLFile of one of them takes its document if the file still holds what
// the thread read, and else parses the file itself. A file named twice is parsed twice, for two
// loads.
void ParseFilesAhead(std::vector<std::string> paths);
// Lets go of what was parsed ahead and not taken (waiting for the thread's end).
void DropFilesParsedAhead();

class CXMLFileMgr {
public:
    CXMLFileMgr(std::string baseDir, std::string userName, std::string fileName, Notice* notice = nullptr);
    virtual ~CXMLFileMgr() = default;
    CXMLFileMgr(const CXMLFileMgr&) = delete;
    CXMLFileMgr& operator=(const CXMLFileMgr&) = delete;

    const std::string& GetBaseDir() const { return baseDir_; }
    const std::string& GetUserName() const { return userName_; }
    const std::string& GetFileName() const { return fileName_; }
    std::string GetFilePath() const;
    ui::XmlDocument GetDocument() const { return document_; }

    bool FileExists(const std::string& path = {}) const;
    static bool CreateDirectories(const std::string& path);

    // An empty path is the default path. A file that does not parse leaves the document as it was.
    virtual bool LoadXMLFile(const std::string& path = {});
    // Whether the last load found the file holding what the document holds already, and so
    // kept the document as it was.
    bool LoadKeptDocument() const { return kept_; }
    // An empty path saves into the folder of the profile user name. A document without root
    // element is never written.
    virtual bool SaveXMLFile(const std::string& path = {});
    virtual bool Reset() = 0;

    bool SetXML(const std::string& text);
    bool GetXML(std::string& text) const;

protected:
    void SetUserFolder(const std::string& name) { userName_ = name; }
    void SetFileName(const std::string& name) { fileName_ = name; }
    Notice& Notify() const { return notice_ ? *notice_ : DefaultNotice(); }
    // Puts new content into the one document (making it on the first load).
    void Adopt(const ui::XmlDocument& loaded);

    std::string baseDir_, userName_, fileName_;
    ui::XmlDocument document_;
    Notice* notice_;

private:
    bool kept_ = false;
};

}  // namespace korvia::viewer::prefs
