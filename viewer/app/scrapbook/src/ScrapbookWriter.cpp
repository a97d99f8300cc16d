/*
 * Writes one captured image as a DICOM file and enters it in the study index. WriteScrapbookImage
 * fills the modules in turn from three sources: patient, study and series values from the target,
 * instance values from the item, and modality, geometry and rescale from the source image. The
 * pixel description comes from the CapturedPixels alone. Saving comes before indexing, and each of
 * the two steps can end the call with its own message.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Log.h"
#include "korvia/studyservices/StorageDICOMFile.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/app/Scrapbook.h"

namespace korvia::viewer::app {

namespace {

constexpr unsigned kPerImageWindowPreference = 0x3004;

// Output is cut at 255 characters; the longest use below, six direction cosines with separators,
// stays well under that.
std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Stamp(const char* format, const std::tm& t) {
    char text[32] = {};
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// Either the modality or the SOP class is enough, so an image with an unusual modality text still
// gets its plane module if its class is listed.
bool IsPlaneModality(const std::string& modality, const std::string& sopClass) {
    static const char* classes[] = {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.4", "1.2.840.10008.5.1.4.1.1.20",
                                    "1.2.840.10008.5.1.4.1.1.128"};
    return modality == "CT" || modality == "MR" || modality == "NM" || modality == "PT" ||
           std::find(std::begin(classes), std::end(classes), sopClass) != std::end(classes);
}

// Trailing NUL characters go too, because DICOM pads UIDs of odd length with one; left in, it
// would make the comparison of transfer syntaxes fail.
std::string Trim(std::string t) {
    while (!t.empty() && (std::isspace(static_cast<unsigned char>(t.back())) || t.back() == '\0')) t.pop_back();
    std::size_t b = 0;
    while (b < t.size() && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
    return t.substr(b);
}

}  // namespace

// item.image must not be null: it is dereferenced before anything is checked. ok is set only after
// both the save and the index update have succeeded.
WrittenImage WriteScrapbookImage(objects::CDICOMLibrary* library, const ScrapbookTarget& target, const ScrapbookImage& item,
                                 const CapturedPixels& px, const std::tm& now) {
    WrittenImage result;
    CImage& image = *item.image;
    if (!library) {
        result.message = "No DICOM library to write the scrapbook image with.";
        return result;
    }
    const std::string date = Stamp("%Y%m%d", now), time = Stamp("%H%M%S", now);
    auto file = std::make_unique<studyservices::CStorageDICOMFile>(library, item.sopInstanceUID + ".dcm");
    const char* none = nullptr;
    file->SetPatientModule(target.patientsName.c_str(), target.patientID.c_str(), target.patientsBirthDate.c_str(),
                           target.patientsSex.c_str(), nullptr, none, none, none, none, none);
    // The blank line between the two parts is written even if one of them is empty.
    const std::string history = target.patientHistory + "\n\n" + target.studyComments;
    file->SetPatientStudyModule(none, image.patientsAge.c_str(), none, none, none, history.c_str());
    file->SetGeneralStudyModule(target.studyUID.c_str(), target.studyDate.c_str(), target.studyTime.c_str(),
                                target.referringPhysician.c_str(), none,
                                target.accessionNumber.empty() ? none : target.accessionNumber.c_str(), target.studyDescription.c_str(),
                                target.readingPhysician.c_str(), nullptr);
    file->SetGeneralSeriesModule(image.modality.c_str(), target.seriesUID.c_str(), target.seriesNumber.c_str(), none,
                                 target.seriesDate.c_str(), target.seriesTime.c_str(), none, none,
                                 target.seriesDescription.c_str(), none, nullptr, none, none, nullptr, nullptr);
    file->SetSOPCommonModule(image.sopClassUID.c_str(), item.sopInstanceUID.c_str(), none, date.c_str(), time.c_str(), none);
    // Ultrasound files skip this module, so they carry no instance number, content date or comment
    // from the item.
    if (image.modality != "US") {
        const std::string number = std::to_string(item.instanceNumber);
        file->SetGeneralImageModule(number.c_str(), none, item.contentDate.c_str(), item.contentTime.c_str(), none, none,
                                    none, none, nullptr, none, nullptr, none, item.comment.c_str());
    }
    // window: a fused or volume picture is display values; key images and per-image windows keep the image's own
    const bool ownWindow = !image.keyObjectImageId.empty() ||
                           prefs::TheUserProfile().GetModalityIntPref(image.modality, kPerImageWindowPreference, 0) == 1;
    // These values stay for a fused picture, and for an item with neither attributes nor settings.
    // Otherwise the display's window replaces them, and a width of 0 or less falls back to the
    // image's own window.
    float width = 255, centre = 127;
    if (!item.fusion) {
        if (ownWindow && item.attributes) width = item.attributes->windowWidth, centre = item.attributes->windowCentre;
        else if (item.settings) width = item.settings->windowWidth, centre = item.settings->windowCentre;
        if (width <= 0) width = image.windowWidth, centre = image.windowCentre;
    }
    // a screen capture holds the pane's display values
    if (item.screenCapture) width = 255, centre = 127;
    file->SetWindowWidthCenter(width, centre);
    // Fused and captured pixels are display values already, so they get the identity rescale,
    // intercept 0 and slope 1. Applying the source's rescale, say an intercept of -1024, would
    // shift them a second time.
    const bool plain = item.fusion || item.screenCapture;
    file->SetRescaleInterceptSlope(plain ? 0.0f : image.rescaleIntercept, plain ? 1.0f : image.rescaleSlope);
    if (item.screenCapture && (image.modality == "CR" || image.modality == "DX" || image.modality == "MG"))
        file->SetDXImageModule(Format("%1.6f", 0.0).c_str(), Format("%1.6f", 0.0).c_str());
    // the source's own uncompressed transfer syntax, else explicit (original) or implicit (screen) little endian
    std::string syntax;
    // Without a header syntax stays empty and the default below is taken.
    if (DSXHeader* header = image.GetHeader()) header->GetTagToString(DSXMakeTag(0x0002, 0x0010), syntax);
    syntax = Trim(syntax);
    // The pixels are passed on uncompressed, so the syntax of a compressed source, such as JPEG,
    // cannot be carried over.
    if (syntax != "1.2.840.10008.1.2" && syntax != "1.2.840.10008.1.2.1" && syntax != "1.2.840.10008.1.2.2")
        syntax = item.screenCapture ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1";
    file->SetGroup2Element(syntax.c_str());
    // The pixel module takes the addresses of 16-bit values, while CapturedPixels holds other
    // types; these copies live until the call returns.
    const std::uint16_t samples = static_cast<std::uint16_t>(px.samples), rows = static_cast<std::uint16_t>(px.rows),
                        columns = static_cast<std::uint16_t>(px.columns), allocated = static_cast<std::uint16_t>(px.bitsAllocated),
                        stored = static_cast<std::uint16_t>(px.bitsStored), high = static_cast<std::uint16_t>(px.highBit),
                        representation = static_cast<std::uint16_t>(px.pixelRepresentation),
                        planar = static_cast<std::uint16_t>(px.planar);
    // The planar configuration has meaning for several samples per pixel only, so grey images pass
    // null.
    file->SetImagePixelModule(&samples, px.photometric.c_str(), &rows, &columns, &allocated, &stored, &high, &representation,
                              px.pixels.data(), px.samples > 1 ? &planar : nullptr, "1", "1", false);
    // A screen capture is left out because its pixels follow the pane's zoom and pan, so the
    // source's spacing and position would not fit them.
    if (!item.screenCapture && IsPlaneModality(image.modality, image.sopClassUID)) {
        // The backslash separates the values of a multi-valued DICOM element; the spacing between
        // rows comes first.
        const std::string spacing = Format("%1.6f\\%1.6f", image.rowSpacing, image.columnSpacing);
        const std::string orientation = Format("%.6f\\%.6f\\%.6f\\%.6f\\%.6f\\%.6f", image.rowDirection.x, image.rowDirection.y,
                                               image.rowDirection.z, image.columnDirection.x, image.columnDirection.y,
                                               image.columnDirection.z);
        const std::string position = Format("%.6f\\%.6f\\%.6f", image.imagePosition.x, image.imagePosition.y, image.imagePosition.z);
        // a value the source does not give is not made up as 0
        auto given = [&](std::uint32_t tag, const float& value) { return image.HasTagText(tag) ? &value : nullptr; };
        // given returns the address of the image's own field or null, so a source with a thickness
        // but no spacing between slices yields a file with the first and without the second.
        file->SetImagePlaneModule(spacing.c_str(), orientation.c_str(), position.c_str(), given(0x00180050u, image.sliceThickness),
                                  given(0x00201041u, image.sliceLocation), given(0x00180088u, image.spacingBetweenSlices));
    }
    if (!file->Save(false)) {
        result.message = "The scrapbook image could not be stored: " + file->GetErrorMessage();
        sitebase::Log("CScrapbookDlg --> " + result.message, sitebase::DICOM);
        return result;
    }
    // Set before the index update, so if that fails the caller still learns where the stored file
    // is, with ok left false.
    result.file = file->m_filePath;
    if (!file->UpdateDatabase(0)) {
        result.message = "The scrapbook image was stored but the study index did not take it.";
        sitebase::Log("CScrapbookDlg --> " + result.message + " " + result.file, sitebase::DICOM);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace korvia::viewer::app
