// Messages with an image description and encapsulated pixel data, coded through the DK_ callbacks.
#pragma once

#include "ToolkitFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dicora::test {

struct ImageShape {
    int rows = 4;
    int columns = 6;
    int samples = 1;
    int bitsAllocated = 8;
    int bitsStored = 8;
    int pixelRepresentation = 0;
    int planar = 0;
    std::string photometric = "MONOCHROME2";
};

class CodecTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
    }
    void TearDown() override {
        for (int id : messages_) DK_Free_Message(&id);
        for (int id : files_) DK_Free_File(&id);
        ToolkitTest::TearDown();
    }
    // An empty message in this syntax with the image attributes of the shape.
    int makeMessage(const ImageShape& shape, int syntax, const std::string& fileName = "");
    // Writes one frame through the message's compressor in pieces of the given size.
    DK_STATUS writeFrame(int msgID, const std::vector<uint8_t>& frame, size_t piece = 1u << 30);
    // Reads the first frame back through the message's decompressor.
    DK_STATUS readFrame(int msgID, std::vector<uint8_t>& frame);
    // The log's text, without the fill of its unused records.
    std::string log() const {
        std::string text = readFile(g_logPath);
        std::erase(text, '\0');
        return text;
    }

    std::vector<int> messages_;
    std::vector<int> files_;
};

size_t frameBytes(const ImageShape& shape);
// A frame of varied samples that uses every stored bit (signed ones sign-extended).
std::vector<uint8_t> testFrame(const ImageShape& shape, unsigned seed = 1);

} // namespace dicora::test
