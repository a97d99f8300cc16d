// Frames of stored DICOM files as PNG images for remote users: reading one frame (uncompressed,
// RLE, the JPEG family, JPEG 2000), the window (from the file or computed), resizing, the linear
// window function and PNG encoding into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/frames/DsxStatus.h"
#include "korvia/frames/FrameReader.h"

namespace korvia::relay {

using enum frames::DSX_STATUS;

using frames::DsxStatusText;

using frames::SmartBuffer;

// One file: its attributes up to the pixel data through the toolkit, one frame's pixels read
// straight from the file, through the shared frame reader with this process's status codes and
// log. A header whose parameters cannot be read is read once more after a short pause (a file
// still being written). One thread at a time; objects are independent.
class DSXDICOMFile {
public:
    explicit DSXDICOMFile(int applicationId);

    bool IsOpen() const { return reader_.IsOpen(); }
    void Initialize() { reader_.Initialize(); }
    int Open(const char* path, bool loadPixelData);
    int GetTagToString(int itemId, unsigned long tag, std::string& value);
    int GetImageParams();
    int GetImageSize(int& size);
    int GetTransferSyntax(int& transferSyntax);
    int GetCompressionType(int transferSyntax, int& compressionType, bool& lossy);
    static bool SyntaxIsCompressed(int transferSyntax) { return frames::FrameReader::SyntaxIsCompressed(transferSyntax); }
    // One frame into a new[] buffer the caller owns, samples made unsigned.
    int LoadPixelData(void** pixelData, int frame, int& planarConfiguration, double& compressionRatio, bool& lossy);

    int Rows() const { return reader_.Rows(); }
    int Columns() const { return reader_.Columns(); }
    int BitsAllocated() const { return reader_.BitsAllocated(); }
    int BitsStored() const { return reader_.BitsStored(); }
    int SamplesPerPixel() const { return reader_.SamplesPerPixel(); }
    int HighBit() const { return reader_.HighBit(); }
    int PlanarConfiguration() const { return reader_.PlanarConfiguration(); }
    int PixelRepresentation() const { return reader_.PixelRepresentation(); }
    const std::string& Photometric() const { return reader_.Photometric(); }
    const std::string& Modality() const { return reader_.Modality(); }
    double AspectHorizontal() const { return reader_.AspectHorizontal(); }
    double AspectVertical() const { return reader_.AspectVertical(); }
    double AspectRatio() const { return reader_.AspectRatio(); }
    double RescaleSlope() const { return reader_.RescaleSlope(); }
    double RescaleIntercept() const { return reader_.RescaleIntercept(); }
    bool HasWindow() const { return reader_.HasWindow(); }
    float WindowCenter() const { return reader_.WindowCenter(); }
    float WindowWidth() const { return reader_.WindowWidth(); }

    // The pause before a header is read again (50 ms); tests put their own step there. Empty
    // restores the default.
    static void SetRetryPause(std::function<void()> pause);
    static int ToStatus(frames::ReadStatus status) { return frames::DsxStatusOf(status); }

private:
    frames::FrameReader reader_;
};

// The automatic window: 255/127 for colour, else the range of the rescaled samples.
class CAutoWL {
public:
    CAutoWL(int rows, int columns, bool isSigned, int highBit, std::string photometric, double slope, double intercept,
            std::string modality, const void* pixels);
    void CalculateWindowAndLevel(int& width, int& centre, int mode = 16);

private:
    int rows_, columns_;
    int highBit_;
    std::string photometric_;
    double slope_, intercept_;
    const void* pixels_;
};

template <typename T>
void FindMaxMin(int& max, int& min, const T* samples, std::size_t count, double slope, double intercept,
                bool applyRescale);

// A frame or an output buffer as the renderer sees it.
struct structImageInfo {
    int height = 0, width = 0, stride = 0, bits = 0, bitsStored = 0, planes = 1, colourModel = 0;
    double aspectRatio = 1.0;  // vertical / horizontal pixel size
    std::string photometric;
    void* pixels = nullptr;
};

// Copies a frame into an output of another size: scaled to fit with its proportions (pixel aspect
// applied), centred, the margins keeping the output's fill; an output of the frame's size gets the
// samples unchanged. 8-bit grey passes through the lookup table.
class CDIMPLRenderer {
public:
    bool Initialize() { return true; }
    bool Render(const structImageInfo& source, const structImageInfo& output, bool pixelForPixel,
                const std::uint8_t* lookupTable);
};

class PngEncoder {
public:
    static void Initialize();
    // Colour type 2 is written as RGBA (6). 16-bit samples are given most significant byte first.
    static bool EncodePng(const std::uint8_t* pixels, std::vector<std::uint8_t>& png, int width, int height,
                          int bitDepth, int colourType);
};

struct PngImage {
    std::vector<std::uint8_t> png;
    double xWidth = 1.0, yWidth = 1.0;
    float windowWidth = 0, windowCentre = 0;
    double slope = 1.0, intercept = 0.0;
    bool scaled = false;
    int width = 0, height = 0;
};

class DicomFile {
public:
    static bool InitLibrary();
    // The reader with its parameters and the frame's pixels; null reader or empty pixels on failure.
    static std::unique_ptr<DSXDICOMFile> LoadFile(const std::string& path, int frame, std::unique_ptr<std::uint8_t[]>& pixels);
    // False when the frame cannot be loaded, rendered or encoded: no blank picture goes out.
    static bool CreatePngFromDicomImage(const std::string& path, PngImage& out, int frame, bool applyWindowLevel,
                                        int width, int height, int maxPixels);
    // The output size for a frame and the requested sizes (0 = derive) under a pixel cap.
    static void OutputSize(int columns, int rows, int& width, int& height, int maxPixels);
    static bool PrepareAndEncodePng(DSXDICOMFile& reader, const std::uint8_t* frame, std::vector<std::uint8_t>& png,
                                    bool pixelForPixel, bool applyWindowLevel, int width, int height,
                                    float windowWidth, float windowCentre);
};

}  // namespace korvia::relay
