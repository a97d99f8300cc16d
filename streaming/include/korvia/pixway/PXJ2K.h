// Progressive JPEG 2000 on OpenJPEG. A stored codestream is coded with tiles, resolution-major, and
// one tile-part per resolution level and quality layer; a transmission unit is one tile-part. The
// server picks the units a request still lacks (by region, resolution and byte budget), lower
// resolutions and layers first; the client keeps a bit mask of the units it holds (the receiver
// state) and decodes a codestream rebuilt from them.
// Comment (COM) segments of the main header mark who encoded a codestream: kSwapMarker says red and
// blue were swapped for encoding (so a decoder swaps them back); it and the newer-encoder texts set
// the image's newer-encoder flag.
//   codec header: u32 unit count | main header (SOC up to the first SOT)
//   coded data:   repeated u32 unit index | u32 length | the tile-part
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "korvia/pixway/PXBuffers.h"
#include "korvia/pixway/PXMessages.h"

struct PXCodestreamLayout {
    uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0, tilesAcross = 0;
    uint32_t originX = 0, originY = 0, tileOriginX = 0, tileOriginY = 0;
    unsigned resolutions = 1;
    unsigned layers = 1;
    unsigned components = 0;
    bool swappedRB = false, newerEncoder = false;
    std::size_t headerLength = 0;
    struct Unit {
        std::size_t offset, length;
        uint16_t tile;
        uint8_t part;
    };
    std::vector<Unit> units;
};

constexpr char kSwapMarker[] = "Quenwick Korvia Swap RB";

// False for bytes that are no codestream of this shape.
bool PXParseCodestream(const uint8_t* data, std::size_t length, PXCodestreamLayout& layout);
// Reads only the main header's markers into the image's flags; false when there is no main header.
bool PXReadEncoderMarkers(const uint8_t* data, std::size_t length, PXImage& image);

// The decoded picture's description (what a device-independent bitmap header holds).
struct PXBitmapHeader {
    uint32_t size = 40;
    int32_t width = 0, height = 0;
    uint16_t planes = 1, bitCount = 0;
    uint32_t compression = 0, sizeImage = 0;
};

class PXJ2KCompressor {
public:
    virtual ~PXJ2KCompressor() = default;
    void SetTileWidth(int v) { m_tileWidth = v; }
    void SetTileHeight(int v) { m_tileHeight = v; }
    void SetCompressionRatio(int v) { m_ratio = v; }
    // Quality layers: 0 and 1 code one layer; n codes n layers, each refining the one before, the
    // last at the compression ratio (lossless at ratio 0). At most kMaxLayers.
    void SetQuality(int v) { m_quality = v; }
    void SetDisableSwapRB(bool v) { m_disableSwap = v; }
    int GetTileWidth() const { return m_tileWidth; }
    int GetTileHeight() const { return m_tileHeight; }
    int GetCompressionRatio() const { return m_ratio; }
    int GetQuality() const { return m_quality; }
    bool GetDisableSwapRB() const { return m_disableSwap; }
    // Samples of the image (1 or 2 bytes each by bits allocated) to a codestream. Colour with
    // planar configuration 1 is coded as one grey plane of samples x height rows; interleaved
    // colour has red and blue swapped and the swap marker unless the swap is disabled.
    PX_STATUS Compress(const PXImage& image, const uint8_t* pixels, unsigned long length, std::vector<uint8_t>& out);

    static constexpr int kMaxLayers = 8;

private:
    int m_tileWidth = 64, m_tileHeight = 64, m_ratio = 0, m_quality = 0;
    bool m_disableSwap = false;
};

class PXTransmitter {
public:
    virtual ~PXTransmitter() = default;
    // Parses the codestream and puts the codec header into the request.
    PX_STATUS Initialize(PXMessage& request, const PXMemFile& codestream);
    // The next piece for the request; `done` when nothing it asks for remains after it.
    PX_STATUS Respond(const PXMessage& request, std::vector<uint8_t>& data, bool& done);
    void Terminate() { m_data = nullptr; }
    // True when a request without regions or state would get the whole image in one piece of
    // 131072 bytes.
    bool CheckComplete() const;
    const PXCodestreamLayout& GetLayout() const { return m_layout; }
    static uint32_t OutputSizeFor(uint32_t requestedBytes) {
        return requestedBytes >= 20480 ? requestedBytes + 1024 : 21504;
    }

private:
    bool wanted(const PXMessage& request, const PXCodestreamLayout::Unit& unit) const;
    const uint8_t* m_data = nullptr;
    PXCodestreamLayout m_layout;
};

class PXReceiver {
public:
    virtual ~PXReceiver() = default;
    PX_STATUS Initialize(const uint8_t* header, unsigned long length);
    PX_STATUS Receive(const uint8_t* data, unsigned long length);
    void Terminate();
    bool IsInitialized() const { return m_initialized; }
    const std::vector<uint8_t>& GetState() const { return m_mask; }
    // Main header, the held tile-parts of each tile up to its first gap, and EOC.
    std::vector<uint8_t> Codestream() const;

private:
    bool m_initialized = false;
    uint32_t m_units = 0;
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_mask;
    std::map<uint32_t, std::vector<uint8_t>> m_parts;
};

class PXJ2KDecompressor {
public:
    virtual ~PXJ2KDecompressor() = default;
    void SetDisableSwapRB(bool v) { m_disableSwap = v; }
    void SetOutputResolution(uint32_t level) { m_resolution = level; }
    uint32_t GetOutputResolution() const { return m_resolution; }
    // Decodes at `resolution` (0 full, each level halves) into interleaved samples. A codestream
    // with the swap marker gets red and blue swapped back unless the swap is disabled.
    PX_STATUS Decode(const std::vector<uint8_t>& codestream, unsigned resolution, uint16_t bitsAllocated,
                     std::vector<uint8_t>& out, uint32_t& width, uint32_t& height);
    // Decodes into the caller's buffer of `*size` bytes; `*size` becomes the bytes written and the
    // header describes them. An output larger than the buffer fails and writes nothing.
    PX_STATUS GetBitmap(const std::vector<uint8_t>& codestream, unsigned resolution, const PXImage& image,
                        PXBitmapHeader* header, uint8_t* buffer, unsigned long* size);
    // Fills the description from a codestream: geometry, samples, bits and the marker flags.
    PX_STATUS GetJ2KInfo(const PXMemFile& codestream, PXImage& image);

private:
    bool m_disableSwap = false;
    uint32_t m_resolution = 0;
};
