// Baseline JPEG (process 1) coded row by row: the caller hands over whole rows as they arrive and
// takes the codestream bytes that exist so far, so a frame never has to be held whole.
#pragma once

#include "korvia/codec/Jpeg.h"

#include <memory>

namespace korvia::codec {

class JpegRowEncoder {
public:
    JpegRowEncoder();
    ~JpegRowEncoder();
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

    // Begins a frame of this description (Bits Stored 8 or less: grey, interleaved RGB or Ybr422).
    // The codestream takes the standard Huffman tables, since optimised ones need the whole frame.
    Outcome Start(const ImageInfo& info, const JpegLossyOptions& options);

    // Bytes of one row of the raw frame.
    std::size_t RowBytes() const { return rowBytes_; }
    // Rows coded so far.
    uint32_t RowsDone() const { return rowsDone_; }

    // Codes whole rows (a multiple of RowBytes) and appends the codestream bytes now complete to `out`.
    Outcome PutRows(std::span<const uint8_t> rows, std::vector<uint8_t>& out);

    // After the last row: appends the rest of the codestream (up to EOI) to `out`.
    Outcome Finish(std::vector<uint8_t>& out);

private:
    struct State;
    // After the library has taken `count` rows: their bytes handed on, or its failure.
    Outcome Ran(bool ok, std::size_t count);
    std::unique_ptr<State> state_;
    ImageInfo info_;
    std::size_t rowBytes_ = 0;
    uint32_t rowsDone_ = 0;
};

}  // namespace korvia::codec
