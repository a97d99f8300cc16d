#include "korvia/viewer/volumeview/VolumeOverlay.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::volumeview {

namespace {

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
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.size() != 8) return {};
    const int month = std::atoi(date.substr(4, 2).c_str());
    return date.substr(0, 4) + " " + (month >= 1 && month <= 12 ? months[month - 1] : "") + " " + date.substr(6, 2);
}

std::string TimeText(const std::string& time) {
    if (time.empty()) return {};
    auto part = [&](std::size_t at) { return time.size() >= at + 2 ? time.substr(at, 2) : std::string("00"); };
    return part(0) + ":" + part(2) + ":" + part(4) + (time.size() > 6 ? time.substr(6) : std::string());
}

// A header value in its format, or an empty line when the header has none (the image keeps 0
// for an absent value, and no scanner reports 0 kV, 0 mA or 0 s).
std::string Measured(const char* format, double value) { return value == 0 ? std::string() : Printf(format, value); }

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

int VolumeOverlayFontSize(int width, int height, int factor) { return std::min(width, height) * factor / 1000; }

VolumeOverlayTexts MakeVolumeOverlayTexts(const CImage& ref, const VolumeOverlayFacts& f) {
    VolumeOverlayTexts t;
    const std::string size =
        f.withSize ? Printf("%.1f x %.1f x %.1fmm\n", f.size[0], f.size[1], f.size[2]) : std::string();
    const char* resolution = f.fullResolution ? "Full Resolution" : "Reduced Resolution";
    const char* mode = f.modeText ? f.modeText : f.mip ? "MIP" : "Simgram";
    const bool lossy = ref.lossyCompression != 0 || !ref.compressionText.empty();
    const std::string& m = ref.modality;
    if (m == "MR") {
        double field = ref.magneticFieldStrength;
        if (field > 100) field /= 10000;  // recorded in gauss
        t.topLeft = lossy ? Printf("%-1.1fT %s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\nMag: %1.1fx\nLOSSY\n%s", field,
                                   ref.stationName.c_str(), ref.studyID.c_str(), ref.seriesDescription.c_str(),
                                   ref.seriesNumber.c_str(), f.seriesCount, size.c_str(), resolution, f.zoom, mode)
                          : Printf("%-1.1fT %s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\nMag: %1.1fx\n%s", field,
                                   ref.stationName.c_str(), ref.studyID.c_str(), ref.seriesDescription.c_str(),
                                   ref.seriesNumber.c_str(), f.seriesCount, size.c_str(), resolution, f.zoom, mode);
    } else if (m == "CT" || m == "PT") {
        t.topLeft = lossy ? Printf("%s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\n%s\nMag: %1.1fx\nLOSSY\n%s", ref.modelName.c_str(),
                                   ref.studyID.c_str(), ref.seriesDescription.c_str(), ref.seriesNumber.c_str(),
                                   f.seriesCount, size.c_str(), ref.convolutionKernel.c_str(), resolution, f.zoom, mode)
                          : Printf("%s\nEx: %s\n%s\nSe: %s/%-1d\n%s%s\n%s\nMag: %1.1fx\n%s", ref.modelName.c_str(),
                                   ref.studyID.c_str(), ref.seriesDescription.c_str(), ref.seriesNumber.c_str(),
                                   f.seriesCount, size.c_str(), ref.convolutionKernel.c_str(), resolution, f.zoom, mode);
    }
    const std::string time = !ref.studyTime.empty() ? TimeText(ref.studyTime) : TimeText(ref.acquisitionTime);
    t.topRight = Printf("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s", ref.institutionName.c_str(), ref.patientsName.c_str(),
                        DateText(ref.patientsBirthDate).c_str(), ref.patientsSex.c_str(), ref.patientID.c_str(),
                        ref.accessionNumber.c_str(), DateText(ref.studyDate).c_str(), time.c_str());
    if (m == "MR") {
        t.bottomLeft = Printf("ET: %d\nTR: %-1.1f\nTE: %-1.1f\n%s\nW:%d  L:%d", ref.echoTrainLength,
                              static_cast<double>(ref.repetitionTime), static_cast<double>(ref.echoTime),
                              ref.receiveCoilName.c_str(), f.windowWidth, f.windowLevel);
    } else if ((m == "CT" || m == "PT") && ref.modelName == "Volume Zoom") {
        // The mAs line shows the exposure (0018,1152), as the image overlay of this model does.
        t.bottomLeft = Printf("%s\n%s\nGT: %-1.1f\n%s\n%s\nW:%d  L:%d", Measured("%-1.1f kV", ref.kvp).c_str(),
                              Measured("%-1.1f mAs", ref.exposure).c_str(), static_cast<double>(ref.gantryTilt),
                              Measured("TI: %1.1f s ", ref.exposureTime / 1000.0).c_str(),
                              Measured("%-1.1f mm", ref.sliceThickness).c_str(), f.windowWidth, f.windowLevel);
    } else if (m == "CT" || m == "PT") {
        std::string thickness;
        if (ref.planeName == "Ax") {
            const double ratio = ref.sliceThickness != 0 ? ref.spacingBetweenSlices / ref.sliceThickness : 0.0;
            thickness = Printf("%-1.1f mm/%s\n", static_cast<double>(ref.sliceThickness), Printf("%1.1f:1", ratio).c_str());
        }
        const char* helical = Upper(ref.seriesDescription).find("HELICAL") != std::string::npos ? "/He" : "";
        const std::string time = ref.exposureTime == 0 ? std::string() : Printf("%1.1f s%s ", ref.exposureTime / 1000.0, helical);
        t.bottomLeft = Printf("%s\n%s\n%sTilt: %-1.1f\n%s\nW:%d  L:%d", Measured("%-1.1f kV", ref.kvp).c_str(),
                              Measured("%-1.1f mA", ref.tubeCurrent).c_str(), thickness.c_str(),
                              static_cast<double>(ref.gantryTilt), time.c_str(), f.windowWidth, f.windowLevel);
    }
    return t;
}

}  // namespace korvia::viewer::volumeview
