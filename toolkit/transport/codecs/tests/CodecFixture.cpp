#include "CodecFixture.h"

#include "Message.h"

namespace dicora::test {
namespace {

struct Feed {
    const std::vector<uint8_t>* frame;
    size_t piece;
    size_t at = 0;
};

DK_STATUS provide(int, uint32_t, int, void* userData, int* length, void** data, int* last) {
    auto* feed = static_cast<Feed*>(userData);
    size_t n = std::min(feed->piece, feed->frame->size() - feed->at);
    *data = const_cast<uint8_t*>(feed->frame->data() + feed->at);
    *length = static_cast<int>(n);
    feed->at += n;
    *last = feed->at >= feed->frame->size();
    return DK_NORMAL_COMPLETION;
}

DK_STATUS receive(int, uint32_t, void* userData, int length, void* data, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(userData);
    if (length > 0) out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    return DK_NORMAL_COMPLETION;
}

} // namespace

int CodecTest::makeMessage(const ImageShape& shape, int syntax, const std::string& fileName) {
    int id = -1;
    if (fileName.empty()) {
        EXPECT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
        messages_.push_back(id);
    } else {
        EXPECT_EQ(DK_Create_Empty_File(&id, fileName.c_str()), DK_NORMAL_COMPLETION);
        files_.push_back(id);
    }
    auto setInt = [&](uint32_t tag, int value) {
        DK_Add_Standard_Attribute(id, tag);
        EXPECT_EQ(DK_Set_Value_From_Int(id, tag, value), DK_NORMAL_COMPLETION) << std::hex << tag;
    };
    setInt(0x00280002, shape.samples);
    setInt(0x00280010, shape.rows);
    setInt(0x00280011, shape.columns);
    setInt(0x00280100, shape.bitsAllocated);
    setInt(0x00280101, shape.bitsStored);
    setInt(0x00280102, shape.bitsStored - 1);
    setInt(0x00280103, shape.pixelRepresentation);
    if (shape.samples > 1) setInt(0x00280006, shape.planar);
    DK_Add_Standard_Attribute(id, 0x00280004);
    EXPECT_EQ(DK_Set_Value_From_String(id, 0x00280004, shape.photometric.c_str()), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Add_Standard_Attribute(id, 0x7FE00010), DK_NORMAL_COMPLETION);
    DK_Set_Value_Representation(id, 0x7FE00010, shape.bitsAllocated > 8 ? DK_VR_OW : DK_VR_OB);
    EXPECT_EQ(DKI_SetObjectSyntax(DKI_msgObjPtr(id), syntax), DK_NORMAL_COMPLETION);
    return id;
}

DK_STATUS CodecTest::writeFrame(int msgID, const std::vector<uint8_t>& frame, size_t piece) {
    Feed feed{&frame, piece};
    return DK_Set_Encapsulated_Value_From_Function(msgID, 0x7FE00010, &feed, provide);
}

DK_STATUS CodecTest::readFrame(int msgID, std::vector<uint8_t>& frame) {
    frame.clear();
    return DK_Get_Encapsulated_Value_To_Function(msgID, 0x7FE00010, &frame, receive);
}

size_t frameBytes(const ImageShape& shape) {
    size_t bytes = shape.bitsAllocated <= 8 ? 1 : shape.bitsAllocated / 8;
    size_t last = shape.photometric == "YBR_FULL_422" ? 2 : shape.samples;
    return size_t(shape.rows) * size_t(shape.columns) * bytes * last;
}

std::vector<uint8_t> testFrame(const ImageShape& shape, unsigned seed) {
    size_t bytes = shape.bitsAllocated <= 8 ? 1 : shape.bitsAllocated / 8;
    size_t count = frameBytes(shape) / bytes;
    std::vector<uint8_t> frame;
    uint32_t state = seed * 2654435761u + 12345u;
    uint32_t mask = shape.bitsStored >= 32 ? 0xFFFFFFFFu : (1u << shape.bitsStored) - 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // smooth ramps with noise, and the extremes now and then
        uint32_t v = (static_cast<uint32_t>(i * 7) + (state >> 20)) & mask;
        if (i % 97 == 0) v = mask;
        if (i % 89 == 0) v = 0;
        if (shape.pixelRepresentation == 1 && shape.bitsStored < 32 && (v >> (shape.bitsStored - 1)) & 1)
            v |= ~mask; // sign-extended
        for (size_t b = 0; b < bytes; ++b) frame.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    if (frame.size() % 2) frame.push_back(0);
    return frame;
}

} // namespace dicora::test
