// Keeping an MPR series: its images written as a new stored DICOM series of the study, into the
// image store and the study index, and that series then read into the study like any other.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

class CEncryptInfo;

namespace korvia::objects {
class CDICOMLibrary;
}

namespace korvia::viewer {
class CImage;
class CSeriesNode;
class MPRSeries;
}  // namespace korvia::viewer

namespace korvia::viewer::mpr {

// Signed pixels between the image buffer's offset form and their stored (two's complement) form,
// in place; the other direction undoes it. Unsigned images are left alone.
void ConvertSignedPixels(CImage* image, bool toStoredForm);

struct StoreRequest {
    std::string description;                       // the series description to store
    std::string transferSyntax = "1.2.840.10008.1.2";
    bool withPosition = true;                      // no image position while a slab is set
    // A fresh UID U: the series becomes U.1 and its images U.1.1, U.1.2, ...
    std::function<std::string()> newUID;
    std::tm now{};
    CEncryptInfo* encryption = nullptr;  // handed to the streaming source with its new images
    // The image the series was computed from: the acquisition's attributes that the images did
    // not read are taken from its header.
    const CImage* attributeSource = nullptr;
    std::function<void(int done)> progress;  // after each image, stored or not
};

struct StoreResult {
    std::string seriesUID;
    std::vector<std::string> files;
    std::string message;  // the failures, empty when every image was stored
};

// Writes the images of the series in order. The pixel buffers are converted to their stored form
// and back around each write, so that the series in memory is unchanged but for the description.
// Images of the streaming source are written aside, not indexed, and the source is told of them
// afterwards (it brings them into its study); the others go into the store and the study index.
StoreResult StoreMprSeries(objects::CDICOMLibrary* library, MPRSeries& series, const StoreRequest& request);

// One image as it was stored: the new series and SOP instance UIDs it was written with.
struct StoredImage {
    const CImage* image = nullptr;
    std::string seriesUID, sopInstanceUID;
};
// Tells the streaming source (the images' own) of the images written for it, as image records.
void NotifyStreamingSource(const std::vector<StoredImage>& images, CEncryptInfo* encryption);

// The transfer syntax to store in: the current image's own when it is uncompressed (and not
// streamed), else implicit little endian.
std::string StorageSyntax(const CImage* current);

// The stored copy joins the study as a series of its own (not for a streamed study, whose source
// brings it). Null when it cannot be made.
CSeriesNode* AddStoredSeries(MPRSeries& series, const std::string& seriesUID);

}  // namespace korvia::viewer::mpr
