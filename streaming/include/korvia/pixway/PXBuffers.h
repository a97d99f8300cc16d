// Windowed byte buffers with a backing store, read-only mapped files and the image description.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "korvia/pixway/PXToolkit.h"

class PXBuffer {
public:
    PXBuffer();
    virtual ~PXBuffer();
    PXBuffer(const PXBuffer&) = delete;
    PXBuffer& operator=(const PXBuffer&) = delete;

    virtual void SetRear(uint8_t* rear) { m_rear = rear; }
    virtual void SetStart(uint8_t* start) { m_start = start; }
    virtual uint8_t* GetBuffer() { return m_block; }
    virtual uint8_t* GetStart() { return m_start; }
    virtual uint8_t* GetRear() { return m_rear; }
    virtual unsigned long NeedData() { return Read(); }
    virtual unsigned long Write(unsigned long count) = 0;
    virtual unsigned long Write() { return Write(GetLength()); }
    // Resizes the block and empties the window; 0 is refused and changes nothing.
    virtual PX_STATUS SetSize(unsigned long size);
    virtual unsigned long GetSize() { return m_size; }
    virtual uint8_t* GetEnd() { return m_start + m_size; }
    virtual unsigned long GetLength() { return static_cast<unsigned long>(m_rear - m_start); }
    virtual unsigned long NeedSpace();
    virtual unsigned long Read(unsigned long count) = 0;
    virtual unsigned long Read() { return Read(GetSize()); }

    void SetGrow(bool grow, unsigned long step) { m_grow = grow, m_step = step; }
    // Appends bytes behind the rear, growing the block as needed.
    PX_STATUS Append(const void* bytes, unsigned long length);

protected:
    uint8_t* m_start = nullptr;
    uint8_t* m_rear = nullptr;
    uint8_t* m_block = nullptr;
    unsigned long m_size = 0;
    bool m_grow = false;
    unsigned long m_step = 0;
};

class PXDataBuffer : public PXBuffer {
public:
    unsigned long Write(unsigned long count) override { return count; }
    unsigned long Read(unsigned long count) override { return count; }
    using PXBuffer::Read;
    using PXBuffer::Write;
    void ReleaseDataBuffer();
};

class PXFile : public PXBuffer {
public:
    ~PXFile() override;
    PX_STATUS Create(const char* path);
    PX_STATUS Open(const char* path);
    // Counts read or written, or PX_INVALID_PARAMETER (as an unsigned value) when refused.
    unsigned long Read(unsigned long count) override;
    unsigned long Write(unsigned long count) override;
    using PXBuffer::Read;
    using PXBuffer::Write;
    PX_STATUS Close();

protected:
    bool IsOpen() const { return m_file != nullptr; }
    // Moves the read position; false when there is no file or the position cannot be reached.
    bool Seek(unsigned long offset);

private:
    std::FILE* m_file = nullptr;
};

class PXImage;

// Reads a DICOM file's header into an image description, then serves its pixel data raw: the
// buffer is sized to the pixel data and Read() fills it from the file.
class PXDICOMFile : public PXFile {
public:
    PXDICOMFile() = default;
    // Registers an application of its own with the DICOM toolkit when *applicationID is -1.
    PXDICOMFile(const char* applicationTitle, int* applicationID);
    ~PXDICOMFile() override;

    void ReleaseApp(int* applicationID);
    int GetAppID() const;
    PX_STATUS Open(const char* path, PXImage* image);
    // The header from `path`, the pixel data raw from `pixelPath` from its beginning.
    PX_STATUS Open(const char* path, const char* pixelPath, PXImage* image);
    // The header from a bare data set (explicit VR little endian from (0008,0000)), the pixel
    // data raw from `rawPath` from its beginning.
    PX_STATUS OpenStream(const char* streamPath, const char* rawPath, PXImage* image);

    unsigned long GetPixelDataOffset() const { return m_pixelOffset; }
    unsigned long GetPixelDataLength() const { return m_pixelLength; }
    unsigned long GetFrameSize() const { return m_frameSize; }
    int GetMessageID() const { return m_message; }

private:
    int Create() { return 0; }
    PX_STATUS ReadHeaderInfo(PXImage* image);
    PX_STATUS readHeader(const char* path);
    PX_STATUS openPixels(const char* path, unsigned long offset);
    void freeMessage();

    unsigned long m_pixelOffset = 0, m_pixelLength = 0, m_frameSize = 0;
    bool m_pixelLengthKnown = false;
    std::string m_streamPath;
    int m_applicationID = -1;
    int m_message = -1;
};

// A read-only file mapped into memory, or a caller's block used in place.
class PXMemFile {
public:
    virtual ~PXMemFile() { CloseFile(); }
    PX_STATUS OpenFile(const char* path, unsigned long offset, unsigned long length);
    void MapPixelBuffer(const uint8_t* block, unsigned long size);
    void CloseFile();
    const uint8_t* GetBuffer() const { return m_data; }
    unsigned long GetSize() const { return m_mapped; }

private:
    const uint8_t* m_data = nullptr;
    void* m_view = nullptr;
    unsigned long m_fileSize = 0;
    unsigned long m_mapped = 0;
    unsigned long m_viewLength = 0;
    bool m_ownsFile = false;
};

class PXImage {
public:
    virtual ~PXImage() = default;
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetNumFrames() const { return m_frames; }
    uint16_t GetBitsAllocated() const { return m_bitsAllocated; }
    uint16_t GetBitsStored() const { return m_bitsStored; }
    uint16_t GetSamplesPerPixel() const { return m_samplesPerPixel; }
    const char* GetPhotometricInterpretation() const { return m_photometric; }
    uint16_t GetPlanarConfiguration() const { return m_planar; }
    uint16_t GetPixelRepresentation() const { return m_pixelRepresentation; }
    uint16_t GetImagesInAcquisition() const { return m_imagesInAcquisition; }
    void SetPixelRepresentation(uint16_t v) { m_pixelRepresentation = v; }
    void SetImagesInAcquisition(uint16_t v) { m_imagesInAcquisition = v; }
    void SetDisableSwapRBforComp(bool v) { m_disableSwapComp = v; }
    void SetDisableSwapRBforDecomp(bool v) { m_disableSwapDecomp = v; }
    bool IsGrayscale() const;
    // Fills the description directly (the server's and the tests' way in).
    void SetGeometry(uint32_t width, uint32_t height, uint16_t bitsAllocated, uint16_t bitsStored,
                     uint16_t samplesPerPixel, uint16_t planar, const char* photometric);
    // JPEG 2000 of the image's samples into `output` (quality layers, tile size, compression
    // ratio as the compressor takes them; one slice per tile whatever `tileSlices` says), and
    // back: the codestream in `pixels` decoded into `output`. Both copy the marker flags here.
    PX_STATUS J2KCompress(PXBuffer* output, const uint8_t* pixels, unsigned long length, int quality, int tileWidth,
                          int tileHeight, int tileSlices, int ratio);
    PX_STATUS J2KExpand(PXBuffer* output, const uint8_t* pixels, unsigned long length);

    uint32_t m_width = 0, m_height = 0, m_frames = 0, m_frame = 0;
    uint16_t m_bitsAllocated = 0, m_bitsStored = 0, m_samplesPerPixel = 0;
    char m_photometric[16] = "";
    uint16_t m_planar = 0, m_pixelRepresentation = 0;
    bool m_disableSwapDecomp = false, m_disableSwapComp = false;
    uint16_t m_imagesInAcquisition = 0;
    bool m_swappedRB = false, m_newerEncoder = false;
};
