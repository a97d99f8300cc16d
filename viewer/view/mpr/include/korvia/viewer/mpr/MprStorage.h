// Keeping an MPR series: its images written as a new stored DICOM series of the study, into the
// image store and the study index, and that series then read into the study like any other.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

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
    std::function<std::string()> newUID;           // fresh UIDs (series, then one per image)
    std::tm now{};
};

struct StoreResult {
    std::string seriesUID;
    std::vector<std::string> files;
    std::string message;  // the failures, empty when every image was stored
};

// Writes the images of the series in order. The pixel buffers are converted to their stored form
// and back around each write, so that the series in memory is unchanged but for the description.
StoreResult StoreMprSeries(objects::CDICOMLibrary* library, MPRSeries& series, const StoreRequest& request);

// The transfer syntax to store in: the current image's own when it is uncompressed (and not
// streamed), else implicit little endian.
std::string StorageSyntax(const CImage* current);

// The stored copy joins the study as a series of its own (not for a streamed study, whose source
// brings it). Null when it cannot be made.
CSeriesNode* AddStoredSeries(MPRSeries& series, const std::string& seriesUID);

}  // namespace korvia::viewer::mpr
