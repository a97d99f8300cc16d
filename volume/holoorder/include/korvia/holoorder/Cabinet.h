// The order's cabinet: one MSZIP folder holding the order files and the owner's own files, each
// under its own name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvia::holoorder {

class CVoxelCABMaker {
public:
    explicit CVoxelCABMaker(std::filesystem::path cabinet);
    virtual ~CVoxelCABMaker();
    CVoxelCABMaker(const CVoxelCABMaker&) = delete;
    CVoxelCABMaker& operator=(const CVoxelCABMaker&) = delete;

    // False when the file cannot be read: the cabinet is then abandoned and every later call fails.
    bool AddFile(const std::filesystem::path& file);
    // Writes the cabinet; false (and no cabinet file) when an entry was lost or writing failed.
    bool Flush();
    bool IsOpen() const { return open_; }
    unsigned long long CompressedBytes() const { return compressed_; }
    unsigned long long UncompressedBytes() const { return uncompressed_; }

private:
    std::filesystem::path cabinet_;
    std::vector<std::filesystem::path> files_;
    bool open_ = true;
    unsigned long long compressed_ = 0, uncompressed_ = 0;
};

// The preview dialog's cabinet operations over one maker.
class OrderCabinet {
public:
    explicit OrderCabinet(std::string cabPath) : path_(std::move(cabPath)) {}
    bool CanMakeCAB() const { return true; }
    // Starts the cabinet on the first call. False when the file could not be added (the cabinet
    // is then lost and FinishCAB gives an empty name).
    bool AddFileToCAB(const std::string& file);
    // The cabinet's file name, or empty when there is none or it could not be written whole.
    std::string FinishCAB();
    void CleanCAB() { maker_.reset(); }

private:
    std::string path_;
    std::unique_ptr<CVoxelCABMaker> maker_;
};

}  // namespace korvia::holoorder
