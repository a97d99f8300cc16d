// The disc dialogs' file work: folders and files tested, created, copied and deleted, the entries
// of a folder listed, small text files written. Failures are not reported as codes: callers that
// must know test afterwards, as the dialogs do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvia::disc {

class CFileStream {
public:
    explicit CFileStream(std::FILE* file) : file_(file) {}
    ~CFileStream() { Close(); }
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;
    std::size_t Read(void* buffer, std::size_t size);
    std::size_t Write(const void* buffer, std::size_t size);
    std::int64_t GetPosition() const;
    int SetPosition(std::int64_t position);
    int Seek(std::int32_t offset, int origin);  // 0 start, 1 current, 2 end
    void Rewind();
    void Close();

private:
    std::FILE* file_;
};

class CFileSystem {
public:
    bool FolderExists(const std::string& path) const;
    bool FileExists(const std::string& path) const;
    // One folder level; true when the folder exists afterwards.
    bool CreateFolder(const std::string& path) const;
    bool CopyFile(const std::string& source, const std::string& destination, bool overwrite) const;
    // `source` with everything below it into `destinationFolder` (it becomes a subfolder there).
    bool CopyFolder(const std::string& source, const std::string& destinationFolder, bool overwrite) const;
    bool DeleteFile(const std::string& path, bool force) const;
    bool DeleteFolder(const std::string& path, bool force) const;
    bool MoveFolder(const std::string& source, const std::string& destination) const;
    // Full paths of the sub-folders and of the files directly in a folder, in name order.
    std::vector<std::string> SubFolders(const std::string& folder) const;
    std::vector<std::string> Files(const std::string& folder) const;
    // A new text file holding `text` exactly; false when it exists and `overwrite` is off.
    bool CreateTextFile(const std::string& path, bool overwrite, const std::string& text) const;
    // Streams: mode 1 read, 2 write, 8 append; null when the file cannot be opened so.
    std::unique_ptr<CFileStream> CreateFileStream(const std::string& path, bool overwrite) const;
    std::unique_ptr<CFileStream> OpenFileStream(const std::string& path, int mode, bool create) const;
};

}  // namespace korvia::disc
