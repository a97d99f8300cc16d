/*
 * Wraps C streams and std::filesystem so that failures come back as false, null, 0 or -1. Nearly
 * every std::filesystem call here takes an error_code, which keeps it from throwing for system
 * errors. CFileStream owns its FILE pointer, and once closed its methods do nothing but report
 * failure.
 */
#include "FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace korvia::disc {
namespace fs = std::filesystem;

std::size_t CFileStream::Read(void* buffer, std::size_t size) { return file_ ? std::fread(buffer, 1, size, file_) : 0; }
std::size_t CFileStream::Write(const void* buffer, std::size_t size) {
    return file_ ? std::fwrite(buffer, 1, size, file_) : 0;
}
std::int64_t CFileStream::GetPosition() const {
    if (!file_) return -1;
    long at = std::ftell(file_);
    return at < 0 ? -1 : at;
}
int CFileStream::SetPosition(std::int64_t position) {
    return file_ && std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0 ? 0 : -1;
}
int CFileStream::Seek(std::int32_t offset, int origin) {
    // The three SEEK constants are not negative, so -1 can mark an unknown origin, which is
    // refused before fseek.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (!file_ || whence < 0) return -1;
    return std::fseek(file_, offset, whence) == 0 ? 0 : -1;
}
void CFileStream::Rewind() {
    if (file_) std::rewind(file_);
}
void CFileStream::Close() {
    if (file_) std::fclose(file_);
    // Clearing the pointer lets Close run again from the destructor without a second fclose.
    file_ = nullptr;
}

bool CFileSystem::FolderExists(const std::string& path) const {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}
bool CFileSystem::FileExists(const std::string& path) const {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}
bool CFileSystem::CreateFolder(const std::string& path) const {
    std::error_code ec;
    // The return value is ignored because it is also false when the folder was already there; the
    // test below covers both cases.
    fs::create_directory(path, ec);
    return FolderExists(path);
}
bool CFileSystem::CopyFile(const std::string& source, const std::string& destination, bool overwrite) const {
    std::error_code ec;
    fs::path to(destination);
    // A final slash means "into this folder": /in/a.dcm copied to /out/ becomes /out/a.dcm.
    if (!destination.empty() && (destination.back() == '/')) to /= fs::path(source).filename();
    auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing;
    // copy_file returns false without an error when it skips an existing file, so a destination
    // that is there then counts as success.
    return fs::copy_file(source, to, options, ec) || (!ec && fs::exists(to, ec));
}
bool CFileSystem::CopyFolder(const std::string& source, const std::string& destinationFolder, bool overwrite) const {
    std::error_code ec;
    fs::path from(source);
    while (from.has_relative_path() && from.filename().empty()) from = from.parent_path();
    fs::path to = fs::path(destinationFolder) / from.filename();
    auto options = fs::copy_options::recursive |
                   (overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing);
    // fs::copy does not create missing parents, so the whole destination path is made first. A
    // source of /data/study/ loses its slash above, since its last component would otherwise be
    // empty.
    fs::create_directories(to, ec);
    fs::copy(from, to, options, ec);
    return !ec;
}
bool CFileSystem::DeleteFile(const std::string& path, bool force) const {
    std::error_code ec;
    if (force) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    // False also when there was nothing to delete.
    return fs::remove(path, ec);
}
bool CFileSystem::DeleteFolder(const std::string& path, bool /*force*/) const {
    std::error_code ec;
    // remove_all reports no error for a missing path, so without this test deleting nothing would
    // look like success.
    if (!FolderExists(path)) return false;
    fs::remove_all(path, ec);
    return !ec && !fs::exists(path, ec);
}
bool CFileSystem::MoveFolder(const std::string& source, const std::string& destination) const {
    std::error_code ec;
    // A rename cannot cross file systems; such a move returns false. The destination is the
    // folder's new name, not its new parent.
    fs::rename(source, destination, ec);
    return !ec;
}

namespace {
std::vector<std::string> List(const std::string& folder, bool folders) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The status of the entry itself is taken, so symbolic links are neither folders nor files
        // here and are left out.
        auto status = it->symlink_status(ec);
        if (folders ? fs::is_directory(status) : fs::is_regular_file(status)) out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

std::vector<std::string> CFileSystem::SubFolders(const std::string& folder) const { return List(folder, true); }
std::vector<std::string> CFileSystem::Files(const std::string& folder) const { return List(folder, false); }

bool CFileSystem::CreateTextFile(const std::string& path, bool overwrite, const std::string& text) const {
    std::error_code ec;
    if (!overwrite && fs::exists(path, ec)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::unique_ptr<CFileStream> CFileSystem::CreateFileStream(const std::string& path, bool overwrite) const {
    if (!overwrite) {
        if (std::FILE* probe = std::fopen(path.c_str(), "r")) {
            std::fclose(probe);
            return nullptr;
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "w+");
    return file ? std::make_unique<CFileStream>(file) : nullptr;
}

std::unique_ptr<CFileStream> CFileSystem::OpenFileStream(const std::string& path, int mode, bool create) const {
    if (!create) {
        // Modes "w" and "a" would create a missing file, so its presence is tested first when
        // creation is not wanted.
        std::FILE* probe = std::fopen(path.c_str(), "r");
        if (!probe) return nullptr;
        std::fclose(probe);
    }
    const char* how = mode == 1 ? "r" : mode == 2 ? "w" : mode == 8 ? "a" : nullptr;
    if (!how) return nullptr;
    std::FILE* file = std::fopen(path.c_str(), how);
    return file ? std::make_unique<CFileStream>(file) : nullptr;
}

}  // namespace korvia::disc
