/*
 * Decodes and encodes lossless JPEG, where each sample is predicted from its neighbours and the
 * wrapped difference is Huffman-coded. Both decoding entry points run one scan loop, which is
 * given a store that says where rows live and what happens when a row or a scan is finished. The
 * loop and JpegWalker pass one byte offset back and forth: the walker stops after a scan header,
 * the bit reader consumes the coded data, and the walker resumes behind it. The encoder works in
 * two passes, first collecting the differences and their category counts, then building one
 * Huffman table and writing the codestream.
 */
#include "JpegCodecs.h"
#include "JpegStream.h"

namespace korvia::codec::detail {
namespace {

// Prediction of sample x of a row from the one to the left (a), above (b) and above-left (c).
inline int32_t Predict(int predictor, int32_t a, int32_t b, int32_t c) {
    // Right shifts round towards minus infinity, and encoder and decoder must agree on that: with
    // a=10, b=5, c=8, predictor 5 gives 10 + (-3 >> 1) = 8. Predictor 7 is the default case.
    switch (predictor) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    default: return (a + b) >> 1;
    }
}

// Prediction at (x, y) of a plane; a row just after a restart counts as the first.
inline int32_t PredictAt(const int32_t* plane, uint32_t columns, uint32_t x, bool firstRow, int predictor,
                         int32_t initial) {
    // Here `plane` points at the first sample of the current row. The first-row test has to come
    // before `above` is formed, because the top row has nothing in front of it.
    if (firstRow) {
        return x == 0 ? initial : plane[x - 1];
    }
    const int32_t* above = plane - columns;
    if (x == 0) {
        return above[0];
    }
    return Predict(predictor, plane[x - 1], above[x], above[x - 1]);
}

// The next difference of a lossless scan; false for a code the table does not hold.
// Inlined into the row loops: a call a sample would cost as much as the look-up.
[[gnu::always_inline]] inline bool NextDiff(BitReader& reader, const HuffmanDecoder& decoder, int32_t& diff) {
    int category = decoder.DecodeValue(reader, diff);
    // A Huffman table may carry any byte as a symbol, since ReadHuffman does not check symbol
    // values, so categories above 16 are refused here.
    if (category < 0 || category > 16) {
        return false;
    }
    if (category == 16) {
        // Category 16 stands for the single difference 32768 and has no magnitude bits, so the
        // value is set here; the encoder writes only the code for it.
        diff = 0x8000;
    }
    return true;
}

// One row of kComponents interleaved components at a fixed predictor: the first sample of a
// component is predicted from above (or from the initial value on a first row), the others of a
// first row from the left.
// The reader and the row pointers are copied in: the rows' stores cannot touch them then, so
// they stay in registers from sample to sample.
template <int kPredictor, std::size_t kComponents>
bool DecodeRowAs(BitReader& shared, const HuffmanDecoder* decoders, int32_t* const* rows, const int32_t* const* aboves,
                 uint32_t columns, bool firstRow, int32_t initial, uint32_t mask) {
    BitReader reader = shared;
    int32_t* current[kComponents];
    const int32_t* previous[kComponents];
    for (std::size_t k = 0; k < kComponents; ++k) {
        current[k] = rows[k];
        previous[k] = aboves[k];
    }
    for (uint32_t x = 0; x < columns; ++x) {
        for (std::size_t k = 0; k < kComponents; ++k) {
            int32_t* row = current[k];
            const int32_t* above = previous[k];
            int32_t pred;
            // This test must come first: on row 0 the pointers in `previous` are null.
            if (firstRow) {
                pred = x == 0 ? initial : row[x - 1];
            } else if (x == 0) {
                pred = above[0];
            } else {
                pred = Predict(kPredictor, row[x - 1], above[x], above[x - 1]);
            }
            int32_t diff;
            if (!NextDiff(reader, decoders[k], diff)) {
                // The position goes back to the caller on failure too, as the copy is the one that
                // advanced.
                shared = reader;
                return false;
            }
            // Samples wrap modulo the reduced precision, which undoes the wrap of the encoder.
            // With 8 bits and no point transform, a prediction of 250 and a difference of 10 give
            // 260 & 255 = 4.
            row[x] = static_cast<int32_t>(static_cast<uint32_t>(pred + diff) & mask);
        }
    }
    shared = reader;
    return true;
}

// Turns the run-time predictor into a template argument, so that the switch in Predict can be
// settled at compile time rather than for each sample.
template <std::size_t kComponents>
bool DecodeRowOf(BitReader& reader, const HuffmanDecoder* decoders, int32_t* const* rows, const int32_t* const* aboves,
                 uint32_t columns, bool firstRow, int predictor, int32_t initial, uint32_t mask) {
    // A first row never consults the predictor, so one instance serves it whatever the scan asks
    // for.
    switch (firstRow ? 1 : predictor) {
    case 1: return DecodeRowAs<1, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    case 2: return DecodeRowAs<2, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    case 3: return DecodeRowAs<3, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    case 4: return DecodeRowAs<4, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    case 5: return DecodeRowAs<5, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    case 6: return DecodeRowAs<6, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    default: return DecodeRowAs<7, kComponents>(reader, decoders, rows, aboves, columns, firstRow, initial, mask);
    }
}

// One row of a scan's components (1 to 4), sample by sample.
bool DecodeRow(BitReader& reader, const std::vector<HuffmanDecoder>& decoders, const std::vector<int32_t*>& rows,
               const std::vector<const int32_t*>& aboves, uint32_t columns, bool firstRow, int predictor,
               int32_t initial, uint32_t mask) {
    const HuffmanDecoder* d = decoders.data();
    switch (rows.size()) {
    case 1: return DecodeRowOf<1>(reader, d, rows.data(), aboves.data(), columns, firstRow, predictor, initial, mask);
    case 2: return DecodeRowOf<2>(reader, d, rows.data(), aboves.data(), columns, firstRow, predictor, initial, mask);
    case 3: return DecodeRowOf<3>(reader, d, rows.data(), aboves.data(), columns, firstRow, predictor, initial, mask);
    // ReadScan admits 1 to 4 components, so the default case stands for 4.
    default: return DecodeRowOf<4>(reader, d, rows.data(), aboves.data(), columns, firstRow, predictor, initial, mask);
    }
}

// Where decoded rows live: whole planes, shifted by the point transform after their scan.
struct PlaneRows {
    Planes& planes;
    // The planes must already have their size and storage, because rows are decoded straight into
    // them.
    int32_t* Row(int c, uint32_t y) { return planes.Plane(c) + std::size_t{y} * planes.columns; }
    // Null on row 0 keeps a pointer from being formed in front of the plane; after a restart the
    // pointer is valid but goes unread.
    const int32_t* Above(int c, uint32_t y) { return y == 0 ? nullptr : Row(c, y - 1); }
    void RowDone(int, uint32_t, int) {}
    // The shift waits for the end of the scan because later rows are predicted from the unshifted
    // samples. Only the components of this scan are touched, as another scan may use a different
    // point transform. With pt = 2, a decoded 5 becomes 20.
    void ScanDone(const std::vector<int>& components, int pt) {
        if (pt == 0) {
            return;
        }
        for (int k : components) {
            int32_t* p = planes.Plane(k);
            for (std::size_t i = 0; i < planes.PlaneSize(); ++i) {
                p[i] <<= pt;
            }
        }
    }
};

// Or two rows a component, each row written into the frame as soon as it is decoded.
struct FrameRows {
    const ImageInfo& info;
    uint8_t* frame;
    std::vector<std::vector<int32_t>> rows;  // component c's rows at 2c and 2c + 1
    // Row y reuses the buffer of row y - 2, so the row above is still there while y is decoded.
    // Component 1 at y = 5 uses buffer 3, and its row above sits in buffer 2.
    int32_t* Row(int c, uint32_t y) { return rows[2 * c + (y & 1)].data(); }
    const int32_t* Above(int c, uint32_t y) { return y == 0 ? nullptr : Row(c, y - 1); }
    void RowDone(int c, uint32_t y, int pt) {
        std::size_t n = info.columns;
        std::size_t bytes = BytesPerSample(info);
        bool planar = info.layout == Layout::Planar;
        // The distance in bytes between neighbouring samples of one component: 6 for interleaved
        // colour with three 2-byte samples, 2 for the same samples in planes.
        std::size_t step = planar ? bytes : bytes * info.samplesPerPixel;
        // Planar example: 4 rows of 5 one-byte samples, component 2, row 1 start at 2 * 4 * 5 + 5
        // = byte 45.
        std::size_t first = planar ? (std::size_t(c) * info.rows * n + std::size_t{y} * n) * bytes
                                   : (std::size_t{y} * n * info.samplesPerPixel + std::size_t(c)) * bytes;
        WriteRow(info, Row(c, y), n, pt, SampleMode::Bits, frame + first, step);
    }
    // Nothing is left to do, because RowDone has already handed the point transform to WriteRow.
    void ScanDone(const std::vector<int>&, int) {}
};

// Decodes the scans until each of the `count` components has been coded exactly once. For each row
// the store is asked for Row and Above, then told RowDone per component, and ScanDone once after
// the last row. A failure can leave earlier rows already written to the store.
template <class Store>
Outcome DecodeLosslessScans(std::span<const uint8_t> stream, uint32_t rows, uint32_t columns, int count, Store& store) {
    JpegWalker walker(stream);
    std::size_t at = 0;
    Stop stop = Stop::End;
    std::vector<bool> done(count, false);
    Outcome result;
    for (;;) {
        if (Outcome step = walker.Next(at, stop); !step.ok()) {
            return step;
        }
        if (stop == Stop::End) {
            break;
        }
        const FrameHeader& frame = walker.Frame();
        const ScanHeader& scan = walker.Scan();
        const JpegTables& tables = walker.Tables();
        if (frame.sof != 0xC3) {
            return Outcome::Fail(Status::Unsupported, "JPEG: not a lossless sequential codestream");
        }
        if (frame.rows != rows || frame.columns != columns ||
            frame.components.size() != static_cast<std::size_t>(count)) {
            return Outcome::Fail(Status::Mismatch, "JPEG: frame size or components differ from the image");
        }
        // A single component has nothing to be subsampled against, so its sampling factors do not
        // matter and are not checked.
        if (frame.components.size() > 1) {
            for (const FrameComponent& c : frame.components) {
                if (c.h != 1 || c.v != 1) {
                    return Outcome::Fail(Status::Unsupported, "JPEG: subsampled lossless components");
                }
            }
        }
        // Lossless scans reuse the spectral fields of the header: ss holds the predictor and the
        // low half of the last byte the point transform.
        int predictor = scan.ss;
        int pt = scan.al;
        // Keeping pt below the precision leaves at least one bit a sample and keeps the shift
        // counts below from going negative.
        if (predictor < 1 || predictor > 7 || pt >= frame.precision) {
            return Outcome::Fail(Status::Malformed, "JPEG: bad predictor or point transform");
        }
        // Built anew for each scan, since tables may be redefined between scans. Entry k belongs
        // to the k-th component of the scan, not of the frame.
        std::vector<HuffmanDecoder> decoders(scan.components.size());
        for (std::size_t k = 0; k < scan.components.size(); ++k) {
            if (!tables.haveDc[scan.dcTable[k]] || !decoders[k].Build(tables.dc[scan.dcTable[k]])) {
                return Outcome::Fail(Status::Malformed, "JPEG: scan uses an undefined Huffman table");
            }
            // ReadScan already refuses a repeat within one scan; this catches a component that
            // returns in a later one.
            if (done[scan.components[k]]) {
                return Outcome::Fail(Status::Malformed, "JPEG: component coded twice");
            }
            done[scan.components[k]] = true;
        }
        unsigned restart = tables.restartInterval;
        // `columns` cannot be 0 here: it equals the frame's width, which ReadFrame requires to be
        // non-zero. At 512 columns an interval of 1024 means a restart before rows 2, 4, 6 and so
        // on.
        if (restart != 0 && restart % columns != 0) {
            return Outcome::Fail(Status::Unsupported, "JPEG: restart interval is not a whole number of rows");
        }
        uint32_t restartRows = restart / columns;
        // Half the reduced range. With precision 12 and pt 2 the samples have 10 bits, so the
        // initial value is 512 and the mask 1023.
        int32_t initial = int32_t{1} << (frame.precision - pt - 1);
        uint32_t mask = (uint32_t{1} << (frame.precision - pt)) - 1;
        BitReader reader(stream.data(), stream.size(), at);
        std::size_t ns = scan.components.size();
        std::vector<int32_t*> current(ns);
        std::vector<const int32_t*> above(ns);
        bool firstRow = true;
        for (uint32_t y = 0; y < rows; ++y) {
            // Row 0 needs no marker, as the reader has only just been set up behind the scan
            // header.
            if (restartRows != 0 && y != 0 && y % restartRows == 0) {
                if (!reader.Restart()) {
                    return Outcome::Fail(Status::Malformed, "JPEG: restart marker missing");
                }
                firstRow = true;
            }
            for (std::size_t k = 0; k < ns; ++k) {
                // Fetched again for each row, because FrameRows alternates between two buffers.
                current[k] = store.Row(scan.components[k], y);
                above[k] = store.Above(scan.components[k], y);
            }
            if (!DecodeRow(reader, decoders, current, above, columns, firstRow, predictor, initial, mask)) {
                return Outcome::Fail(Status::Malformed, "JPEG: bad Huffman code in lossless data");
            }
            for (std::size_t k = 0; k < ns; ++k) {
                store.RowDone(scan.components[k], y, pt);
            }
            firstRow = false;
        }
        // Data that runs out is a warning, not a failure, so the image is still delivered.
        if (reader.Starved()) {
            result.warning = "JPEG data ends before the image does";
        }
        // Hands the offset back to the walker, which looks for the next marker from there.
        at = reader.Position();
        store.ScanDone(scan.components, pt);
    }
    // Without this check a component that no scan covers would pass as decoded.
    for (int c = 0; c < count; ++c) {
        if (!done[c]) {
            return Outcome::Fail(Status::Malformed, "JPEG: component without a scan");
        }
    }
    if (walker.EndedEarly() && result.warning.empty()) {
        result.warning = "JPEG data has no end-of-image marker";
    }
    return result;
}

// Difference modulo 2^16 as the coder sees it: -32767..32768.
inline int32_t Wrap(int32_t diff) {
    // 40000 becomes -25536, while -32768 and 32768 both become 32768. Adding a multiple of 65536
    // does no harm, because the decoder masks its sum to 16 bits or fewer.
    diff &= 0xFFFF;
    return diff > 0x8000 ? diff - 0x10000 : diff;
}

}  // namespace

// Codes all planes as one interleaved scan with a single Huffman table. `out` is emptied before
// the arguments are checked, so a refused call leaves it empty.
Outcome EncodeLosslessPlanes(const Planes& planes, int precision, const JpegLosslessOptions& options,
                             std::vector<uint8_t>& out) {
    out.clear();
    if (options.predictor < 1 || options.predictor > 7) {
        return Outcome::Fail(Status::InvalidArgument, "lossless predictor must be 1 to 7");
    }
    if (options.pointTransform < 0 || options.pointTransform >= precision) {
        return Outcome::Fail(Status::InvalidArgument, "point transform must be below the precision");
    }
    // Height and width are written as two bytes each.
    if (planes.rows > 65535 || planes.columns > 65535) {
        return Outcome::Fail(Status::TooLarge, "JPEG frames are at most 65535 pixels a side");
    }
    int pt = options.pointTransform;
    int32_t initial = int32_t{1} << (precision - pt - 1);
    std::size_t n = planes.PlaneSize();
    // The differences, component by component interleaved as they are coded.
    std::vector<int32_t> diffs(n * planes.count);
    std::array<uint32_t, 256> freq{};
    std::vector<int32_t> shifted(n);
    for (int c = 0; c < planes.count; ++c) {
        const int32_t* src = planes.Plane(c);
        for (std::size_t i = 0; i < n; ++i) {
            // Prediction works on the reduced samples, as it does in the decoder, which shifts
            // them back only after predicting.
            shifted[i] = src[i] >> pt;
        }
        for (uint32_t y = 0; y < planes.rows; ++y) {
            const int32_t* row = shifted.data() + std::size_t{y} * planes.columns;
            for (uint32_t x = 0; x < planes.columns; ++x) {
                int32_t pred = PredictAt(row, planes.columns, x, y == 0, options.predictor, initial);
                int32_t diff = Wrap(row[x] - pred);
                // Stored in coding order, so the second pass is a plain walk. With 4 columns and 3
                // components, x = 2, y = 1, c = 1 lands at (4 + 2) * 3 + 1 = 19.
                diffs[(std::size_t{y} * planes.columns + x) * planes.count + c] = diff;
                // 32768 is counted under 16 by hand, just as the writing loop below treats it; the
                // two must agree, or a code would be used that was never counted.
                ++freq[diff == 0x8000 ? 16 : Category(diff)];
            }
        }
    }
    HuffmanTable huffman = BuildHuffman(freq);
    HuffmanCodes codes = MakeCodes(huffman);

    out.reserve(n * planes.count * 2 + 1024);
    out.push_back(0xFF);
    out.push_back(0xD8);
    std::vector<uint8_t> body;
    // The frame header keeps the full precision; a decoder subtracts the point transform itself.
    body.push_back(static_cast<uint8_t>(precision));
    body.push_back(static_cast<uint8_t>(planes.rows >> 8));
    body.push_back(static_cast<uint8_t>(planes.rows));
    body.push_back(static_cast<uint8_t>(planes.columns >> 8));
    body.push_back(static_cast<uint8_t>(planes.columns));
    body.push_back(static_cast<uint8_t>(planes.count));
    for (int c = 0; c < planes.count; ++c) {
        // Identifiers count from 1, and 0x11 means sampling factors of 1 by 1, which the decoder
        // above demands of frames with several components.
        body.insert(body.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
    }
    PutSegment(out, 0xC3, body);
    body.clear();
    PutHuffman(body, 0, 0, huffman);
    PutSegment(out, 0xC4, body);
    body.clear();
    body.push_back(static_cast<uint8_t>(planes.count));
    for (int c = 0; c < planes.count; ++c) {
        // Selects table 0 for each component, the one PutHuffman has just been given.
        body.insert(body.end(), {static_cast<uint8_t>(c + 1), 0x00});
    }
    body.insert(body.end(), {static_cast<uint8_t>(options.predictor), 0, static_cast<uint8_t>(pt)});
    PutSegment(out, 0xDA, body);
    BitWriter writer(out);
    for (int32_t diff : diffs) {
        if (diff == 0x8000) {
            writer.Put(codes.code[16], codes.length[16]);
            continue;
        }
        int category = Category(diff);
        writer.Put(codes.code[category], codes.length[category]);
        writer.Put(MagnitudeBits(diff, category), category);
    }
    // Pending bits must be out before the end-of-image marker is appended.
    writer.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return {};
}

// The size and count already set in `planes` are what the stream must match. After a failure the
// planes may be partly overwritten.
Outcome DecodeLosslessPlanes(std::span<const uint8_t> stream, Planes& planes) {
    PlaneRows store{planes};
    return DecodeLosslessScans(stream, planes.rows, planes.columns, planes.count, store);
}

// Needs only two rows of working memory per component besides the frame itself. After a failure
// `out` is empty, so a partly decoded frame is never handed on.
Outcome DecodeLosslessFrame(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    int count = info.samplesPerPixel;
    FrameRows store{info, nullptr,
                    std::vector<std::vector<int32_t>>(2 * std::size_t(count), std::vector<int32_t>(info.columns))};
    out.assign(FrameSize(info), 0);
    // Set only once `out` has its final size, since resizing could move its storage; RowDone
    // writes through this pointer.
    store.frame = out.data();
    Outcome outcome = DecodeLosslessScans(stream, info.rows, info.columns, count, store);
    if (!outcome.ok()) {
        out.clear();
    }
    return outcome;
}

}  // namespace korvia::codec::detail
