// Progressive JPEG 2000 on OpenJPEG. A stored codestream is coded with tiles and one tile-part per
// resolution level; a transmission unit is one tile-part. The server picks the units a request
// still lacks (by region, resolution and byte budget); the client keeps a bit mask of the units it
// holds (the receiver state) and decodes a codestream rebuilt from them.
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
    std::size_t headerLength = 0;
    struct Unit {
        std::size_t offset, length;
        uint16_t tile;
        uint8_t part;
    };
    std::vector<Unit> units;
};

// False for bytes that are no codestream of this shape.
bool PXParseCodestream(const uint8_t* data, std::size_t length, PXCodestreamLayout& layout);

class PXJ2KCompressor {
public:
    virtual ~PXJ2KCompressor() = default;
    void SetTileWidth(int v) { m_tileWidth = v; }
    void SetTileHeight(int v) { m_tileHeight = v; }
    void SetCompressionRatio(int v) { m_ratio = v; }
    int GetTileWidth() const { return m_tileWidth; }
    int GetTileHeight() const { return m_tileHeight; }
    int GetCompressionRatio() const { return m_ratio; }
    // Interleaved samples of the image (1 or 2 bytes each by bits allocated) to a codestream.
    PX_STATUS Compress(const PXImage& image, const uint8_t* pixels, unsigned long length, std::vector<uint8_t>& out);

private:
    int m_tileWidth = 64, m_tileHeight = 64, m_ratio = 0;
};

class PXTransmitter {
public:
    virtual ~PXTransmitter() = default;
    // Parses the codestream and puts the codec header into the request.
    PX_STATUS Initialize(PXMessage& request, const PXMemFile& codestream);
    // The next piece for the request; `done` when nothing it asks for remains after it.
    PX_STATUS Respond(const PXMessage& request, std::vector<uint8_t>& data, bool& done);
    void Terminate() { m_data = nullptr; }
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
    // Decodes at `resolution` (0 full, each level halves) into interleaved samples.
    PX_STATUS Decode(const std::vector<uint8_t>& codestream, unsigned resolution, uint16_t bitsAllocated,
                     std::vector<uint8_t>& out, uint32_t& width, uint32_t& height);
};
