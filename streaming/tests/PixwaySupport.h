// What the PixwayKit tests share: the library started once per test, headers made in code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/pixway/PXToolkit.h"
#include "korvia/test/TempRoot.h"

namespace pixway_test {

// Group in the upper 16 bits, element in the lower: 0x00100010 is (0010,0010).
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kModality = 0x00080060;
constexpr uint32_t kPixelData = 0x7FE00010;

// Cases without the toolkit fixture log too: into a folder of their own, not the working folder.
class LogOutsideTheWorkingFolder : public ::testing::Environment {
public:
    void SetUp() override { theLog.SetLogFile((root.path() / "px.log").c_str()); }
    // Lives as long as the environment, which GoogleTest owns and deletes at the end of the run,
    // so the log has a folder between fixture cases too.
    korvia::test::TempRoot root;
};
// Initialising this variable is what registers the environment, before main runs. As an inline
// variable it exists once in the program; a plain namespace constant would be separate in each
// source file that includes this header and register one environment for each.
inline ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogOutsideTheWorkingFolder);

class PixwayToolkit : public ::testing::Test {
protected:
    // Each case has its own folder and log. The log is redirected first, so what Initialize logs
    // already goes there. If Initialize fails, the test body is skipped but TearDown still runs.
    void SetUp() override {
        theLog.SetLogFile((root.path() / "px.log").c_str());
        ASSERT_EQ(PXToolkit::Initialize("PIXWAY_TEST", (root.path() / "px.log").c_str()), PX_NORMAL_COMPLETION);
    }
    // The fixture's folder is removed after this returns, so Release can still log into it. Only
    // then is the log pointed back at the shared folder.
    void TearDown() override {
        PXToolkit::Release();
        kLogEnvironment->SetUp();  // this case's folder goes with it
    }
    korvia::test::TempRoot root;
};

// Holds bare pointers and copies no text, so the strings must outlive it; the tests pass literals.
struct Header {
    const char* study;
    const char* series;
    const char* sop;
    const char* patient;
    // The default lets a test give just the four texts; false leaves the modality out of the data
    // set.
    bool withModality = true;
};

// Receives the encoded data set block by block and appends each block to the vector passed as
// user, so the result is right however the library divides the stream. The unnamed arguments are
// ignored.
inline DK_STATUS collectStream(int, void* user, int size, void* block, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    return DK_NORMAL_COMPLETION;
}

// The attribute is added before its value is set. The status of adding isn't looked at; a failure
// shows when the value is set, with the tag printed in hex.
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
    // When false the attribute is missing altogether, which is not the same as present with an
    // empty value.
    if (h.withModality) set(message, kModality, "CT");
    set(message, 0x00081030, "A study description that every image of the study repeats");
    set(message, 0x0008103E, "A series description shared by the series");
    set(message, kPatientName, h.patient);
    set(message, 0x00100020, "PID-1");
    set(message, 0x0020000D, h.study);
    set(message, 0x0020000E, h.series);
    set(message, 0x00280010, "4");
    set(message, 0x00280011, "4");
    // Pixel data are included so that tests can check that they don't reach the header file.
    DK_Add_Standard_Attribute(message, kPixelData);
    std::vector<uint8_t> pixels(32, 1);
    DK_Set_Value_From_Buffer(message, kPixelData, pixels.data(), pixels.size());
    std::vector<uint8_t> out;
    // Starting at group 0008 keeps the file meta group 0002 out, so the result can be used bare or
    // placed behind the meta group that Part10 writes.
    EXPECT_EQ(DK_Message_To_Stream(message, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &out, collectStream),
              DK_NORMAL_COMPLETION);
    DK_Free_Message(&message);
    return out;
}

// The attributes that describe a 16-bit grey image of width x height, with its pixel data.
inline std::vector<uint8_t> ImageStream(const Header& h, uint32_t width, uint32_t height,
                                        const std::vector<uint8_t>& pixels, const char* frames = nullptr) {
    int message = -1;
    EXPECT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    set(message, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
    set(message, 0x00080018, h.sop);
    set(message, kModality, "OT");
    set(message, kPatientName, h.patient);
    set(message, 0x0020000D, h.study);
    set(message, 0x0020000E, h.series);
    set(message, 0x00280002, "1");
    set(message, 0x00280004, "MONOCHROME2");
    // Null leaves Number of Frames out, which readers must take as a single frame.
    if (frames) set(message, 0x00280008, frames);
    set(message, 0x00280010, std::to_string(height).c_str());
    set(message, 0x00280011, std::to_string(width).c_str());
    set(message, 0x00280100, "16");
    set(message, 0x00280101, "12");
    set(message, 0x00280102, "11");
    set(message, 0x00280103, "0");
    // An empty vector gives a header without the pixel data element, for images whose pixels are
    // in a separate raw file.
    if (!pixels.empty()) {
        DK_Add_Standard_Attribute(message, kPixelData);
        // Pixel data may be bytes (OB) or words (OW) in explicit VR; 16-bit samples need OW, so it
        // is chosen here explicitly.
        DK_Set_Value_Representation(message, kPixelData, DK_VR_OW);
        DK_Set_Value_From_Buffer(message, kPixelData, const_cast<uint8_t*>(pixels.data()), static_cast<int>(pixels.size()));
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(DK_Message_To_Stream(message, 0x00080000, 0xFFFFFFFF, EXPLICIT_LITTLE_ENDIAN, &out, collectStream),
              DK_NORMAL_COMPLETION);
    DK_Free_Message(&message);
    return out;
}

// A DICOM file: preamble, "DICM", the file meta group (explicit VR little endian), the data set.
inline std::vector<uint8_t> Part10(const std::vector<uint8_t>& dataSet, const std::string& sop) {
    std::vector<uint8_t> meta;
    auto element = [&](uint16_t element, const char* vr, std::string value) {
        if (value.size() % 2) value.push_back(std::string(vr) == "UI" ? '\0' : ' ');
        // Group 0002, then element number and VR, low byte first. Six of the eight bytes are used;
        // the length follows in a form that depends on the VR.
        uint8_t head[8] = {0x02, 0x00, static_cast<uint8_t>(element), static_cast<uint8_t>(element >> 8),
                           static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])};
        meta.insert(meta.end(), head, head + 6);
        if (std::string(vr) == "OB") {
            // OB has two reserved bytes and a four-byte length in explicit VR, where UI has a
            // two-byte length.
            uint8_t rest[6] = {0, 0, static_cast<uint8_t>(value.size()), 0, 0, 0};
            meta.insert(meta.end(), rest, rest + 6);
        } else {
            // One byte of length is written and the upper one is zero, so values must stay below
            // 256 bytes. UIDs have at most 64 characters.
            meta.push_back(static_cast<uint8_t>(value.size()));
            meta.push_back(0);
        }
        meta.insert(meta.end(), value.begin(), value.end());
    };
    // The length 2 is given because the text starts with a null and would otherwise be taken as
    // empty.
    element(0x0001, "OB", std::string("\0\1", 2));
    element(0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(0x0003, "UI", sop);
    // Explicit VR little endian, which must match the encoding HeaderStream and ImageStream ask
    // for.
    element(0x0010, "UI", "1.2.840.10008.1.2.1");
    const uint8_t prefix[12] = {'D', 'I', 'C', 'M', 0x02, 0x00, 0x00, 0x00, 'U', 'L', 4, 0};
    std::vector<uint8_t> out;
    out.reserve(128 + sizeof prefix + 4 + meta.size() + dataSet.size());
    out.resize(128, 0);
    for (uint8_t b : prefix) out.push_back(b);
    // The group length counts the bytes after its own element, so the other elements have to be
    // built first. With a 7-character SOP UID it is 14 + 34 + 16 + 28 = 92.
    uint32_t length = static_cast<uint32_t>(meta.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), dataSet.begin(), dataSet.end());
    return out;
}

// A failed open is reported and leaves just this function, so the calling test goes on. An empty
// vector gives an empty file.
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string ValueOf(int message, uint32_t tag) {
    char text[256] = "";
    DK_STATUS s = DK_Get_Value_To_String(message, tag, sizeof text, text);
    // A marker that differs from an empty value, so a test can tell a missing attribute from one
    // without content.
    if (s != DK_NORMAL_COMPLETION) return "<absent>";
    std::string value = text;
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

}  // namespace pixway_test
