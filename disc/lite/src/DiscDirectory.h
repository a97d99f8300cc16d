// What the light viewer reads from a disc: the DICOMDIR's patients, studies, series and images,
// and the samples of one image ready to be shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvia::disc::lite {

struct DiscImage {
    std::string file;  // full path on the disc
    std::string sopInstanceUID;
    int number = 0;
};
struct DiscSeries {
    std::string uid, modality, number, description;
    std::vector<DiscImage> images;
};
struct DiscStudy {
    std::string uid, id, date, description;
    std::vector<DiscSeries> series;
};
struct DiscPatient {
    std::string name, id;
    std::vector<DiscStudy> studies;
};
struct DiscDirectory {
    std::string path;
    std::vector<DiscPatient> patients;
    int Count(int level) const;  // 0 patients, 1 studies, 2 series, 3 images
};

// Starts the toolkit once for the process, with the message-information file (dicora3.msg) of
// `dataFolder`; false with the reason when it does not start. The readers below need it started.
bool StartToolkit(const std::string& dataFolder, std::string* error);

// Reads a DICOMDIR; image records refer to files below its folder. False with the reason when
// the file cannot be read or holds no directory.
bool ReadDiscDirectory(const std::string& path, DiscDirectory& out, std::string* error);

// One frame in display form: grey samples as modality values, or 8-bit RGB.
struct DiscFrame {
    int rows = 0, columns = 0;
    bool colour = false;
    bool inverted = false;          // MONOCHROME1: the lowest value is white
    std::vector<double> values;     // grey: rows x columns modality values
    std::vector<std::uint8_t> rgb;  // colour: rows x columns x 3
    bool fileWindow = false;        // the file names a window
    double centre = 0, width = 0;   // the file's window, else the samples' range
};

// Reads the first frame of an uncompressed image. False with the reason otherwise.
bool ReadDiscFrame(const std::string& path, DiscFrame& out, std::string* error);

// The frame as 8-bit grey (rows x columns) through a linear window: centre - width/2 is black,
// centre + width/2 white.
std::vector<std::uint8_t> WindowFrame(const DiscFrame& frame, double centre, double width, bool invert);

}  // namespace korvia::disc::lite
