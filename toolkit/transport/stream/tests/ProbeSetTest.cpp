// Objects with one fault each, made by dcmtk's dump2dcm: dciodvfy (where installed) must find a
// fault in each and none in the sound objects they come from, and the toolkit's validation must
// find the same fault.
#include "korvia/test/Tools.h"
#include "StreamHelpers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace dicora::test;

// A sound CT image: dciodvfy reports no error in it.
const char* const kCt = R"((0002,0001) OB 00\01
(0002,0002) UI =CTImageStorage
(0002,0003) UI [1.2.826.0.1.3680043.9.7777.55.1]
(0002,0010) UI =LittleEndianExplicit
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7777.55.1]
(0008,0020) DA [20240101]
(0008,0030) TM [120000]
(0008,0050) SH [A1]
(0008,0060) CS [CT]
(0008,0070) LO [Maker]
(0008,0090) PN [Ref^Doc]
(0010,0010) PN [Doe^John]
(0010,0020) LO [P1]
(0010,0030) DA [19700101]
(0010,0040) CS [M]
(0018,0015) CS [CHEST]
(0018,0050) DS [1]
(0018,0060) DS [120]
(0018,5100) CS [HFS]
(0020,000d) UI [1.2.826.0.1.3680043.9.7777.55.2]
(0020,000e) UI [1.2.826.0.1.3680043.9.7777.55.3]
(0020,0010) SH [S1]
(0020,0011) IS [1]
(0020,0012) IS [1]
(0020,0013) IS [1]
(0020,0020) CS []
(0020,0032) DS [0\0\0]
(0020,0037) DS [1\0\0\0\1\0]
(0020,0052) UI [1.2.826.0.1.3680043.9.7777.55.4]
(0020,1040) LO []
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0030) DS [0.5\0.5]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1052) DS [0]
(0028,1053) DS [1]
(7fe0,0010) OW 0000\0000\0000\0000
)";

// One edit of the sound dump. withFault leaves out the lines whose tag is in drop, then appends
// add, so a changed value takes both: "type 1 empty" drops (0008,0060) and adds it back as
// "(0008,0060) CS []". A row with an empty drop just adds an element, and one with an empty add
// just removes one.
struct Probe {
    const char* name;
    // Compared with the start of each dump line, so a tag must be spelled exactly as in kCt,
    // brackets and lower-case hex digits included: "(0020,000d)", not "(0020,000D)".
    std::vector<std::string> drop;  // lines of the sound object left out, by their tag
    // Each added line ends in its own newline. It lands after the Pixel Data line, out of tag
    // order, which is harmless because dcmtk keeps a data set sorted by tag when it inserts
    // elements.
    std::string add;                // lines put in
    // Not necessarily the tag that was edited: the last row adds (0012,0062) with YES and expects
    // the finding at (0012,0063), the element that this flag makes necessary.
    uint32_t tag;                   // what the toolkit must report
    DK_STATUS status;
};

// One fault each. The rows read as a table; the formatter would spread each over five lines.
// clang-format off
const std::vector<Probe>& ctProbes() {
    // These are ordinary string literals, so a backslash between values is doubled here while kCt,
    // a raw string, has it once. The length rows sit just past a limit of their VR: 70 characters
    // for an LO of at most 64, 20 for a CS of at most 16, 26 for an SH of at most 16, and a UID of
    // 32 + 41 = 73 characters where 64 are allowed.
    static const std::vector<Probe> all = {
        {"type 1 missing", {"(0020,000d)"}, "", 0x0020000Du, DK_REQUIRED_VALUE_MISSING},
        {"type 1 empty", {"(0008,0060)"}, "(0008,0060) CS []\n", 0x00080060u, DK_VALUE_MAY_NOT_BE_NULL},
        {"type 2 missing", {"(0010,0010)"}, "", 0x00100010u, DK_REQUIRED_VALUE_MISSING},
        {"type 2C missing", {"(0018,5100)"}, "", 0x00185100u, DK_REQUIRED_VALUE_MISSING},
        {"type 1 of the CT module missing", {"(0028,1052)"}, "", 0x00281052u, DK_REQUIRED_VALUE_MISSING},
        {"not an enumerated value", {"(0010,0040)"}, "(0010,0040) CS [X]\n", 0x00100040u,
         DK_NOT_ONE_OF_ENUMERATED_VALUES},
        {"Image Type value 1 not enumerated", {"(0008,0008)"}, "(0008,0008) CS [FIRST\\PRIMARY\\AXIAL]\n",
         0x00080008u, DK_NOT_ONE_OF_ENUMERATED_VALUES},
        {"too few values", {"(0020,0032)"}, "(0020,0032) DS [0\\0]\n", 0x00200032u, DK_TOO_FEW_VALUES},
        {"too many values", {"(0028,0030)"}, "(0028,0030) DS [0.5\\0.5\\0.5]\n", 0x00280030u, DK_TOO_MANY_VALUES},
        {"dashed date", {"(0008,0020)"}, "(0008,0020) DA [2024-01-01]\n", 0x00080020u, DK_INVALID_VALUE_FOR_VR},
        {"26-character SH", {"(0008,0050)"}, "(0008,0050) SH [ABCDEFGHIJKLMNOPQRSTUVWXYZ]\n", 0x00080050u,
         DK_INVALID_VALUE_FOR_VR},
        {"DS with a comma", {"(0018,0050)"}, "(0018,0050) DS [1,5]\n", 0x00180050u, DK_INVALID_CHARS_IN_VALUE},
        {"IS with a fraction", {"(0020,0013)"}, "(0020,0013) IS [1.5]\n", 0x00200013u, DK_INVALID_CHARS_IN_VALUE},
        {"UID with letters", {"(0020,0052)"}, "(0020,0052) UI [1.2.abc]\n", 0x00200052u, DK_INVALID_CHARS_IN_VALUE},
        {"CS in lower case", {"(0018,5100)"}, "(0018,5100) CS [hfs]\n", 0x00185100u, DK_INVALID_CHARS_IN_VALUE},
        {"AS of three characters", {}, "(0010,1010) AS [45Y]\n", 0x00101010u, DK_INVALID_VALUE_FOR_VR},
        {"UID of 73 characters", {"(0020,000e)"},
         "(0020,000e) UI [1.2.826.0.1.3680043.9.7777.55.3.12345678901234567890123456789012345678901]\n", 0x0020000Eu,
         DK_INVALID_VALUE_FOR_VR},
        {"LO of 70 characters", {"(0008,0070)"}, "(0008,0070) LO [" + std::string(70, 'M') + "]\n", 0x00080070u,
         DK_INVALID_VALUE_FOR_VR},
        {"CS of 20 characters", {"(0018,0015)"}, "(0018,0015) CS [CHESTCHESTCHESTCHEST]\n", 0x00180015u,
         DK_INVALID_VALUE_FOR_VR},
        {"PN with five carets", {"(0008,0090)"}, "(0008,0090) PN [A^B^C^D^E^F]\n", 0x00080090u,
         DK_INVALID_VALUE_FOR_VR},
        {"DA of a year alone", {"(0010,0030)"}, "(0010,0030) DA [1970]\n", 0x00100030u, DK_INVALID_VALUE_FOR_VR},
        {"de-identified without a method", {}, "(0012,0062) CS [YES]\n", 0x00120063u, DK_REQUIRED_VALUE_MISSING},
    };
    return all;
}
// clang-format on

// The functional-group macros by the keyword dciodvfy names them with.
const std::map<std::string, uint32_t>& macroTags() {
    // Used in both directions: the missing-macro test looks up a keyword cut from dciodvfy's
    // output, so the spelling must match that output, and the tests also search the values to ask
    // whether a reported tag is a macro at all. A macro left out here would be dropped from both
    // sides of that comparison without a failure.
    static const std::map<std::string, uint32_t> all = {
        {"PixelMeasuresSequence", 0x00289110u},        {"FrameContentSequence", 0x00209111u},
        {"PlanePositionSequence", 0x00209113u},        {"PlaneOrientationSequence", 0x00209116u},
        {"FrameAnatomySequence", 0x00209071u},         {"IrradiationEventIdentificationSequence", 0x00189477u},
        {"CTImageFrameTypeSequence", 0x00189329u},     {"CTAcquisitionTypeSequence", 0x00189301u},
        {"CTAcquisitionDetailsSequence", 0x00189304u}, {"CTTableDynamicsSequence", 0x00189308u},
        {"CTPositionSequence", 0x00189326u},           {"CTGeometrySequence", 0x00189312u},
        {"CTReconstructionSequence", 0x00189314u},     {"CTExposureSequence", 0x00189321u},
        {"CTXRayDetailsSequence", 0x00189325u},        {"PixelValueTransformationSequence", 0x00289145u},
    };
    return all;
}

// A 4-frame enhanced CT whose functional groups hold Pixel Measures (shared) and Frame Content
// (per frame) only; one frame may lack its Frame Content, one may hold Pixel Measures too.
struct Groups {
    // Frame numbers counted from 1, as in the loop of enhancedCt. The default 0 matches no frame,
    // so by default every frame has its Frame Content and none has its own Pixel Measures.
    int withoutContent = 0, withMeasures = 0;
    // Changes the text of (0028,0008) alone. Four per-frame items and the pixels of four frames
    // are written whatever it says, which is how "2" produces a mismatch.
    const char* frames = "4";  // Number of Frames
    // A UID name from dcmtk's dictionary, without the "=" that the dump puts before it. It goes
    // into both (0002,0002) and (0008,0016), so the meta header and the data set agree.
    std::string sopClass = "EnhancedCTImageStorage";
    // shared goes into the single shared item after its Pixel Measures, frame into each of the
    // four per-frame items. Both are pasted directly before an item delimiter line, so the text
    // must end in a newline and close every sequence it opens.
    std::string shared, frame;  // more macros, each in dump2dcm's item form
};

// Builds the dump as text, with sequences and items of undefined length, so that macros can be put
// in or left out without working out any lengths. The order is fixed: top-level elements, the
// shared groups (5200,9229), the per-frame groups (5200,9230), then the pixels.
std::string enhancedCt(const Groups& g = {}) {
    int withoutContent = g.withoutContent, withMeasures = g.withMeasures;
    std::string text = R"((0002,0001) OB 00\01
(0002,0002) UI =)" + g.sopClass +
                       R"(
(0002,0003) UI [1.2.826.0.1.3680043.9.7777.55.11]
(0002,0010) UI =LittleEndianExplicit
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL\NONE]
(0008,0016) UI =)" + g.sopClass +
                       R"(
(0008,0018) UI [1.2.826.0.1.3680043.9.7777.55.11]
(0008,0020) DA [20240101]
(0008,0023) DA [20240101]
(0008,002a) DT [20240101120000]
(0008,0030) TM [120000]
(0008,0033) TM [120000]
(0008,0050) SH [A1]
(0008,0060) CS [CT]
(0008,0070) LO [Maker]
(0008,0090) PN [Ref^Doc]
(0008,1090) LO [Model]
(0010,0010) PN [Doe^John]
(0010,0020) LO [P1]
(0010,0030) DA [19700101]
(0010,0040) CS [M]
(0018,1000) LO [SN1]
(0018,1020) LO [V1]
(0020,000d) UI [1.2.826.0.1.3680043.9.7777.55.12]
(0020,000e) UI [1.2.826.0.1.3680043.9.7777.55.13]
(0020,0010) SH [S1]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0020,0052) UI [1.2.826.0.1.3680043.9.7777.55.14]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [)" + std::string(g.frames) + R"(]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,0301) CS [NO]
(0028,2110) CS [00]
(5200,9229) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0028,9110) SQ (Sequence with undefined length)
      (fffe,e000) na (Item with undefined length)
        (0018,0050) DS [1]
        (0028,0030) DS [0.5\0.5]
      (fffe,e00d) na (ItemDelimitationItem)
    (fffe,e0dd) na (SequenceDelimitationItem)
)" + g.shared + R"(  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(5200,9230) SQ (Sequence with undefined length)
)";
    // Counting from 1 makes the loop variable, the item's position in the sequence and the number
    // in Groups the same thing: withoutContent = 3 strips the third item, which
    // FunctionalGroupsOutOfPlace then expects as item 3.
    for (int frame = 1; frame <= 4; ++frame) {
        text += "  (fffe,e000) na (Item with undefined length)\n";
        // A frame that is skipped here still gets its item, just without Frame Content, so the
        // number of per-frame items stays four.
        if (frame != withoutContent)
            text +=
                "    (0020,9111) SQ (Sequence with undefined length)\n"
                "      (fffe,e000) na (Item with undefined length)\n"
                "        (0020,9157) UL " +
                std::to_string(frame) +
                "\n"
                "      (fffe,e00d) na (ItemDelimitationItem)\n"
                "    (fffe,e0dd) na (SequenceDelimitationItem)\n";
        // The shared item already holds Pixel Measures, so writing them in a frame as well puts
        // the same macro in both places, which is the fault wanted.
        if (frame == withMeasures)
            text +=
                "    (0028,9110) SQ (Sequence with undefined length)\n"
                "      (fffe,e000) na (Item with undefined length)\n"
                "        (0018,0050) DS [1]\n"
                "        (0028,0030) DS [0.5\\0.5]\n"
                "      (fffe,e00d) na (ItemDelimitationItem)\n"
                "    (fffe,e0dd) na (SequenceDelimitationItem)\n";
        text += g.frame + "  (fffe,e00d) na (ItemDelimitationItem)\n";
    }
    // Four frames of 2 x 2 pixels at 16 bits are 16 words. The string starts with one and the loop
    // adds the other 15, each behind a backslash.
    std::string pixels = "0000";
    for (int i = 1; i < 4 * 4; ++i) pixels += "\\0000";
    return text + "(fffe,e0dd) na (SequenceDelimitationItem)\n(7fe0,0010) OW " + pixels + "\n";
}

// Works on whole lines and leaves the others as they are, so the result differs from the sound
// dump by the probe's edit alone. getline takes the newline off, hence the one put back on each
// line that is kept.
std::string withFault(const std::string& sound, const Probe& probe) {
    std::istringstream in(sound);
    std::string out, line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests whether the line starts with the tag and does not search
        // further. A tag quoted inside a value, or an indented line within a sequence, is
        // therefore not matched.
        bool dropped = std::any_of(probe.drop.begin(), probe.drop.end(),
                                   [&](const std::string& tag) { return line.rfind(tag, 0) == 0; });
        if (!dropped) out += line + "\n";
    }
    return out + probe.add;
}

// Carries a dump through both validators: make turns it into a file, peerErrors gives dciodvfy's
// view of that file, and findings or findingsIn give the toolkit's. The messages opened on the way
// stay alive until TearDown, so a test can still walk their items after validation.
class ProbeSet : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // GTEST_SKIP returns from SetUp at once, so the toolkit is not started and the test body
        // does not run. TearDown is still called; opened_ is empty then. dump2dcm is required for
        // every test here, while dciodvfy is optional and asked for through have().
        if (!korvia::test::HaveTool("dump2dcm")) GTEST_SKIP() << "dcmtk's dump2dcm is not installed";
        // Has to be set before start(), as the Streams fixture does too.
        g_standardSyntaxes = true;
        start();
        // findings opens its files under this application, so the registration has to succeed
        // before any test body runs. The ASSERT ends the set-up as a fatal failure, which keeps
        // the body from running with app_ still at -1.
        ASSERT_EQ(DK_Register_Application(&app_, "PROBE_SET"), DK_NORMAL_COMPLETION);
    }
    void TearDown() override {
        // Frees the messages while the toolkit is still up; the base class's TearDown comes after.
        for (int& id : opened_) DK_Free_Message(&id);
        ToolkitTest::TearDown();
    }
    // The name becomes both the .txt and the .dcm file in the test's directory, so two objects of
    // one test need different names; the callers number them. The checks are EXPECTs because
    // gtest's ASSERT macros cannot be used in a function that returns a value, so the path is
    // returned even when the conversion failed.
    std::string make(const std::string& dump, const std::string& name) {
        std::string txt = (dir() / (name + ".txt")).string(), dcm = (dir() / (name + ".dcm")).string(), out;
        writeFile(txt, dump);
        EXPECT_EQ(korvia::test::RunTool("dump2dcm -q " + txt + " " + dcm, &out), 0) << name << ": " << out;
        return dcm;
    }
    // dciodvfy's errors, or nothing when it is not installed.
    static std::vector<std::string> peerErrors(const std::string& path) {
        // Keeps the lines that start with "Error - " and passes over warnings and the dump of
        // modules. The tool's exit status is not looked at. As an empty list can mean a sound
        // object or an absent tool, the tests ask have() before they draw anything from it.
        std::vector<std::string> errors;
        std::string out;
        korvia::test::RunTool("dciodvfy " + path, &out);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Error - ", 0) == 0) errors.push_back(line);
        return errors;
    }
    // The toolkit's findings (tag, status) at level 1 for the file as a stored object.
    std::vector<std::pair<uint32_t, DK_STATUS>> findings(const std::string& path) {
        // The file is read whole into a Feed, and feedFile hands it over as a single block. The
        // Feed is a local that owns the bytes, so it has to outlive DK_Open_File, which calls back
        // into it.
        std::ifstream in(path, std::ios::binary);
        Feed feed{Bytes(std::istreambuf_iterator<char>(in), {})};
        int id = -1;
        EXPECT_EQ(DK_Create_Empty_File(&id, path.c_str()), DK_NORMAL_COMPLETION);
        // Recorded before the file is opened, so TearDown frees the message even if a later step
        // fails. findingsIn and the tests also rely on the newest message being opened_.back().
        opened_.push_back(id);
        EXPECT_EQ(DK_Open_File(app_, id, &feed, feedFile), DK_NORMAL_COMPLETION) << path;
        // A UID has at most 64 characters, so 68 bytes leave room for it and its terminating NUL.
        char sopClass[68] = {}, service[68] = {};
        EXPECT_EQ(DK_Get_Value_To_String(id, 0x00080016u, sizeof sopClass, sopClass), DK_NORMAL_COMPLETION);
        // The service is looked up from the object's own SOP Class, which lets the same helper
        // validate a CT image, an enhanced CT and a segmentation.
        EXPECT_EQ(DK_Get_Dicora_Service(sopClass, service, sizeof service), DK_NORMAL_COMPLETION) << sopClass;
        EXPECT_EQ(DK_File_To_Message(id), DK_NORMAL_COMPLETION);
        // Validation needs to know which service and command the message belongs to. A file
        // carries neither, so they are set once it has become a message.
        EXPECT_EQ(DK_Set_Service_Command(id, service, 0x0001), DK_NORMAL_COMPLETION) << service;
        std::vector<std::pair<uint32_t, DK_STATUS>> out;
        DK_Validation_Error* e = nullptr;
        // The error pointer is read after DK_DOES_NOT_VALIDATE and no other status. In every other
        // case the list comes back empty.
        if (DK_Validate_Message(id, &e, 1) != DK_DOES_NOT_VALIDATE) return out;
        // DK_Validate_Message already delivers the first error in e, so it is stored before the
        // next one is asked for. A while loop that began with DK_Get_Next_Validate_Error would
        // lose it.
        do out.emplace_back(e->tag, e->status);
        while (DK_Get_Next_Validate_Error(id, &e) == DK_NORMAL_COMPLETION);
        return out;
    }
    struct Finding {
        int object;
        uint32_t tag;
        DK_STATUS status;
        // Compares all three members, so std::find with a Finding demands the right object as well
        // as the right tag and status.
        bool operator==(const Finding&) const = default;
    };
    // The same with the object that holds each finding.
    std::vector<Finding> findingsIn(const std::string& path) {
        // Called for its effect: it opens the file, pushes the message onto opened_ and sets its
        // service. Its list is dropped because it lacks the objects, and the message is validated
        // a second time below to get them.
        findings(path);
        std::vector<Finding> out;
        int id = opened_.back();
        DK_Validation_Error* e = nullptr;
        if (DK_Validate_Message(id, &e, 1) != DK_DOES_NOT_VALIDATE) return out;
        do out.push_back({e->object_id, e->tag, e->status});
        while (DK_Get_Next_Validate_Error(id, &e) == DK_NORMAL_COMPLETION);
        return out;
    }
    static bool have() { return korvia::test::HaveTool("dciodvfy"); }
    int app_ = -1;
    std::vector<int> opened_;
};

// Gives "" for no findings, so comparing with "" both checks that an object is sound and prints
// what was found if it is not. Tags come out in hex without leading zeros: 0x00080060 prints as
// 80060. The switch back to decimal is for the status that follows.
std::string listed(const std::vector<std::pair<uint32_t, DK_STATUS>>& found) {
    std::ostringstream out;
    for (auto& [tag, status] : found) out << std::hex << tag << std::dec << ":" << status << " ";
    return out.str();
}

TEST_F(ProbeSet, EachFaultOfAStoredImageIsFound) {
    std::string sound = make(kCt, "sound");
    if (have()) {
        EXPECT_EQ(peerErrors(sound), std::vector<std::string>{});
    }
    // The base object has to be clean for the toolkit too. Otherwise a probe could pass on a
    // finding that was there before its edit.
    EXPECT_EQ(listed(findings(sound)), "");
    int n = 0;
    for (const Probe& probe : ctProbes()) {
        SCOPED_TRACE(probe.name);
        std::string path = make(withFault(kCt, probe), "probe" + std::to_string(++n));
        if (have()) {
            // Just asks that dciodvfy reports some error. Its wording is not compared with the
            // probe; the exact tag and status are demanded of the toolkit below.
            EXPECT_FALSE(peerErrors(path).empty()) << "dciodvfy finds no fault";
        }
        auto found = findings(path);
        // Looks for the expected pair among all findings. Further findings are tolerated, since
        // one edit may break more than one rule.
        EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(probe.tag, probe.status)), found.end())
            << listed(found);
    }
}

// De-identified objects that name their method by text, by code or both: no fault.
TEST_F(ProbeSet, DeidentifiedObjectsThatNameTheirMethod) {
    const std::string code =
        "(0012,0064) SQ (Sequence with undefined length)\n"
        "  (fffe,e000) na (Item with undefined length)\n"
        "    (0008,0100) SH [113100]\n"
        "    (0008,0102) SH [DCM]\n"
        "    (0008,0104) LO [Basic Application Confidentiality Profile]\n"
        "  (fffe,e00d) na (ItemDelimitationItem)\n"
        "(fffe,e0dd) na (SequenceDelimitationItem)\n";
    const std::string text = "(0012,0063) LO [Basic Profile]\n";
    // The flag that makes a method necessary. Alone it is the last row of ctProbes, a fault; each
    // of the three combinations below adds what was missing there, so the same kCt must come out
    // clean.
    const std::string removed = "(0012,0062) CS [YES]\n";
    int n = 0;
    // The lines are appended to kCt, which ends in a newline, so the first of them starts at
    // column 0 as dump2dcm's format wants.
    for (const std::string& lines : {removed + text, removed + code, removed + text + code}) {
        SCOPED_TRACE(lines);
        std::string path = make(kCt + lines, "named" + std::to_string(++n));
        if (have()) {
            EXPECT_EQ(peerErrors(path), std::vector<std::string>{});
        }
        EXPECT_EQ(listed(findings(path)), "");
    }
}

// Every functional-group macro that dciodvfy misses in an enhanced CT is missing for the toolkit too.
TEST_F(ProbeSet, MissingFunctionalGroupMacrosOfAnEnhancedCt) {
    std::string path = make(enhancedCt(), "enhanced");
    auto found = findings(path);
    std::vector<uint32_t> missing;
    // Keeps a finding if it says "missing" and its tag is one of the macros. Other gaps of this
    // small object are not the subject here.
    for (auto& [tag, status] : found)
        if (status == DK_REQUIRED_VALUE_MISSING &&
            macroTags().end() !=
                std::find_if(macroTags().begin(), macroTags().end(), [&](auto& m) { return m.second == tag; }))
            missing.push_back(tag);
    // Used when dciodvfy is absent: the 16 tags of macroTags less Pixel Measures and Frame
    // Content, the two macros that the default enhancedCt does hold.
    std::vector<uint32_t> expected = {0x00209113u, 0x00209116u, 0x00209071u, 0x00189477u, 0x00189329u,
                                      0x00289145u, 0x00189301u, 0x00189304u, 0x00189308u, 0x00189326u,
                                      0x00189312u, 0x00189314u, 0x00189321u, 0x00189325u};
    if (have()) {
        expected.clear();
        // Ends with the opening "<", so the keyword starts right at prefix.size() and runs to the
        // next ">": from "...Element=<CTExposureSequence>" the code cuts "CTExposureSequence",
        // which macroTags maps to 0x00189321.
        const std::string prefix = "Error - Missing attribute Type 1 Required Element=<";
        for (const std::string& line : peerErrors(path)) {
            if (line.rfind(prefix, 0) != 0) continue;
            std::string keyword = line.substr(prefix.size(), line.find('>') - prefix.size());
            auto macro = macroTags().find(keyword);
            if (macro != macroTags().end()) expected.push_back(macro->second);
        }
        // If no line had matched the prefix and a known keyword, the list would be empty. This
        // tells such a change in the tool's wording apart from a real difference between the
        // validators.
        EXPECT_FALSE(expected.empty());
    }
    // A macro can be reported more than once, and the two validators need not use the same order.
    // Sorting and removing duplicates on both sides makes the vector comparison a comparison of
    // sets.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    EXPECT_EQ(missing, expected) << listed(found);
    // DK_VALUE_NOT_ALLOWED is what a macro held both shared and in a frame gets. Here each macro
    // stands in one place, so the status must not turn up for any tag.
    for (auto& [tag, status] : found) EXPECT_NE(status, DK_VALUE_NOT_ALLOWED) << std::hex << tag;
}

TEST_F(ProbeSet, FunctionalGroupsOutOfPlace) {
    struct Case {
        const char* name;
        std::string dump;
        // A part of the message that dciodvfy prints for this fault; one error line that contains
        // it is enough.
        const char* peerSays;
        uint32_t tag;
        DK_STATUS status;
        int item;  // the object holding the finding: 0 shared, n per-frame item n, -1 the image
    } cases[] = {
        {"a frame without its Frame Content", enhancedCt({.withoutContent = 3}), "FrameContentSequence", 0x00209111u,
         DK_REQUIRED_VALUE_MISSING, 3},
        {"two frames, four per-frame items", enhancedCt({.frames = "2"}), "does not match NumberOfFrames",
         0x52009230u, DK_TOO_MANY_VALUES, -1},
        {"Pixel Measures shared and in a frame", enhancedCt({.withMeasures = 1}),
         "already used in SharedFunctionalGroupsSequence", 0x00289110u, DK_VALUE_NOT_ALLOWED, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = make(c.dump, "groups" + std::to_string(++n));
        if (have()) {
            auto errors = peerErrors(path);
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                    [&](const std::string& e) { return e.find(c.peerSays) != std::string::npos; }));
        }
        auto found = findingsIn(path);
        // Starts as the image itself, which is already the answer for item -1. For the other cases
        // the calls below replace it with the id of an item.
        int holder = opened_.back();
        uint32_t sequence = c.item == 0 ? 0x52009229u : 0x52009230u;
        if (c.item >= 0) {
            // The first value of the sequence is the shared item for case 0, or per-frame item 1.
            ASSERT_EQ(DK_Get_Value_To_Int(opened_.back(), sequence, &holder), DK_NORMAL_COMPLETION);
        }
        // Moves on c.item - 1 times: two steps for item 3, none for item 1 or the shared item.
        // Each step overwrites holder with the next item's id.
        for (int i = 1; i < c.item; ++i)
            ASSERT_EQ(DK_Get_Next_Value_To_Int(opened_.back(), sequence, &holder), DK_NORMAL_COMPLETION);
        EXPECT_NE(std::find(found.begin(), found.end(), Finding{holder, c.tag, c.status}), found.end());
        // The tag must be reported a single time. With Frame Content missing from item 3, a second
        // finding would blame one of the three items that have it.
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const Finding& f) { return f.tag == c.tag; }), 1);
    }
}

// A segmentation's groups take none of the CT macros, and the MR ones cannot be told.
TEST_F(ProbeSet, SegmentationWithItsGroupsInPlace) {
    Groups g;
    g.sopClass = "SegmentationStorage";
    // Plane Orientation is given once for all frames, and Plane Position below in each frame. With
    // the Pixel Measures that enhancedCt writes, the object then has its three geometry macros.
    g.shared =
        "    (0020,9116) SQ (Sequence with undefined length)\n"
        "      (fffe,e000) na (Item with undefined length)\n"
        "        (0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
        "      (fffe,e00d) na (ItemDelimitationItem)\n"
        "    (fffe,e0dd) na (SequenceDelimitationItem)\n";
    g.frame =
        "    (0020,9113) SQ (Sequence with undefined length)\n"
        "      (fffe,e000) na (Item with undefined length)\n"
        "        (0020,0032) DS [0\\0\\0]\n"
        "      (fffe,e00d) na (ItemDelimitationItem)\n"
        "    (fffe,e0dd) na (SequenceDelimitationItem)\n";
    for (auto& [object, tag, status] : findingsIn(make(enhancedCt(g), "segmentation"))) {
        (void)object;
        // Neither the two group sequences nor any macro may be reported. Findings at other tags
        // are let through: the object is still the CT dump under another SOP Class, so it is not
        // complete as a segmentation.
        EXPECT_FALSE(tag >> 16 == 0x5200 ||
                     std::any_of(macroTags().begin(), macroTags().end(), [&](auto& m) { return m.second == tag; }))
            << std::hex << tag << std::dec << " " << status;
    }
    // the plane macros it must carry are still asked for
    g.shared.clear();
    // Emptying shared removed Plane Orientation, while g.frame still holds Plane Position. So
    // 0x00209116 is the one looked for, and it is expected once.
    auto found = findingsIn(make(enhancedCt(g), "segmentation2"));
    EXPECT_EQ(
        std::count_if(found.begin(), found.end(),
                      [](const Finding& f) { return f.tag == 0x00209116u && f.status == DK_REQUIRED_VALUE_MISSING; }),
        1);
}

// A segmentation derived from images takes their planes: no plane macros are asked of it.
TEST_F(ProbeSet, DerivedSegmentationWithoutPlanes) {
    Groups g;
    g.sopClass = "SegmentationStorage";
    // A Derivation Image macro takes the place of the plane macros. Neither Plane Position nor
    // Plane Orientation is in this object at all.
    g.shared = "    (0008,9124) SQ (Sequence with undefined length)\n"
               "      (fffe,e000) na (Item with undefined length)\n"
               "        (0008,2111) ST [Segmented]\n"
               "      (fffe,e00d) na (ItemDelimitationItem)\n"
               "    (fffe,e0dd) na (SequenceDelimitationItem)\n";
    for (auto& [object, tag, status] : findingsIn(make(enhancedCt(g), "derived"))) {
        (void)object;
        EXPECT_TRUE(tag != 0x00209113u && tag != 0x00209116u) << std::hex << tag << std::dec << " " << status;
    }
    // the same without its derivation lacks both
    g.shared.clear();
    auto found = findingsIn(make(enhancedCt(g), "underived"));
    for (uint32_t plane : {0x00209113u, 0x00209116u}) {
        // One finding per macro for the whole object, although there are four frames that lack it.
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const Finding& f) { return f.tag == plane && f.status == DK_REQUIRED_VALUE_MISSING; }),
                  1)
            << std::hex << plane;
    }
}

}  // namespace
