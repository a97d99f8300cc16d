/*
 * Builds the three text blocks drawn over a volume view, and the font size for them. Patient and
 * acquisition values come from a reference image, while window, zoom and render mode come from the
 * facts passed in. The modality picks the layout of the two left-hand blocks, and the top right
 * block is the same for every modality. Small helpers format dates and times and drop lines whose
 * value the reference file doesn't give. Nothing is kept between calls.
 */
#include "korvia/viewer/volumeview/VolumeOverlay.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::volumeview {

namespace {

// Formats into a fixed buffer, so a block longer than 2047 bytes is cut there. Strings must be
// passed as c_str(), since the arguments are variadic.
std::string Printf(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// "20000115" as "2000 Jan 15", as the image overlay shows dates.
std::string DateText(const std::string& date) {
    // Indexed by month - 1. A month outside 1 to 12 leaves the name blank but keeps the year and
    // day, and a date that isn't eight characters long gives an empty text.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.size() != 8) return {};
    const int month = std::atoi(date.substr(4, 2).c_str());
    return date.substr(0, 4) + " " + (month >= 1 && month <= 12 ? months[month - 1] : "") + " " + date.substr(6, 2);
}

// Missing pairs of digits count as "00" and anything after the sixth character is kept: "0930"
// gives "09:30:00" and "093015.25" gives "09:30:15.25".
std::string TimeText(const std::string& time) {
    if (time.empty()) return {};
    auto part = [&](std::size_t at) { return time.size() >= at + 2 ? time.substr(at, 2) : std::string("00"); };
    return part(0) + ":" + part(2) + ":" + part(4) + (time.size() > 6 ? time.substr(6) : std::string());
}

// Whether the reference image's file gives a value (not only a blank one): an absent value is
// left out, as the image overlay leaves it out, instead of shown as the 0 the image keeps.
bool Given(const CImage& ref, std::uint32_t tag) {
    // The key holds the DICOM group in the high 16 bits and the element in the low ones, so
    // 0x00180060 is (0018,0060).
    auto it = ref.tagCache.find(tag);
    return it != ref.tagCache.end() && it->second.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The lines of a block, those of absent values left out.
struct Lines {
    std::string text;
    // The caller has already formatted the line when this runs, so an absent value is still
    // formatted and then dropped.
    void Add(bool present, const std::string& line) {
        if (present) text += line + "\n";
    }
};

std::string Upper(std::string s) {
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

// Multiplies before the integer division: 512 x 400 with factor 30 gives 400 * 30 / 1000 = 12. The
// result rounds down and can reach 0 for a very small view.
int VolumeOverlayFontSize(int width, int height, int factor) { return std::min(width, height) * factor / 1000; }

// For a modality other than MR, CT or PT both left-hand blocks stay empty, window line included.
VolumeOverlayTexts MakeVolumeOverlayTexts(const CImage& ref, const VolumeOverlayFacts& f) {
    VolumeOverlayTexts t;
    // Carries its own line break, so leaving the size out leaves no blank line in the block.
    const std::string size =
        f.withSize ? Printf("%.1f x %.1f x %.1fmm\n", f.size[0], f.size[1], f.size[2]) : std::string();
    const char* resolution = f.fullResolution ? "Full Resolution" : "Reduced Resolution";
    // A given mode text wins over the MIP flag.
    const char* mode = f.modeText ? f.modeText : f.mip ? "MIP" : "Simgram";
    const bool lossy = ref.lossyCompression != 0 || !ref.compressionText.empty();
    const std::string& m = ref.modality;
    if (m == "MR") {
        double field = ref.magneticFieldStrength;
        // 15000 becomes 1.5, while a value of 100 or less is taken as tesla already.
        if (field > 100) field /= 10000;  // recorded in gauss
        // without a field strength no made-up "0.0T" before the station name
        const std::string head = Given(ref, 0x00180087u) ? Printf("%-1.1fT %s", field, ref.stationName.c_str()) : ref.stationName;
        t.topLeft = Printf("%s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\nMag: %1.1fx\n%s%s", head.c_str(), ref.studyID.c_str(),
                           ref.seriesDescription.c_str(), ref.seriesNumber.c_str(), f.seriesCount, size.c_str(), resolution,
                           f.zoom, lossy ? "LOSSY\n" : "", mode);
    } else if (m == "CT" || m == "PT") {
        // The two formats differ only in the LOSSY line and take the same arguments in the same
        // order, so a change to one belongs in the other too.
        t.topLeft = lossy ? Printf("%s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\n%s\nMag: %1.1fx\nLOSSY\n%s", ref.modelName.c_str(),
                                   ref.studyID.c_str(), ref.seriesDescription.c_str(), ref.seriesNumber.c_str(),
                                   f.seriesCount, size.c_str(), ref.convolutionKernel.c_str(), resolution, f.zoom, mode)
                          : Printf("%s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\n%s\nMag: %1.1fx\n%s", ref.modelName.c_str(),
                                   ref.studyID.c_str(), ref.seriesDescription.c_str(), ref.seriesNumber.c_str(),
                                   f.seriesCount, size.c_str(), ref.convolutionKernel.c_str(), resolution, f.zoom, mode);
    }
    // The acquisition time stands in only when the study time is empty.
    const std::string time = !ref.studyTime.empty() ? TimeText(ref.studyTime) : TimeText(ref.acquisitionTime);
    t.topRight = Printf("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s", ref.institutionName.c_str(), ref.patientsName.c_str(),
                        DateText(ref.patientsBirthDate).c_str(), ref.patientsSex.c_str(), ref.patientID.c_str(),
                        ref.accessionNumber.c_str(), DateText(ref.studyDate).c_str(), time.c_str());
    // Has no line break because it closes each bottom left block, after lines that each end in
    // one.
    const std::string window = Printf("W:%d  L:%d", f.windowWidth, f.windowLevel);
    Lines b;
    if (m == "MR") {
        b.Add(Given(ref, 0x00180091u), Printf("ET: %d", ref.echoTrainLength));
        b.Add(Given(ref, 0x00180080u), Printf("TR: %-1.1f", static_cast<double>(ref.repetitionTime)));
        b.Add(Given(ref, 0x00180081u), Printf("TE: %-1.1f", static_cast<double>(ref.echoTime)));
        b.Add(!ref.receiveCoilName.empty(), ref.receiveCoilName);
        t.bottomLeft = b.text + window;
    } else if ((m == "CT" || m == "PT") && ref.modelName == "Volume Zoom") {
        // The mAs line shows the exposure (0018,1152), as the image overlay of this model does.
        b.Add(Given(ref, 0x00180060u), Printf("%-1.1f kV", ref.kvp));
        b.Add(Given(ref, 0x00181152u), Printf("%-1.1f mAs", ref.exposure));
        b.Add(Given(ref, 0x00181120u), Printf("GT: %-1.1f", static_cast<double>(ref.gantryTilt)));
        // Exposure time is in milliseconds, so 750 shows as 0.8 s after rounding to one decimal.
        b.Add(Given(ref, 0x00181150u), Printf("TI: %1.1f s ", ref.exposureTime / 1000.0));
        b.Add(Given(ref, 0x00180050u), Printf("%-1.1f mm", static_cast<double>(ref.sliceThickness)));
        t.bottomLeft = b.text + window;
    } else if (m == "CT" || m == "PT") {
        // Matches in any letter case and is appended to the seconds, as in "1.0 s/He".
        const char* helical = Upper(ref.seriesDescription).find("HELICAL") != std::string::npos ? "/He" : "";
        b.Add(Given(ref, 0x00180060u), Printf("%-1.1f kV", ref.kvp));
        b.Add(Given(ref, 0x00181151u), Printf("%-1.1f mA", ref.tubeCurrent));
        // Only the axial plane gets a thickness line in this layout.
        if (ref.planeName == "Ax" && Given(ref, 0x00180050u)) {
            // without a spacing between slices (or a thickness to divide by) the thickness stands alone
            const bool ratio = Given(ref, 0x00180088u) && ref.sliceThickness != 0;
            // A thickness of 5 with a spacing of 10 reads "5.0 mm/2.0:1".
            b.Add(true, ratio ? Printf("%-1.1f mm/%1.1f:1", static_cast<double>(ref.sliceThickness),
                                       static_cast<double>(ref.spacingBetweenSlices / ref.sliceThickness))
                              : Printf("%-1.1f mm", static_cast<double>(ref.sliceThickness)));
        }
        b.Add(Given(ref, 0x00181120u), Printf("Tilt: %-1.1f", static_cast<double>(ref.gantryTilt)));
        b.Add(Given(ref, 0x00181150u), Printf("%1.1f s%s ", ref.exposureTime / 1000.0, helical));
        t.bottomLeft = b.text + window;
    }
    return t;
}

}  // namespace korvia::viewer::volumeview
