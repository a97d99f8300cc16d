// The space figures of the setup dialog: each image's space (its file size, or the toolkit's
// estimate of the file written uncompressed), the content tree's, the chosen packager's overhead,
// the other files, the media capacity, and the caches that read each file once per dialog.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FrontRecords.h"

namespace korvia::disc {

class CExportSizer {
public:
    CExportSizer() = default;
    ~CExportSizer();
    CExportSizer(const CExportSizer&) = delete;
    CExportSizer& operator=(const CExportSizer&) = delete;

    void SetPackagers(std::vector<PackagerTypeEntry> packagers) { packagers_ = std::move(packagers); }
    const std::vector<PackagerTypeEntry>& Packagers() const { return packagers_; }
    void SetMessages(IFrontMessages* messages) { messages_ = messages; }

    // Space of a file by its size in whole KiB, cached. Throws audit::KorviaException.
    float GetFileSizeInMB(const std::string& path);
    // Space of a DICOM file after the packager, cached. Throws audit::KorviaException.
    float GetDICOMFileSizeInMB(const std::string& path);
    float ImageSizeInMB(const std::string& path) {
        return useEstimate_ ? GetDICOMFileSizeInMB(path) : GetFileSizeInMB(path);
    }
    // One patient's space; an image that cannot be sized counts 0 and is reported once.
    float GetPatientSizeInMB(const PATIENTCONTENTNODE& patient);
    float GetContentSizeInMB(const ContentTree& tree);

    // Slot 1 to 4, or 0 for none: recomputes the required space.
    void SelectPackagerSlot(int slot, const ContentTree& tree);
    int Slot() const { return slot_; }
    // The packager that does what the chosen slot says, or null when no packager does.
    const PackagerTypeEntry* ChosenPackager() const;
    bool NoPackagerSelected() const { return slot_ == 0; }
    bool UseDICOMSizeEstimate() const { return useEstimate_; }
    void SetIncludeKeyImages(bool on) { includeKeyImages_ = on; }

    float RequiredSpace() const { return required_; }
    void SetRequiredSpace(float mb) { required_ = mb; }
    void SubtractRequiredSpace(float mb) { required_ -= mb; }
    void SetOtherFilesSize(float mb) { otherFiles_ = mb; }
    float OtherFilesSize() const { return otherFiles_; }
    float GetTotalRequiredSpace() const { return required_ + otherFiles_; }
    float Capacity() const { return capacity_; }
    void SetCapacity(float mb) { capacity_ = mb; }
    bool Fits() const { return capacity_ >= GetTotalRequiredSpace(); }
    // "CD Capacity" or "DVD Capacity" of the settings (0 when missing); a positive one replaces
    // the capacity.
    void TakeRegistryCapacity(int media);  // 0 none, 1 CD, 2 DVD

    bool InitializeDKTLib();
    void ReleaseDKTLib();
    int ApplicationId() const { return application_; }

    // Counts of file openings, for the caches' tests.
    int FileOpenings() const { return openings_; }

private:
    std::vector<PackagerTypeEntry> packagers_;
    IFrontMessages* messages_ = nullptr;
    std::map<std::string, float> estimates_;
    std::map<std::string, float> fileSizes_;
    int slot_ = 0;
    bool useEstimate_ = true;
    bool includeKeyImages_ = false;
    float required_ = 0;
    float otherFiles_ = 0;
    float capacity_ = 0;
    int application_ = -1;
    int openings_ = 0;
};

// "%1.2f MB", or "%1.2f GB" above 1,024 MB.
std::string FormatSpace(float mb);
// Transfer-syntax tests of the estimate.
bool IsCompressedUID(const std::string& uid);
bool IsAcceptedUID(const std::string& uid, bool refuseCompressed);
// Starts the toolkit from the compiled-in configuration: 1 or 4095 when ready, else its status.
int StartToolkit();
// True when the path names an existing file or folder.
bool PathExists(const std::string& path);

}  // namespace korvia::disc
