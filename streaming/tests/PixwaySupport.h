// What the PixwayKit tests share: the library started once per test, headers made in code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/pixway/PXToolkit.h"
#include "korvia/test/TempRoot.h"

namespace pixway_test {

constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kModality = 0x00080060;
constexpr uint32_t kPixelData = 0x7FE00010;

class PixwayToolkit : public ::testing::Test {
protected:
    void SetUp() override {
        theLog.SetLogFile((root.path() / "px.log").c_str());
        ASSERT_EQ(PXToolkit::Initialize("PIXWAY_TEST", (root.path() / "px.log").c_str()), PX_NORMAL_COMPLETION);
    }
    void TearDown() override { PXToolkit::Release(); }
    korvia::test::TempRoot root;
};

struct Header {
    const char* study;
    const char* series;
    const char* sop;
    const char* patient;
    bool withModality = true;
};

inline DK_STATUS collectStream(int, void* user, int size, void* block, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    return DK_NORMAL_COMPLETION;
}

inline void set(int message, uint32_t tag, const char* value) {
    DK_Add_Standard_Attribute(message, tag);
    EXPECT_EQ(DK_Set_Value_From_String(message, tag, value), DK_NORMAL_COMPLETION) << std::hex << tag;
}

// A bare data set (explicit VR little endian) with the attributes a series shares and the few
// each image has of its own, plus a small pixel data value.
inline std::vector<uint8_t> HeaderStream(const Header& h) {
    int message = -1;
    EXPECT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    set(message, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
    set(message, 0x00080018, h.sop);
    if (h.withModality) set(message, kModality, "CT");
    set(message, 0x00081030, "A study description that every image of the study repeats");
    set(message, 0x0008103E, "A series description shared by the series");
    set(message, kPatientName, h.patient);
    set(message, 0x00100020, "PID-1");
    set(message, 0x0020000D, h.study);
    set(message, 0x0020000E, h.series);
    set(message, 0x00280010, "4");
    set(message, 0x00280011, "4");
    DK_Add_Standard_Attribute(message, kPixelData);
    std::vector<uint8_t> pixels(32, 1);
    DK_Set_Value_From_Buffer(message, kPixelData, pixels.data(), pixels.size());
    std::vector<uint8_t> out;
    EXPECT_EQ(DK_Message_To_Stream(message, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &out, collectStream),
              DK_NORMAL_COMPLETION);
    DK_Free_Message(&message);
    return out;
}

inline std::string ValueOf(int message, uint32_t tag) {
    char text[256] = "";
    DK_STATUS s = DK_Get_Value_To_String(message, tag, sizeof text, text);
    if (s != DK_NORMAL_COMPLETION) return "<absent>";
    std::string value = text;
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

}  // namespace pixway_test
