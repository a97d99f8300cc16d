/*
 * Implements the series kinds that are built from other images: split and multiframe series,
 * display sets, fused series, MPR series and key images. Multiframe series and display sets refer
 * to images looked up in the study and delete none of them here. Fusion, MPR and key image series
 * delete the images they hold, which sit as raw pointers in an ordered list and in a map by key.
 * For these, list and map have to be changed together with each deletion, or one of them keeps a
 * dangling pointer.
 */
#include "korvia/viewer/DerivedSeries.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"

namespace korvia::viewer {

// Parses the leading digits, so "12a" gives 12 and text without a leading number gives 0.
int CSplitSeries::GetSeriesNumber() const { return std::atoi(seriesNumber_.c_str()); }

std::string CSplitSeries::SourceDisplaySetName(const char* className, const std::string& suffix) const {
    CSeriesNode* source = study_ ? study_->FindSeries(GetSeriesUID()) : nullptr;
    if (!source)
        throw KorviaException("A required variable is NULL.", 0,
                              std::string(className) +
                                  "::GetDisplaySetName --> mpStudy->GetSeries(GetSeriesUID().GetString()) == NULL");
    // The suffix is added for a DICOMSeries only; other kinds return their plain display name.
    if (dynamic_cast<DICOMSeries*>(source)) return source->GetDisplaySetName() + suffix;
    return source->GetDisplayName();
}

// Frame keys are the instance UID plus a zero-based index: UID "1.2" with three frames tries
// "1.2.0", "1.2.1" and "1.2.2". Frames the study does not hold are skipped without an error.
void MultiframeSeries::AddFrames(const std::string& sopInstanceUID) {
    for (int i = 0; i < frames_; ++i) {
        const std::string key = sopInstanceUID + "." + std::to_string(i);
        if (study_ && study_->FindImage(key)) AddImageFromStudy(key);
    }
}

// --- display sets ----------------------------------------------------------------------------

std::string DisplaySetSeries::GetDisplayName() const {
    std::string format = ViewerText(527);
    if (format.empty()) format = "%s.%s: %s";
    char text[1024];
    // snprintf cuts the text at 1023 characters plus the terminator, so a long description is
    // shortened rather than overrunning the buffer.
    std::snprintf(text, sizeof text, format.c_str(), layoutNumber_.c_str(), displaySetNumber_.c_str(),
                  description_.c_str());
    return text;
}

// Scales the layout number by the series count plus one. With 4 series, layout 2 and display set 3
// give 2 * 5 + 3 = 13. The result shifts when the study gains or loses a series, so it should not
// be stored.
int DisplaySetSeries::GetSeriesNumber() const {
    const int seriesCount = study_ ? study_->GetSeriesCount() : 0;
    return std::atoi(layoutNumber_.c_str()) * (seriesCount + 1) + std::atoi(displaySetNumber_.c_str());
}

bool DisplaySetSeries::AddFilter(const std::string& attribute, const std::string& op, const std::string& value,
                                 const std::string& valueNumber) {
    // One of the two value fields is enough, but attribute and operator are both required.
    if (attribute.empty() || op.empty() || (value.empty() && valueNumber.empty())) return false;
    filters_.push_back({attribute, op, value, valueNumber});
    return true;
}

const DisplaySetSeries::Filter* DisplaySetSeries::FirstFilter() {
    cursor_ = 0;
    return filters_.empty() ? nullptr : &filters_[0];
}

// Relies on the cursor that FirstFilter resets. Past the last filter the cursor is parked at the
// end, so further calls keep returning null. The pointers lead into the vector, so a filter added
// during the walk can invalidate them.
const DisplaySetSeries::Filter* DisplaySetSeries::NextFilter() {
    if (cursor_ + 1 >= filters_.size()) {
        cursor_ = filters_.size();
        return nullptr;
    }
    return &filters_[++cursor_];
}

CImage* DisplaySetSeries::AddImageByKey(const std::string& key) {
    return AddFoundImage(key, study_ ? study_->FindImage(key) : nullptr);
}

CImage* DisplaySetSeries::AddFoundImage(const std::string& key, CImage* image) {
    if (!image) return nullptr;
    // The first image sets the source series. An image from another series clears it, and it then
    // stays empty while the set holds images, so GetSourceSeries returns null for a mixed set.
    if (GetImageCount() == 0) sourceSeriesUID_ = image->seriesInstanceUID;
    else if (!sourceSeriesUID_.empty() && sourceSeriesUID_ != image->seriesInstanceUID) sourceSeriesUID_.clear();
    return AddImage(key, image) ? image : nullptr;
}

CSeriesNode* DisplaySetSeries::GetSourceSeries() const {
    if (sourceSeriesUID_.empty() || !study_) return nullptr;
    return study_->FindSeries(sourceSeriesUID_);
}

// --- fused series ----------------------------------------------------------------------------

FusionSeries::FusionSeries(const std::string& uid, CStudyNode* study) : CSeriesNode(uid, study), seriesUID_(uid) {
    for (auto& layer : layers_) layer.images = std::make_unique<std::vector<CImage*>>();
}

// The layer lists are freed without deleting the images they point to; DeleteImages handles only
// those registered in the map.
FusionSeries::~FusionSeries() {
    for (auto& layer : layers_) layer.images.reset();
    DeleteImages();
}

void FusionSeries::DeleteImages() {
    for (auto& [key, image] : ImageMap()) delete image;
    ImageMap().clear();
    Images().clear();
}

void FusionSeries::RemoveAllImages() {
    DeleteImages();
    CSeriesNode::RemoveAllImages();
}

void FusionSeries::RemoveImage(int i) {
    if (i < 0 || i >= GetImageCount()) throw KorviaException(207, "FusionSeries::RemoveImage --> i is out of bounds");
    CImage* image = Images()[static_cast<std::size_t>(i)];
    if (!image) throw KorviaException(207, "FusionSeries::RemoveImage --> pImage is NULL");
    // Erasing by sopInstanceUID works because AddFusedImage gives each copy its key as UID. The
    // key has to be read before the image is deleted.
    ImageMap().erase(image->sopInstanceUID);
    Images().erase(Images().begin() + i);
    delete image;
}

// Returns the zero-based position of the added image, or -1 if nothing was added.
int FusionSeries::AddLayerImage(int layer, CImage* image) {
    auto& images = layers_[Layer(layer)].images;
    if (!image || !images) return -1;
    images->push_back(image);
    return static_cast<int>(images->size()) - 1;
}

// Exchanges sources and values but leaves the image lists in place; SwapLayerImages moves those
// separately.
bool FusionSeries::SwapLayers() {
    if (!layers_[0].source || !layers_[1].source) return false;
    std::swap(layers_[0].source, layers_[1].source);
    std::swap(layers_[0].value, layers_[1].value);
    return true;
}

bool FusionSeries::SwapLayerImages() {
    if (!layers_[0].images || !layers_[1].images) return false;
    std::swap(layers_[0].images, layers_[1].images);
    return true;
}

CImage* FusionSeries::AddFusedImage(const std::string& key, const CImage* source) {
    if (FindImage(key) || !source) return nullptr;
    // The copy stays in the unique_ptr until AddImage accepts it, so a refused key frees it.
    auto image = std::make_unique<CImage>(*source);
    image->sopInstanceUID = key;
    if (!AddImage(key, image.get())) return nullptr;
    return image.release();
}

// --- MPR series ------------------------------------------------------------------------------

MPRSeries::~MPRSeries() { MPRSeries::RemoveAllImages(); }

void MPRSeries::RemoveAllImages() {
    for (auto& [key, image] : ImageMap()) delete image;
    CSeriesNode::RemoveAllImages();
}

// ---- key images -----------------------------------------------------------------------------

KeyImageSeries::KeyImageSeries(const std::string& uid, CStudyNode* study) : CSeriesNode(uid, study), keyImageSeriesUID(uid) {}

KeyImageSeries::~KeyImageSeries() { KeyImageSeries::RemoveAllImages(); }

std::string KeyImageSeries::GetDisplayName() const { return "KEY IMAGES: " + date + " by " + creator; }

// Date and time are joined before parsing and the result is capped at the int maximum. "20240315"
// alone fits, while "202403151015" is capped, so such series share one number.
int KeyImageSeries::GetSeriesNumber() const {
    const std::string digits = date + time;
    const long long n = std::strtoll(digits.c_str(), nullptr, 10);
    return n > 2147483647LL ? 2147483647 : static_cast<int>(n);
}

void KeyImageSeries::RemoveAllImages() {
    std::vector<CImage*>& images = Images();
    while (!images.empty()) {
        CImage* image = images.back();
        images.pop_back();
        // Every map entry for this image goes before the delete, whatever its key.
        for (auto it = ImageMap().begin(); it != ImageMap().end();)
            it = it->second == image ? ImageMap().erase(it) : std::next(it);
        delete image;
    }
    CSeriesNode::RemoveAllImages();
}

CImage* KeyImageSeries::AddKeyImage(const std::string& keyImageID, const std::string& sopInstanceUID) {
    std::unique_ptr<DSXImageQuery> query(factory_ ? factory_->CreateDSXImageQuery(0) : nullptr);
    if (!query) throw KorviaException(203, "KeyImageSeries::AddKeyImage --> mpFactory->CreateDSXImageQuery()");
    DSXHeader* header = nullptr;
    // An instance that cannot be found yields null, whereas a missing query object or a refused
    // AddImage throws.
    if (!query->Open(study_->GetStudyUID(), "", sopInstanceUID, deviceID_, nullptr, 0) || !query->GetNext(&header) ||
        !header)
        return nullptr;
    auto image = std::make_unique<CImage>(sopInstanceUID, header, deviceID_, factory_, 0, keyImageID);
    if (!AddImage(keyImageID, image.get()))
        throw KorviaException(203, "KeyImageSeries::AddKeyImage --> CSeriesNode::AddImage(strKOImageID, pImage)");
    return image.release();
}

void KeyImageSeries::RemoveImage(const std::string& keyImageID) {
    CImage* image = FindImage(keyImageID);
    if (!image) return;
    std::vector<CImage*>& images = Images();
    for (auto it = images.rbegin(); it != images.rend(); ++it)
        if (*it == image) {
            // Turns the reverse iterator into the forward one for the same element; base() alone
            // would point one past it.
            images.erase(std::next(it).base());
            break;
        }
    ImageMap().erase(keyImageID);
    // Tiles in the series settings hold raw pointers too and must be cleared before the image is
    // deleted.
    for (int s = 0; s < GetSeriesSettingsCount(); ++s) {
        CSeriesSettings* settings = GetSeriesSettings(s);
        for (CImage*& tile : settings->tileImages)
            if (tile == image) tile = nullptr;
    }
    delete image;
}

}  // namespace korvia::viewer
