// The inflater of the deflated transfer syntax on any bytes: a data set stream decoded in that
// syntax, in blocks whose size the first byte picks (an empty last block, as files end, for 0).
#include "FuzzSupport.h"
#include "ToolkitStart.h"

namespace korvia::fuzz {
namespace {

// The reading position that GiveBlocks keeps between calls. The bytes are not owned and must
// outlive the read.
struct Blocks {
    const uint8_t* data;
    size_t size;
    size_t block;
    size_t at = 0;
    bool emptyLast = false;
};

// Hands out the next block and says whether it is the last. Six bytes in blocks of 4 come as 4,
// then 2 marked last. With emptyLast, six bytes in one block come unmarked, followed by an empty
// block that is marked.
DK_STATUS GiveBlocks(int, void* userInfo, int, int* size, void** block, int* last) {
    auto* b = static_cast<Blocks*>(userInfo);
    size_t n = std::min(b->block, b->size - b->at);
    *size = static_cast<int>(n);
    *block = const_cast<uint8_t*>(b->data + b->at);
    b->at += n;
    *last = b->at >= b->size && (!b->emptyLast || n == 0) ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    // Size 0 leaves the pixel element out, so that seed holds only the name, the ID and the
    // sequence.
    for (int size : {0, 40, 3000}) {
        int msg = -1;
        DK_Open_Empty_Message(&msg);
        DK_Set_Value_From_String(msg, 0x00100010, "Doe^Jane");
        DK_Set_Value_From_String(msg, 0x00100020, "ID1");
        int item = -1;
        DK_Open_Empty_Item(&item);
        DK_Set_Value_From_String(item, 0x00081155, "1.2.3.4");
        DK_Set_Value_From_Int(msg, 0x00081140, item);
        if (size > 0) {
            Bytes pixels(static_cast<size_t>(size));
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 3));
            DK_Add_Standard_Attribute(msg, 0x7FE00010);
            DK_Set_Value_Representation(msg, 0x7FE00010, DK_VR_OB);
            DK_Set_Value_From_Buffer(msg, 0x7FE00010, pixels.data(), pixels.size());
        }
        // The byte that picks the block size on replay: 0 gives one block and an empty last one,
        // 64 gives blocks of 2 bytes, since 64 % 64 is 0.
        Bytes stream{static_cast<uint8_t>(size == 40 ? 0 : 64)};
        if (DK_Message_To_Stream(msg, 0, 0xFFFFFFFFu, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &stream, CollectStream) ==
            DK_NORMAL_COMPLETION)
            seeds.push_back(stream);
        DK_Free_Message(&msg);
    }
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartToolkit();
    if (size < 1 || ((size - 1) & 1)) return 0;  // the reader takes even blocks only
    // Block sizes are even, 2 to 128, so with an even total each block is even too. For a first
    // byte of 0 the block size is the input's full size, one more than what remains, so the first
    // call takes everything.
    Blocks blocks{data + 1, size - 1, data[0] == 0 ? size : size_t{2} * (1 + data[0] % 64)};
    blocks.emptyLast = data[0] == 0;
    int msg = -1;
    if (DK_Open_Empty_Message(&msg) != DK_NORMAL_COMPLETION) return 0;
    uint32_t errorTag = 0;
    // A refused stream is an ordinary outcome, so the status is not looked at and the message is
    // freed either way.
    DK_Stream_To_Message(msg, 0, 0xFFFFFFFFu, DEFLATED_EXPLICIT_LITTLE_ENDIAN, &errorTag, &blocks, GiveBlocks);
    DK_Free_Message(&msg);
    return 0;
}
