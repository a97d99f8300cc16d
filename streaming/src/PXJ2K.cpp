/*
 * Compresses and expands images as JPEG 2000 codestreams through OpenJPEG and streams them
 * progressively between a server and a client. The compressor splits each tile into tile-parts by
 * resolution and layer, and PXParseCodestream indexes those parts as units. PXTransmitter sends
 * the units that a request wants and does not yet hold, while PXReceiver stores them, records them
 * in a bit mask and rebuilds a decodable codestream from what has arrived. Both sides must agree
 * on the framing: a unit count before the main header, then an index and a size before each unit.
 * A comment marker in the header tells the decoder that red and blue were exchanged.
 */
#include "korvia/pixway/PXJ2K.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>

namespace {

// Codestream fields are big-endian, while the framing between transmitter and receiver is
// little-endian, hence the two families of helpers.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Backs an OpenJPEG stream with memory: out is used when encoding, in and size when decoding. The
// position at is shared by reads, writes, skips and seeks.
struct Memory {
    std::vector<uint8_t>* out = nullptr;
    const uint8_t* in = nullptr;
    std::size_t size = 0, at = 0;
};

OPJ_SIZE_T memWrite(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<Memory*>(user);
    // Grows the vector only when the write passes its end, so a write after a seek backwards
    // overwrites bytes instead of appending.
    if (m->at + n > m->out->size()) m->out->resize(m->at + n);
    std::memcpy(m->out->data() + m->at, buffer, n);
    m->at += n;
    return n;
}
OPJ_SIZE_T memRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<Memory*>(user);
    // OpenJPEG takes -1 as the end of the stream; a return of 0 would not tell it that. The last
    // read before the end may be shorter than requested.
    if (m->at >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<OPJ_SIZE_T>(n, m->size - m->at);
    std::memcpy(buffer, m->in + m->at, n);
    m->at += n;
    return n;
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<Memory*>(user);
    // The position may move past the end: a later read then reports the end of the stream, and a
    // later write fills the gap with zeros.
    m->at += static_cast<std::size_t>(n);
    return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T n, void* user) {
    static_cast<Memory*>(user)->at = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}
void logError(const char* text, void*) { theLog.LogError("OpenJPEG", "%s", text); }

opj_stream_t* memoryStream(Memory& m, bool input) {
    opj_stream_t* s = opj_stream_default_create(input ? OPJ_TRUE : OPJ_FALSE);
    // The stream keeps a pointer to m, so m must outlive it. The null free function leaves
    // ownership with the caller.
    opj_stream_set_user_data(s, &m, nullptr);
    if (input) {
        // OpenJPEG needs the total length to work out how many bytes are left while it reads.
        opj_stream_set_user_data_length(s, m.size);
        opj_stream_set_read_function(s, memRead);
    } else {
        opj_stream_set_write_function(s, memWrite);
    }
    opj_stream_set_skip_function(s, memSkip);
    opj_stream_set_seek_function(s, memSeek);
    return s;
}

}  // namespace

namespace {

bool startsWith(const uint8_t* p, std::size_t n, const char* text) {
    std::size_t k = std::strlen(text);
    return n >= k && std::memcmp(p, text, k) == 0;
}

// Walks the main header up to the first SOT (or the end); false when it is malformed.
bool readMainHeader(const uint8_t* d, std::size_t n, PXCodestreamLayout& layout, std::size_t& end) {
    // A codestream opens with the SOC marker, FF4F.
    if (n < 4 || be16(d) != 0xFF4F) return false;
    std::size_t at = 2;
    // Stops at the first tile-part (SOT, FF90), at the end marker (EOC, FFD9) or when fewer than
    // four bytes remain. Success therefore does not prove that a tile-part follows;
    // PXParseCodestream checks that itself.
    while (at + 4 <= n && be16(d + at) != 0xFF90 && be16(d + at) != 0xFFD9) {
        uint16_t marker = be16(d + at), length = be16(d + at + 2);
        // A segment's length counts its own two bytes but not the marker, so the segment takes 2 +
        // length bytes. Checking that sum against n keeps the field reads below inside the buffer.
        if ((marker >> 8) != 0xFF || length < 2 || at + 2 + length > n) return false;
        const uint8_t* p = d + at + 4;
        std::size_t size = length - 2u;
        // SIZ segment, the image geometry. A length of 38 leaves 36 bytes at p, just enough for
        // the last field at p + 34.
        if (marker == 0xFF51 && length >= 38) {
            layout.width = be32(p + 2), layout.height = be32(p + 6);
            layout.originX = be32(p + 10), layout.originY = be32(p + 14);
            layout.tileWidth = be32(p + 18), layout.tileHeight = be32(p + 22);
            layout.tileOriginX = be32(p + 26), layout.tileOriginY = be32(p + 30);
            layout.components = be16(p + 34);
        } else if (marker == 0xFF52 && length >= 10) {
            // At least one layer, because wanted divides by this value.
            layout.layers = std::max<unsigned>(be16(p + 2), 1);
            // The segment stores decomposition levels, and there is one more resolution than
            // levels: 3 levels give 4 resolutions.
            layout.resolutions = p[5] + 1u;
        } else if (marker == 0xFF64 && size >= 2) {
            // The comment text starts after its two-byte registration value.
            const uint8_t* text = p + 2;
            std::size_t textLength = size - 2;
            // The swap marker sets both flags; the other recognised texts set only newerEncoder.
            // For the last of them the trailing period decides: the text counts only without it.
            if (startsWith(text, textLength, kSwapMarker)) {
                layout.swappedRB = layout.newerEncoder = true;
            } else if (startsWith(text, textLength, "Kakadu-v") ||
                       (startsWith(text, textLength, "Pegasus Imaging Corp") &&
                        !startsWith(text, textLength, "Pegasus Imaging Corp."))) {
                layout.newerEncoder = true;
            }
        }
        at += 2 + length;
    }
    end = at;
    return true;
}

}  // namespace

bool PXReadEncoderMarkers(const uint8_t* data, std::size_t length, PXImage& image) {
    PXCodestreamLayout layout;
    std::size_t end = 0;
    // On failure the image keeps the flags it had; on success both are overwritten, also with
    // false. Only the main header is read, so a partly received codestream will do.
    if (!data || !readMainHeader(data, length, layout, end)) return false;
    image.m_swappedRB = layout.swappedRB;
    image.m_newerEncoder = layout.newerEncoder;
    return true;
}

bool PXParseCodestream(const uint8_t* d, std::size_t n, PXCodestreamLayout& layout) {
    // Starting from an empty layout keeps units of an earlier parse out of the list.
    layout = PXCodestreamLayout{};
    std::size_t at = 0;
    if (!d || !readMainHeader(d, n, layout, at)) return false;
    // Tile sizes are divisors here and in wanted, so zero is refused. The 12 bytes are the full
    // SOT segment, which is read below.
    if (!layout.tileWidth || !layout.tileHeight || at + 12 > n || be16(d + at) != 0xFF90) return false;
    // Rounds up so that a partial tile at the right edge counts: a width of 500 with tiles of 64
    // and no offset gives 563 / 64 = 8.
    layout.tilesAcross = (layout.width - layout.tileOriginX + layout.tileWidth - 1) / layout.tileWidth;
    layout.headerLength = at;
    while (at + 12 <= n && be16(d + at) == 0xFF90) {
        uint32_t psot = be32(d + at + 6);
        // A tile-part length of zero means that it runs to the end of the codestream, less the two
        // bytes of the end marker.
        std::size_t length = psot ? psot : n - at - 2;
        // The minimum of 12 also guarantees that the loop moves forward.
        if (length < 12 || at + length > n) return false;
        // Each unit records offset, length, tile index and the tile-part's number within its tile.
        // Its position in this list is the index used on the wire and in the receiver's mask.
        layout.units.push_back({at, length, be16(d + at + 4), d[at + 10]});
        at += length;
    }
    return !layout.units.empty();
}

// ---- coding -----------------------------------------------------------------------------------

PX_STATUS PXJ2KCompressor::Compress(const PXImage& image, const uint8_t* pixels, unsigned long length,
                                    std::vector<uint8_t>& out) {
    const char* fn = "PXJ2KCompressor::Compress";
    unsigned samples = image.m_samplesPerPixel ? image.m_samplesPerPixel : 1;
    // Planar colour is one grey plane of samples x height rows.
    bool planar = samples > 1 && image.m_planar == 1;
    unsigned components = planar ? 1 : samples;
    // Three planes of 512 x 512 become one grey picture of 512 x 1536.
    uint32_t width = image.m_width, height = planar ? image.m_height * samples : image.m_height;
    unsigned bytes = image.m_bitsAllocated > 8 ? 2 : 1;
    std::size_t count = static_cast<std::size_t>(width) * height;
    // Checking the length against the full sample count up front keeps every pixel read in the
    // loop below in bounds.
    if (!pixels || count == 0 || length < count * components * bytes) return PX_INVALID_PARAMETER;
    // Applies only to interleaved three-component data, as planar input has been reduced to one
    // component by now.
    bool swap = components == 3 && !m_disableSwap && !image.m_disableSwapComp;

    std::vector<opj_image_cmptparm_t> parms(components);
    for (auto& c : parms) {
        c = opj_image_cmptparm_t{};
        c.dx = c.dy = 1;
        c.w = width;
        c.h = height;
        c.prec = image.m_bitsStored ? image.m_bitsStored : image.m_bitsAllocated;
        c.sgnd = image.m_pixelRepresentation;
    }
    opj_image_t* picture = opj_image_create(components, parms.data(), components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!picture) return PX_COMPRESSOR_INIT_ERROR;
    // opj_image_create does not set the picture's extent, and the encoder needs it; the origin
    // stays at zero.
    picture->x1 = width;
    picture->y1 = height;
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < components; ++c) {
            const uint8_t* p = pixels + (i * components + c) * bytes;
            // Samples are little-endian. The signed casts extend the sign: bytes FF FF become -1
            // when signed and 65535 when unsigned.
            int v = bytes == 2 ? (image.m_pixelRepresentation ? static_cast<int16_t>(p[0] | p[1] << 8) : (p[0] | p[1] << 8))
                               : (image.m_pixelRepresentation ? static_cast<int8_t>(p[0]) : p[0]);
            // Exchanges components 0 and 2 and leaves 1 in place. Decode applies the same mapping
            // to undo it.
            unsigned target = swap && c != 1 ? 2 - c : c;
            picture->comps[target].data[i] = v;
        }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tile_size_on = OPJ_TRUE;
    parameters.cp_tdx = m_tileWidth;
    parameters.cp_tdy = m_tileHeight;
    parameters.numresolution = 4;  // three decomposition levels
    // Drops resolutions until the smallest one keeps at least one sample on the short side. For a
    // side of 5, 5 >> 3 is 0 but 5 >> 2 is 1, so 4 becomes 3.
    while (parameters.numresolution > 1 && (std::min(width, height) >> (parameters.numresolution - 1)) < 1)
        --parameters.numresolution;
    // Resolution-major with a tile-part per resolution and layer: every prefix of a tile's parts
    // is a lower resolution or a coarser quality of it.
    parameters.prog_order = OPJ_RLCP;
    parameters.tp_on = 1;
    // Splitting at layers under this progression numbers a tile's parts as resolution * layers +
    // layer. The transmitter's wanted test depends on that numbering.
    parameters.tp_flag = 'L';
    int layers = std::clamp(m_quality, 1, kMaxLayers);
    parameters.tcp_numlayers = layers;
    parameters.cp_disto_alloc = 1;
    // Each earlier layer has four times the ratio of the one after it.
    float last = static_cast<float>(m_ratio);
    for (int i = 0; i < layers; ++i) {
        // With 3 layers and ratio 10 the rates are 160, 40 and 10. With ratio 0 they are 32, 8 and
        // 0, where 0 lets the last layer keep everything; the floor of 2 stops the earlier layers
        // from becoming 0 too.
        float factor = static_cast<float>(1 << (2 * (layers - 1 - i)));
        parameters.tcp_rates[i] = i == layers - 1 ? last : std::max(last, 2.0f) * factor;
    }
    // Ratio 0 selects the reversible wavelet, which lossless coding needs.
    parameters.irreversible = m_ratio ? 1 : 0;
    parameters.tcp_mct = components == 3 ? 1 : 0;

    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_set_error_handler(codec, logError, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    out.clear();
    Memory m{&out};
    opj_stream_t* stream = memoryStream(m, false);
    bool ok = opj_setup_encoder(codec, &parameters, picture) && opj_start_compress(codec, picture, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
    // Everything is released before ok is tested, so a failed encode frees the same objects as a
    // good one.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(picture);
    if (!ok) {
        theLog.LogError(fn, "Error returned from the encoder during compression.");
        return PX_COMPRESSION_ERROR;
    }
    // The final stream position is taken as the length of the codestream.
    out.resize(m.at);
    if (swap) {
        // The marker goes in front of the first tile-part: COM, Lcom, Rcom 1, the text with its zero.
        PXCodestreamLayout layout;
        if (!PXParseCodestream(out.data(), out.size(), layout)) return PX_COMPRESSION_ERROR;
        // The segment length counts itself, the registration value and the text, but not the
        // marker. Its high byte is fixed at 0, so kSwapMarker must stay short enough for the sum
        // to fit in one byte.
        std::vector<uint8_t> marker = {0xFF, 0x64, 0, static_cast<uint8_t>(4 + sizeof kSwapMarker), 0, 1};
        marker.insert(marker.end(), kSwapMarker, kSwapMarker + sizeof kSwapMarker);
        // Tile-parts record lengths rather than offsets, so moving them back by the marker's size
        // leaves them valid.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(layout.headerLength), marker.begin(), marker.end());
    }
    return PX_NORMAL_COMPLETION;
}

// ---- the server's side ------------------------------------------------------------------------

PX_STATUS PXTransmitter::Initialize(PXMessage& request, const PXMemFile& codestream) {
    if (!PXParseCodestream(codestream.GetBuffer(), codestream.GetSize(), m_layout)) {
        theLog.LogError("PXTransmitter::Initialize", "Failure with image: %s", request.m_sop);
        return PX_TRANSMITTER_INIT_ERROR;
    }
    // Only the pointer is kept. The codestream must stay alive and unchanged for as long as
    // Respond is used.
    m_data = codestream.GetBuffer();
    std::vector<uint8_t> header;
    // The unit count goes first so that the receiver can size its mask before any unit arrives.
    putLe32(header, static_cast<uint32_t>(m_layout.units.size()));
    header.insert(header.end(), m_data, m_data + m_layout.headerLength);
    request.m_codecHeader = std::move(header);
    return PX_NORMAL_COMPLETION;
}

bool PXTransmitter::wanted(const PXMessage& request, const PXCodestreamLayout::Unit& unit) const {
    // Resolution level L drops the L highest resolutions.
    unsigned keep = m_layout.resolutions > request.m_outputResolution ? m_layout.resolutions - request.m_outputResolution : 1;
    // Dividing the part number by the layer count gives its resolution. With 4 resolutions, 3
    // layers and output resolution 1, keep is 3, so parts 0 to 8 pass and 9 to 11 do not. At least
    // the lowest resolution is kept.
    if (unit.part / m_layout.layers >= keep) return false;
    if (request.m_regions.empty()) return true;
    const PXCodestreamLayout& l = m_layout;
    // Tiles are numbered row by row: with 8 across, tile 10 lies in column 2 of row 1.
    uint32_t tx0 = l.tileOriginX + (unit.tile % l.tilesAcross) * l.tileWidth;
    uint32_t ty0 = l.tileOriginY + (unit.tile / l.tilesAcross) * l.tileHeight;
    uint32_t tx1 = tx0 + l.tileWidth, ty1 = ty0 + l.tileHeight;
    for (const PXRegion& r : request.m_regions) {
        // Region rows are counted from the bottom edge; the codestream counts from the top.
        uint32_t rowHeight = l.height - l.originY;
        // With 100 rows, a region at y = 10 of height 20 starts at row 70 from the top. A region
        // reaching above the picture is held at row 0.
        uint32_t top = r.y + r.height <= rowHeight ? rowHeight - r.y - r.height : 0;
        uint32_t x0 = l.originX + r.x, y0 = l.originY + top, x1 = x0 + r.width, y1 = y0 + r.height;
        // The ranges are half-open, so a region that merely touches a tile's edge does not select
        // it.
        if (x0 < tx1 && tx0 < x1 && y0 < ty1 && ty0 < y1) return true;
    }
    return false;
}

bool PXTransmitter::CheckComplete() const {
    if (!m_data) return false;
    // Measures the whole codestream with its 8 bytes of framing per unit, regardless of what a
    // request wants or already holds.
    std::size_t total = 0;
    for (const auto& unit : m_layout.units) total += unit.length + 8;
    return total <= 131072;
}

PX_STATUS PXTransmitter::Respond(const PXMessage& request, std::vector<uint8_t>& data, bool& done) {
    data.clear();
    if (!m_data) return PX_TRANSMITTER_INIT_ERROR;
    const std::vector<uint8_t>& mask = request.m_receiverState;
    // Unit 10 is bit 2 of byte 1. Units beyond the mask count as not held, so an empty mask asks
    // for everything. No progress is stored in the transmitter; the mask sent with each request is
    // what moves the transfer on.
    auto held = [&](std::size_t i) { return i / 8 < mask.size() && (mask[i / 8] >> (i % 8) & 1); };
    // Lower resolutions of every tile first, so the whole picture sharpens evenly.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < m_layout.units.size(); ++i)
        if (!held(i) && wanted(request, m_layout.units[i])) order.push_back(i);
    // The stable sort keeps codestream order among parts with the same number.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return m_layout.units[a].part < m_layout.units[b].part; });
    uint32_t budget = std::max<uint32_t>(request.m_requestedBytes, 1);
    std::size_t sent = 0;
    for (std::size_t i : order) {
        const auto& unit = m_layout.units[i];
        // The first unit goes out even when it exceeds the budget, otherwise a small budget would
        // stall the transfer. With a budget of 1000 and units of 700 and 400, the first takes 708
        // and the second would make 1116, so it waits.
        if (sent && data.size() + unit.length + 8 > budget) break;
        putLe32(data, static_cast<uint32_t>(i));
        putLe32(data, static_cast<uint32_t>(unit.length));
        data.insert(data.end(), m_data + unit.offset, m_data + unit.offset + unit.length);
        ++sent;
    }
    // Also true when nothing was left to send, in which case data is empty.
    done = sent == order.size();
    theLog.LogInfo("PXTransmitter::Respond", done ? "Done %s: Sending %d bytes" : "Transmitting %s: Sending %d bytes",
                   request.m_sop, static_cast<int>(data.size()));
    return PX_NORMAL_COMPLETION;
}

// ---- the client's side ------------------------------------------------------------------------

PX_STATUS PXReceiver::Initialize(const uint8_t* header, unsigned long length) {
    if (m_initialized) {
        theLog.LogError("PXReceiver::Initialize", "Initialize called when library already initialized!");
        return PX_RECEIVER_INIT_ERROR;
    }
    // Six bytes are the unit count plus the SOC marker, both of which are read below.
    if (!header || length < 6) {
        theLog.LogError("PXReceiver::Initialize", "Empty initialization buffer.");
        return PX_MEMORY_ERROR;
    }
    m_units = le32(header);
    // The count comes from the other side, so it is limited before it sizes the mask.
    if (m_units > (1u << 24) || be16(header + 4) != 0xFF4F) return PX_RECEIVER_INIT_ERROR;
    m_header.assign(header + 4, header + length);
    // One bit per unit, rounded up to whole bytes: 10 units need 2.
    m_mask.assign((m_units + 7) / 8, 0);
    m_initialized = true;
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXReceiver::Receive(const uint8_t* data, unsigned long length) {
    if (length == 0) {
        theLog.LogTrace("PXReceiver::Receive", "Unable to receive data.  No data available.");
        return PX_NORMAL_COMPLETION;
    }
    unsigned long at = 0;
    while (at < length) {
        if (length - at < 8) return PX_RECEIVER_INIT_ERROR;
        uint32_t index = le32(data + at), size = le32(data + at + 4);
        at += 8;
        // The index check protects the mask write, and comparing size with what is left avoids an
        // overflowing sum. The minimum of 12 lets Codestream read and patch the tile-part header.
        // Units stored before a malformed one remain.
        if (index >= m_units || size > length - at || size < 12 || be16(data + at) != 0xFF90) {
            theLog.LogError("PXReceiver::Receive", "Malformed piece of coded data.");
            return PX_RECEIVER_INIT_ERROR;
        }
        // A unit that arrives twice replaces the earlier copy.
        m_parts[index].assign(data + at, data + at + size);
        m_mask[index / 8] = static_cast<uint8_t>(m_mask[index / 8] | 1u << (index % 8));
        at += size;
    }
    return PX_NORMAL_COMPLETION;
}

void PXReceiver::Terminate() {
    m_initialized = false;
    m_parts.clear();
    m_mask.clear();
    m_header.clear();
}

// Builds a fresh codestream without changing the receiver, so it can be called again after each
// delivery for a sharper picture.
std::vector<uint8_t> PXReceiver::Codestream() const {
    std::vector<uint8_t> out = m_header;
    std::map<uint16_t, int> nextPart;  // per tile, the tile-part that may follow
    for (const auto& [index, part] : m_parts) {
        uint16_t tile = be16(part.data() + 4);
        uint8_t number = part[10];
        auto it = nextPart.find(tile);
        int expected = it == nextPart.end() ? 0 : it->second;
        // If a tile holds parts 0, 1 and 3, then 0 and 1 are written and 3 is left out until 2 has
        // arrived.
        if (number != expected) continue;  // a gap: later parts of this tile wait
        nextPart[tile] = expected + 1;
        std::size_t at = out.size();
        out.insert(out.end(), part.begin(), part.end());
        // The count written by the encoder would be wrong for a tile whose later parts are absent.
        out[at + 11] = 0;  // TNsot: number of tile-parts not given
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

PX_STATUS PXJ2KDecompressor::Decode(const std::vector<uint8_t>& codestream, unsigned resolution,
                                    uint16_t bitsAllocated, std::vector<uint8_t>& out, uint32_t& width,
                                    uint32_t& height) {
    const char* fn = "PXJ2KDecompressor::Decode";
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Each step drops the highest remaining resolution and so roughly halves width and height.
    parameters.cp_reduce = resolution;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    Memory m;
    m.in = codestream.data();
    m.size = codestream.size();
    opj_stream_t* stream = memoryStream(m, true);
    opj_image_t* picture = nullptr;
    // Strict mode is off so that a codestream with tile-parts still to come decodes to a coarser
    // picture instead of failing.
    bool ok = opj_setup_decoder(codec, &parameters) && opj_decoder_set_strict_mode(codec, OPJ_FALSE) &&
              opj_read_header(stream, codec, &picture) && opj_decode(codec, stream, picture) &&
              opj_end_decompress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (!ok || !picture || picture->numcomps == 0) {
        theLog.LogError(fn, "Error returned from the decoder during decompression exec.");
        // A picture may exist even though a later step failed, so it is freed here.
        if (picture) opj_image_destroy(picture);
        return PX_DECOMPRESSION_ERROR;
    }
    PXImage marks;
    // The swap decision comes from the marker inside the codestream, not from flags the caller
    // holds.
    PXReadEncoderMarkers(codestream.data(), codestream.size(), marks);
    bool swap = picture->numcomps == 3 && marks.m_swappedRB && !m_disableSwap;
    width = picture->comps[0].w;
    height = picture->comps[0].h;
    unsigned components = picture->numcomps, bytes = bitsAllocated > 8 ? 2 : 1;
    // Values are limited to what their bits stored can hold.
    int top = (1 << picture->comps[0].prec) - 1;
    std::size_t count = static_cast<std::size_t>(width) * height;
    out.assign(count * components * bytes, 0);
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < components; ++c) {
            unsigned source = swap && c != 1 ? 2 - c : c;
            int v = picture->comps[source].data ? picture->comps[source].data[i] : 0;
            if (!picture->comps[source].sgnd) v = std::clamp(v, 0, top);
            uint8_t* p = out.data() + (i * components + c) * bytes;
            p[0] = static_cast<uint8_t>(v);
            // Two-byte samples are written low byte first, matching what Compress reads.
            if (bytes == 2) p[1] = static_cast<uint8_t>(v >> 8);
        }
    opj_image_destroy(picture);
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXJ2KDecompressor::GetBitmap(const std::vector<uint8_t>& codestream, unsigned resolution,
                                       const PXImage& image, PXBitmapHeader* header, uint8_t* buffer,
                                       unsigned long* size) {
    if (!buffer || !size) return PX_NULL_PARAMETER;
    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0;
    PX_STATUS status = Decode(codestream, resolution, image.m_bitsAllocated, out, width, height);
    if (status != PX_NORMAL_COMPLETION) return status;
    // On entry *size is the capacity, on success the bytes written. When the result does not fit,
    // the buffer and *size are left untouched.
    if (out.size() > *size) {
        theLog.LogError("PXJ2KDecompressor::GetBitmap",
                        "Output size from the decoder %lu bytes, larger than pixel data buffer from user %lu bytes.",
                        static_cast<unsigned long>(out.size()), *size);
        return PX_DECOMPRESSION_ERROR;
    }
    std::memcpy(buffer, out.data(), out.size());
    *size = static_cast<unsigned long>(out.size());
    if (header) {
        *header = PXBitmapHeader{};
        header->width = static_cast<int32_t>(width);
        header->height = static_cast<int32_t>(height);
        // Derives bytes per pixel from the output: 524288 bytes for 512 x 512 give 2, hence a bit
        // count of 16. An empty picture gives 0 instead of a division by zero.
        unsigned samples = width && height ? static_cast<unsigned>(out.size() / (std::size_t{width} * height)) : 0;
        header->bitCount = static_cast<uint16_t>(samples * 8);
        header->sizeImage = static_cast<uint32_t>(out.size());
    }
    return PX_NORMAL_COMPLETION;
}

// Fills the image description from the main header without decoding any pixels. The image is left
// unchanged if the header cannot be read.
PX_STATUS PXJ2KDecompressor::GetJ2KInfo(const PXMemFile& codestream, PXImage& image) {
    const char* fn = "PXJ2KDecompressor::GetJ2KInfo";
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    Memory m;
    m.in = codestream.GetBuffer();
    m.size = codestream.GetSize();
    opj_stream_t* stream = memoryStream(m, true);
    opj_image_t* picture = nullptr;
    bool ok = m.in && opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &picture) && picture &&
              picture->numcomps > 0;
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (!ok) {
        if (picture) opj_image_destroy(picture);
        theLog.LogError(fn, "Unable to initialize the decompressor.");
        return PX_DECOMPRESSOR_INIT_ERROR;
    }
    bool colour = picture->numcomps == 3;
    unsigned precision = picture->comps[0].prec;
    image.m_frames = 1;
    image.m_planar = 0;
    image.m_pixelRepresentation = 0;
    // The extent is the far edge less the origin, so an image offset does not count towards its
    // size.
    image.m_width = picture->x1 - picture->x0;
    image.m_height = picture->y1 - picture->y0;
    image.m_samplesPerPixel = colour ? 3 : 1;
    // A grey image of 12 bits gets 16 allocated and 12 stored; three components are described as 8
    // bits each.
    image.m_bitsAllocated = colour ? 8 : static_cast<uint16_t>(precision > 8 ? 16 : 8);
    image.m_bitsStored = colour ? 8 : static_cast<uint16_t>(precision);
    std::snprintf(image.m_photometric, sizeof image.m_photometric, "%s", colour ? "RGB" : "MONOCHROME1");
    opj_image_destroy(picture);
    PXReadEncoderMarkers(codestream.GetBuffer(), codestream.GetSize(), image);
    return PX_NORMAL_COMPLETION;
}

// ---- the image's own operations ---------------------------------------------------------------

namespace {

PX_STATUS toBuffer(PXBuffer* output, const std::vector<uint8_t>& bytes) {
    // Asks for at least one byte, so an empty result does not request a size of zero.
    PX_STATUS status = output->SetSize(bytes.empty() ? 1 : static_cast<unsigned long>(bytes.size()));
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXImage::J2K", "SetSize failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        return status;
    }
    return output->Append(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

}  // namespace

PX_STATUS PXImage::J2KCompress(PXBuffer* output, const uint8_t* pixels, unsigned long length, int quality,
                               int tileWidth, int tileHeight, int, int ratio) {
    if (!output || !pixels) return PX_NULL_PARAMETER;
    PXJ2KCompressor compressor;
    compressor.SetQuality(quality);
    // Zero or negative tile sizes fall back to 64. The unnamed parameter has no effect.
    compressor.SetTileWidth(tileWidth > 0 ? tileWidth : 64);
    compressor.SetTileHeight(tileHeight > 0 ? tileHeight : 64);
    compressor.SetCompressionRatio(ratio);
    std::vector<uint8_t> codestream;
    PX_STATUS status = compressor.Compress(*this, pixels, length, codestream);
    if (status != PX_NORMAL_COMPLETION) return status;
    // The image's swap and encoder flags now describe the new codestream; a failed compression
    // leaves them as they were.
    PXReadEncoderMarkers(codestream.data(), codestream.size(), *this);
    return toBuffer(output, codestream);
}

PX_STATUS PXImage::J2KExpand(PXBuffer* output, const uint8_t* pixels, unsigned long length) {
    if (!output || !pixels) return PX_NULL_PARAMETER;
    PXJ2KDecompressor decompressor;
    decompressor.SetDisableSwapRB(m_disableSwapDecomp);
    std::vector<uint8_t> codestream(pixels, pixels + length), samples;
    uint32_t width = 0, height = 0;
    // Decodes at full resolution. The sample width follows this image's m_bitsAllocated, not the
    // precision in the codestream.
    PX_STATUS status = decompressor.Decode(codestream, 0, m_bitsAllocated, samples, width, height);
    if (status != PX_NORMAL_COMPLETION) return status;
    PXReadEncoderMarkers(pixels, length, *this);
    return toBuffer(output, samples);
}
