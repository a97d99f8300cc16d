// The short texts of an image's overlay: display items, message items and the few texts the
// fixed painters use directly.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Parser.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "OverlayTexts.h"

namespace korvia::viewer {

namespace {

constexpr const char* kLossyMammoSource = "{2DC1E741-C299-4681-8ED0-C5185F30D11A}";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, because vsnprintf never writes past the buffer and keeps a
// byte for the closing zero.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Only spaces, carriage returns and line feeds are stripped; a tab stays. A text made only of
// those characters becomes empty. The item getters end with this, so a builder may leave a
// trailing newline on its text.
std::string TrimItem(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \r\n") - a + 1);
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper has undefined behaviour for negative values,
    // which a plain char above 127 can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Resource(unsigned id, const char* fallback) {
    // The table is loaded once, on the first call, in the language set at that moment. A later
    // change of ViewerLanguageID does not reach the texts found here.
    static const platform::TextTable table = platform::TextTable::Load("Korvia", static_cast<unsigned>(App().ViewerLanguageID));
    auto text = table.Find(id);
    return text ? *text : fallback;
}

// "20000115" as "2000 Jan 15"; other texts give nothing.
std::string DicomDate(const std::string& date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.size() != 8) return {};
    const int month = std::atoi(date.substr(4, 2).c_str());
    // Only the length has been checked before this. A month outside 1 to 12 leaves its place
    // blank, so "20001315" gives year and day with two blanks between them.
    return date.substr(0, 4) + " " + (month >= 1 && month <= 12 ? months[month - 1] : "") + " " + date.substr(6, 2);
}

// "101530.25" as "10:15:30.25".
std::string DicomTime(const std::string& time) {
    if (time.empty()) return {};
    // A pair that is missing or has just one digit counts as "00": "1015" becomes "10:15:00" and
    // "101" becomes "10:00:00".
    auto part = [&](std::size_t at) { return time.size() >= at + 2 ? time.substr(at, 2) : std::string("00"); };
    return part(0) + ":" + part(2) + ":" + part(4) + (time.size() > 6 ? time.substr(6) : std::string());
}

}  // namespace

std::string OverlayDateText(const std::string& date) { return DicomDate(date); }
std::string OverlayResource(unsigned id, const char* fallback) { return Resource(id, fallback); }
std::string CurveWindowText(const std::string& curveDescription) {
    // The window line is whatever follows the first line break of the curve description; a
    // description without a break is used whole.
    const std::size_t at = curveDescription.find('\n');
    return at == std::string::npos ? curveDescription : curveDescription.substr(at + 1);
}

// A fused image is drawn in display values with its own window; the curve it copied from its
// source image tells that image's window, not this one.
std::string CImage::WindowLineText() const {
    if (fusionImage && !windowText.empty()) return windowText;
    return CurveWindowText(curveDescription);
}

std::string CImage::ImagePlaceText(int imageIndex, int imageCount) const {
    // The position in the series wins while the index is inside 0 to imageCount - 1, shown
    // counting from 1. Otherwise the image's own instance number stands in, and "1" if it has
    // none.
    if (imageCount > 0 && imageIndex >= 0 && imageIndex < imageCount) return Format("%d", imageIndex + 1);
    return instanceNumber.empty() ? std::string("1") : instanceNumber;
}

// The name selects one branch, and an unknown name gives an empty text. The same empty text
// results when a branch lacks the data it needs, so callers cannot tell the two apart.
std::string CImage::GetDisplayItemText(const std::string& name, int, int seriesCount, int imageIndex, int imageCount) const {
    std::string text;
    if (name == "E_ImageIndex") {
        // Here the instance number comes first and the index is the fallback, the reverse of
        // ImagePlaceText.
        text = instanceNumber.empty() ? Format("%d", imageIndex + 1) : instanceNumber;
    } else if (name == "E_SpacingMinusThickness") {
        // This is the gap between slices: spacing 5 and thickness 3 give "2.0", while overlapping
        // slices give a negative number.
        if (HasTagText(0x00180088u)) text = Format("%-1.1f", static_cast<double>(spacingBetweenSlices - sliceThickness));
    } else if (name == "E_LUTWindowLevel") {
        text = WindowLineText();
    } else if (name == "E_WindowLevel") {
        // The casts drop the fraction, they do not round: a width of 399.9 shows as 399.
        text = Format("W:%d  L:%d", static_cast<int>(windowWidthInUse), static_cast<int>(windowCentreInUse));
    } else if (name == "E_ImageSize") {
        text = Format("%d x %d", rows, columns);
        if (modality == "MR" && acquisitionMatrixPresent) {
            sitebase::CParser parser;
            std::vector<std::string> fields;
            if (parser.MatchTemplate(acquisitionMatrix, "N\\N\\N\\N", &fields) && fields.size() >= 4) {
                unsigned r[4];
                for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint16_t>(std::atoi(fields[static_cast<std::size_t>(i)].c_str()));
                // The four values are frequency rows, frequency columns, phase rows and phase
                // columns, and one pair is zero depending on the phase direction. "256\0\0\192"
                // takes the first and last value, "0\256\192\0" the middle two; both give "256 x
                // 192".
                text = r[0] != 0 ? Format("%u x %u", r[0], r[3]) : Format("%u x %u", r[1], r[2]);
            } else {
                // A matrix that does not fit the template is shown as it was stored.
                text = acquisitionMatrix;
            }
        }
    } else if (name == "E_PatientLocationInfo") {
        text = GetPatientLocationText();
    } else if (name == "E_MagnificationInfo") {
        text = GetMagnificationText();
    } else if (name == "E_LateralityInfo") {
        text = GetLateralityText();
    } else if (name == "E_SeriesNumberInfo") {
        text = Format("Se: %s/%-1d", seriesNumber.c_str(), seriesCount);
    } else if (name == "E_ImageNumberInfo") {
        const std::string place = ImagePlaceText(imageIndex, imageCount);
        // frameNumber counts from 0. Index 2 of 20 images at frameNumber 4 of 30 reads "Im: 3/20
        // (Fr: 5/30)".
        text = numberOfFrames > 1 ? Format("Im: %-1s/%-1d (Fr: %-1d/%-1d)", place.c_str(), imageCount, frameNumber + 1, numberOfFrames)
                                  : Format("Im: %s/%-1d", place.c_str(), imageCount);
    } else if (name == "E_PatientAge") {
        text = Display().showPatientAgeOnOverlay ? GetPatientAgeText() : std::string();
    } else if (name == "E_Date") {
        text = !studyDate.empty() ? DicomDate(studyDate) : (!contentDate.empty() ? DicomDate(contentDate) : std::string());
    } else if (name == "E_Time") {
        // DicomTime is empty only for an empty input, so the first time present wins, and the
        // prefix tells which one it was.
        if (!DicomTime(acquisitionTime).empty()) text = "Acq Tm: " + DicomTime(acquisitionTime);
        else if (!DicomTime(contentTime).empty()) text = "Img Tm: " + DicomTime(contentTime);
        else if (!DicomTime(studyTime).empty()) text = "Stdy Tm: " + DicomTime(studyTime);
    } else if (name == "E_DFOV") {
        // an image that was never drawn has no field of view
        if (!GetPixelData(this)) return text;
        const RECT& v = CTransform::GetVisibleImageRect();
        // Spacing is in millimetres, so dividing by 10 gives centimetres: 512 visible columns at
        // 0.7 mm show as 35.8. fabs keeps a rectangle with a negative extent from showing a minus
        // sign.
        const float w = static_cast<float>(std::fabs(v.Width() * columnSpacing / 10));
        const float h = static_cast<float>(std::fabs(v.Height() * rowSpacing / 10));
        text = Format("DFOV: %1.1f x %1.1fcm", static_cast<double>(w), static_cast<double>(h));
    } else if (name == "E_ThicknessAndPitch") {
        if (planeName == "Ax" && HasTagText(0x00180050u)) {
            // A zero thickness has no pitch.
            const std::string pitch = sliceThickness != 0
                ? Format("%1.1f:1", static_cast<double>(spacingBetweenSlices / sliceThickness)) : std::string("-");
            // without a spacing between slices the pitch is not known: the thickness stands alone
            if ((manufacturer.find("GE") != std::string::npos && modelName.find("LightSpeed") != std::string::npos) ||
                !HasTagText(0x00180088u))
                text = Format("%-1.1f mm\n", static_cast<double>(sliceThickness));
            else
                text = Format("%-1.1f mm/%s\n", static_cast<double>(sliceThickness), pitch.c_str());
        }
    } else if (name == "E_Helical") {
        text = Upper(seriesDescription).find("HELICAL") != std::string::npos ? "/He" : "";
    }
    return TrimItem(text);
}

std::string CImage::GetMessageItemText(const std::string& name) const {
    std::string text;
    if (name == "M_CompressionInfo") {
        // For mammography the compression text appears only if the image's factory reports exactly
        // the identifier above. Without a factory the identifier is empty, so nothing is shown.
        if (IsMammography()) {
            const std::string id = factory ? factory->GetIdentifier() : std::string();
            if (id == kLossyMammoSource && !compressionText.empty()) text = compressionText;
        } else if (lossyCompression) {
            // The lossy flag alone is enough for a notice, even when no compression text was
            // stored.
            text = compressionText.empty() ? "LOSSY" : compressionText;
        } else if (!sourceLoadResult) {
            text = compressionText;
        }
    } else if (name == "M_MammoLossyWarning") {
        if (IsMammography() && lossyCompression) text = Resource(529, "Lossy compressed image - not for diagnosis");
    } else if (name == "M_NotToScale") {
        text = Resource(186, "The image may not be to scale and cannot be measured");
    } else if (name == "M_NonPrimaryStudy") {
        text = Display().nonPrimaryStudyText;
    }
    return TrimItem(text);
}

std::string CImage::GetMagnificationText() const {
    if (GetZoomMode() != 0) return "Pixel-for-Pixel";
    // The shown factor is the product of both scales: a fit scale of 0.5 with a zoom factor of 3
    // reads "Mag: 1.5x".
    return Format("Mag: %1.1fx", static_cast<double>(GetFitScale()) * ZoomFactor());
}

std::string CImage::GetLateralityText() const {
    // The closing newline is removed when the text passes through GetDisplayItemText; a direct
    // caller receives it.
    if (!laterality.empty() && !imageLaterality.empty()) return Format("Lat: %s/%s\n", laterality.c_str(), imageLaterality.c_str());
    if (!laterality.empty()) return Format("Lat: %s\n", laterality.c_str());
    if (!imageLaterality.empty()) return Format("Lat: %s\n", imageLaterality.c_str());
    return {};
}

std::string CImage::GetPatientAgeText() const {
    if (patientsAge.empty()) return {};
    std::string text = patientsAge;
    // A DICOM age is three digits and a unit letter, such as "045Y". Only that length is
    // translated, and 0x0409, US English, keeps the letter as stored. An unknown unit also stays
    // unchanged.
    if (App().ViewerLanguageID != 0x0409 && patientsAge.size() == 4) {
        const char unit = patientsAge[3];
        std::string word(1, unit);
        if (unit == 'Y') word = Resource(429, "Y");
        else if (unit == 'M') word = Resource(430, "M");
        else if (unit == 'W') word = Resource(431, "W");
        else if (unit == 'D') word = Resource(432, "D");
        text = patientsAge.substr(0, 3) + word;
    }
    // Leading zeros go, so "045Y" reads "45Y"; a text of nothing but zeros becomes empty.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string CImage::GetPatientLocationText() const {
    if (!positionPresent) {
        // without position, orientation and slice location there is nothing to show: not ": 0.0"
        if (planeName.empty() && sliceLocation == 0) return {};
        return Format("%s: %-1.1f", planeName.c_str(), static_cast<double>(sliceLocation));
    }
    CVector p = imagePosition;
    // The image position is that of the first pixel, at the top left. On an oblique plane the
    // coordinate varies across the image, so the point is moved half the width and half the height
    // to the centre: 512 columns at 0.5 mm shift it by 128 mm along the row direction.
    if (obliquePlane) p = p + rowDirection * (columns * columnSpacing / 2) + columnDirection * (rows * rowSpacing / 2);
    std::string letter;
    double value = -1.0;
    // DICOM patient axes grow towards the left, the back and the head. The sign therefore picks
    // the letter and the number is shown without it: z = -35.2 on an axial plane reads "Ax:
    // F35.2".
    if (planeName == "Ax") {
        letter = p.z >= 0 ? "H" : "F";
        value = std::fabs(p.z);
    } else if (planeName == "Sag") {
        letter = p.x >= 0 ? "L" : "R";
        value = std::fabs(p.x);
    } else if (planeName == "Cor") {
        letter = p.y >= 0 ? "P" : "A";
        value = std::fabs(p.y);
    }
    // Both formats must take the same three arguments in the same order, since one argument list
    // serves them.
    return Format(obliquePlane ? "%s: %s%-1.1f (COI)" : "%s: %s%-1.1f", planeName.c_str(), letter.c_str(), value);
}

}  // namespace korvia::viewer
