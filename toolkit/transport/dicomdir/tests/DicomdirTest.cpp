// DICOMDIRs: the entity model built and changed by hand, sorting, writing with record offsets,
// reading back, and dcmtk as the peer on both sides.
#include "Message.h"
#include "StreamHelpers.h"
#include "korvia/test/Tools.h"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace dicora::test;

// Explicit VR Little Endian. The byte searches and the hand-made directories below rely on its
// layout: tag, two VR letters, then the length.
const char* kExplicitLE = "1.2.840.10008.1.2.1";

using korvia::test::Le32;
using korvia::test::RunTool;

// Fixture for directories built through the API or read from bytes. Record IDs and entity IDs are
// separate numbers: records are added to an entity, and an entity hangs below a record. The
// helpers check their own statuses with EXPECT, so a failing helper is reported and the test goes
// on; read() hands its status back instead.
class Dicomdir : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // Set before start(), so that the value is in place when the toolkit comes up.
        dicora::test::g_standardSyntaxes = true;
        start();
        ASSERT_EQ(DK_Register_Application(&app_, "DIR_TEST"), DK_NORMAL_COMPLETION);
    }
    // Makes a directory with its file meta information and file-set attributes but no records. The
    // caller owns the ID and releases it with DK_Free_File.
    int newDir() {
        int id = -1;
        EXPECT_EQ(DK_Create_File(&id, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        DK_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.1.3.10");
        DK_Set_Value_From_String(id, 0x00020003, "1.2.3.99");
        DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
        const unsigned char version[2] = {0, 1};
        DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
        DK_Set_Value_From_String(id, 0x00041130, "TESTSET");
        DK_Set_Value_From_Int(id, 0x00041212, 0);
        return id;
    }
    // Adds a record to an existing entity and fills in its type. With another `expected` status
    // the ID is still used: a hierarchy complaint such as DK_INVALID_LOWER_DIR_RECORD comes after
    // the record has been added.
    int record(int dir, int entity, const char* type, uint32_t keyTag = 0, const char* key = nullptr,
               DK_STATUS expected = DK_NORMAL_COMPLETION) {
        std::string name = std::string("DIR_REC_") + type;
        int id = -1;
        EXPECT_EQ(DK_Dir_Add_Record(dir, entity, name.c_str(), &id), expected) << type;
        setType(id, type, keyTag, key);
        return id;
    }
    // Gives a record the in-use flag and type of its own, plus one optional key. A key tag of 0
    // means no key at all.
    void setType(int id, const char* type, uint32_t keyTag, const char* key) {
        DK_Set_Value_From_Int(id, 0x00041410, 0xFFFF);
        DK_Set_Value_From_String(id, 0x00041430, type);
        if (keyTag) {
            // The attribute is added before its value, so a null key leaves it present but empty,
            // which the sort test uses as a case of its own.
            DK_Add_Standard_Attribute(id, keyTag);
            if (key) DK_Set_Value_From_String(id, keyTag, key);
        }
    }
    // Creates the entity below the record `parent`. An entity is made together with its first
    // record, so the entity ID is returned and the record ID comes back through `first`; further
    // records go in with record().
    int entity(int dir, int parent, const char* type, int* first, uint32_t keyTag = 0, const char* key = nullptr) {
        std::string name = std::string("DIR_REC_") + type;
        int e = -1;
        EXPECT_EQ(DK_Dir_Add_Entity(dir, parent, name.c_str(), &e, first), DK_NORMAL_COMPLETION) << type;
        setType(*first, type, keyTag, key);
        return e;
    }
    // Returns the ID of the top entity, which exists even while the directory holds no records.
    int root(int dir) {
        int e = -1, first = -1, last = -1;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_Root_Entity(dir, &e, &first, &name, &last), DK_NORMAL_COMPLETION);
        return e;
    }
    // The records of an entity in chain order, with their names.
    std::vector<std::pair<int, std::string>> walk(int dir, int e) {
        std::vector<std::pair<int, std::string>> out;
        int id = 0, last = 0;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_First_Record(dir, e, &id, &name, &last), DK_NORMAL_COMPLETION);
        // An ID of 0 means the entity is empty. Otherwise `last` ends the loop, since it is set
        // together with the final record and no further call is needed.
        while (id != 0) {
            out.emplace_back(id, name ? name : "");
            if (last) break;
            EXPECT_EQ(DK_Dir_Next_Record(dir, e, &id, &name, &last), DK_NORMAL_COMPLETION);
        }
        return out;
    }
    // Steps down one level: returns the entity below a record, and its first record through
    // `first`. Callers take a value above 0 as proof that the lower entity exists.
    int lower(int dir, int recordId, int* first) {
        int e = -1, last = 0;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_Next_Entity(dir, recordId, &e, first, &name, &last), DK_NORMAL_COMPLETION);
        return e;
    }
    // Writes the whole file into memory through the collecting callback, so that tests can compare
    // bytes or look into offsets.
    Bytes write(int id) {
        Collected c;
        EXPECT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
        return c.bytes;
    }
    // Opens a file from memory into an ID made beforehand. The status is returned unchecked
    // because several tests expect the open to fail; the caller frees the ID in either case.
    DK_STATUS read(int id, const Bytes& bytes) {
        Feed f{bytes};
        return DK_Open_File(app_, id, &f, feedFile);
    }
    int app_ = -1;
};

// Checks the values reported for an empty model, then which hierarchy errors still add their
// record and which do not.
TEST_F(Dicomdir, NewModelIsEmptyAndHierarchyIsCheckedAfterAdding) {
    int dir = newDir();
    int e = -1, first = -1, last = -1, count = -1;
    // Starts as a non-null pointer, so the null seen below must have been written by the call. The
    // other outputs start at -1 for the same reason.
    char* name = reinterpret_cast<char*>(1);
    ASSERT_EQ(DK_Dir_Root_Entity(dir, &e, &first, &name, &last), DK_NORMAL_COMPLETION);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DK_Dir_Entity_Count(dir, e, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 0);

    // A STUDY directly under the root is reported as misplaced, yet it is added: the walk finds
    // exactly this record.
    int study = record(dir, e, "STUDY", 0, nullptr, DK_INVALID_LOWER_DIR_RECORD);
    EXPECT_EQ(walk(dir, e).size(), 1u);
    EXPECT_EQ(walk(dir, e)[0].first, study);
    int patient = record(dir, e, "PATIENT");
    int sFirst = -1;
    entity(dir, patient, "STUDY", &sFirst);
    int again = -1, again2 = -1;
    // A record has at most one lower entity. The second add is refused and sets the entity ID to
    // 0, overwriting the -1 it started with.
    EXPECT_EQ(DK_Dir_Add_Entity(dir, patient, "DIR_REC_STUDY", &again, &again2), DK_ENTITY_ALREADY_EXISTS);
    EXPECT_EQ(again, 0);
    int imgFirst = -1;
    // IMAGE below STUDY skips the SERIES level. As at the root, the status complains but the
    // entity and its first record are made, and imgFirst is used as a parent next.
    EXPECT_EQ(DK_Dir_Add_Entity(dir, sFirst, "DIR_REC_IMAGE", &again, &imgFirst), DK_INVALID_LOWER_DIR_RECORD);
    int bad = -1;
    EXPECT_EQ(DK_Dir_Add_Entity(dir, imgFirst, "DIR_REC_IMAGE", &again, &bad), DK_INVALID_DIR_RECORD_TYPE);
    EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
    // The misplaced study, the patient, its study, and the two image records whose adds returned
    // an error status. The refused duplicate entity added nothing.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(DK_Dir_Item_Count(dir, patient, &count), DK_NORMAL_COMPLETION);
    // The count takes in the record itself: the patient, its study and the two images below that.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(DK_Dir_Entity_Count(dir, 99999, &count), DK_INVALID_ENTITY_ID);
    // The patient's ID belongs to a live object, but of another kind than a DICOMDIR, so it is
    // refused like an unknown one.
    EXPECT_EQ(DK_Dir_Root_Count(patient, &count), DK_INVALID_DICOMDIR_ID);
    DK_Free_File(&dir);
}

// An entity cannot stay behind without records. Its ID becomes invalid, the parent's link is
// cleared, and the record leaves the directory record sequence.
TEST_F(Dicomdir, DeletingTheOnlyRecordOfAnEntityRemovesTheEntity) {
    int dir = newDir();
    int patient = record(dir, root(dir), "PATIENT");
    int first = -1;
    int e = entity(dir, patient, "STUDY", &first);
    ASSERT_EQ(DK_Dir_Delete_Record(dir, first), DK_NORMAL_COMPLETION);
    // Starts at 1, so the 0 found below comes from the record and not from the initial value.
    unsigned int link = 1;
    EXPECT_EQ(DK_Get_Value_To_UInt(patient, 0x00041420, &link), DK_NORMAL_COMPLETION);
    EXPECT_EQ(link, 0u);
    int count = -1;
    EXPECT_EQ(DK_Dir_Entity_Count(dir, e, &count), DK_INVALID_ENTITY_ID);
    EXPECT_EQ(DK_Get_Value_Count(dir, 0x00041220, &count), DK_NORMAL_COMPLETION);
    // The patient remains as the one item of the sequence.
    EXPECT_EQ(count, 1);
    ASSERT_EQ(DK_Dir_Delete_Record(dir, patient), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 0);
    DK_Free_File(&dir);
}

// A shared record lives as long as something refers to it. Opening it from `a` counts as the first
// reference, and `b` adds the second.
TEST_F(Dicomdir, MrdrLeavesTheSequenceWithItsLastReference) {
    int dir = newDir();
    int e = root(dir);
    int a = record(dir, e, "PATIENT"), b = record(dir, e, "PATIENT");
    int mrdr = -1;
    ASSERT_EQ(DK_Dir_Open_MRDR(dir, a, "DIR_REC_MRDR", &mrdr), DK_NORMAL_COMPLETION);
    setType(mrdr, "MRDR", 0, nullptr);
    ASSERT_EQ(DK_Dir_Reference_MRDR(dir, b, mrdr), DK_NORMAL_COMPLETION);
    // An unknown ID is refused, and the count read just below is still 2, so the failed call left
    // no reference behind.
    EXPECT_EQ(DK_Dir_Reference_MRDR(dir, b, 99999999), DK_INVALID_MRDR_ID);
    unsigned int refs = 0;
    EXPECT_EQ(DK_Get_Value_To_UInt(mrdr, 0x00041600, &refs), DK_NORMAL_COMPLETION);
    EXPECT_EQ(refs, 2u);
    int count = 0;
    ASSERT_EQ(DK_Dir_Remove_Ref_MRDR(dir, a), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_To_UInt(mrdr, 0x00041600, &refs), DK_NORMAL_COMPLETION);
    EXPECT_EQ(refs, 1u);
    EXPECT_EQ(DK_Get_Value_Count(dir, 0x00041220, &count), DK_NORMAL_COMPLETION);
    // Two patients and the shared record, which stays in the sequence while `b` still refers to
    // it.
    EXPECT_EQ(count, 3);
    ASSERT_EQ(DK_Dir_Remove_Ref_MRDR(dir, b), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_Count(dir, 0x00041220, &count), DK_NORMAL_COMPLETION);
    // With the last reference gone the shared record has left the sequence and the two patients
    // remain.
    EXPECT_EQ(count, 2);
    DK_Free_File(&dir);
}

// The instance numbers are added in the order 10, 9, empty, " 9 ". The expected order 9, " 9 ",
// 10, empty shows that they compare as numbers (as text, 10 would come before 9), that spaces
// around a number do not count, that equal keys keep their order, and that an empty key goes last.
TEST_F(Dicomdir, SortOrdersByTypeThenKeysAndIsStable) {
    int dir = newDir();
    int patient = record(dir, root(dir), "PATIENT");
    int study = -1, series = -1, first = -1;
    entity(dir, patient, "STUDY", &study);
    entity(dir, study, "SERIES", &series);
    int images = entity(dir, series, "IMAGE", &first, 0x00200013, "10");
    int nine = record(dir, images, "IMAGE", 0x00200013, "9");
    int empty = record(dir, images, "IMAGE", 0x00200013, nullptr);
    int nineToo = record(dir, images, "IMAGE", 0x00200013, " 9 ");
    ASSERT_EQ(DK_Dir_Sort(dir), DK_NORMAL_COMPLETION);
    int firstNow = -1;
    // The entity is looked up again through the series, so the link down from the series is
    // checked after the sort as well as the chain of images.
    auto order = walk(dir, lower(dir, series, &firstNow));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].first, nine);
    EXPECT_EQ(order[1].first, nineToo);
    EXPECT_EQ(order[2].first, first);
    EXPECT_EQ(order[3].first, empty);
    // the sequence is rewritten depth first
    std::vector<int> sequence;
    // The sequence's values are the IDs of its items, read one by one until the call stops
    // returning a normal status.
    int v = 0;
    for (DK_STATUS s = DK_Get_Value_To_Int(dir, 0x00041220, &v); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Value_To_Int(dir, 0x00041220, &v))
        sequence.push_back(v);
    // Each parent is followed by what lies below it, and the images stand in their sorted order
    // rather than in the order they were added.
    EXPECT_EQ(sequence, (std::vector<int>{patient, study, series, nine, nineToo, first, empty}));
    DK_Free_File(&dir);
}

// Follows the links through a full round: IDs in memory, byte offsets in the file, and links again
// after reading. The last part changes one offset to show that a link to nowhere fails the open.
TEST_F(Dicomdir, WrittenOffsetsPointAtRecordsAndReadBackAsLinks) {
    int dir = newDir();
    int patient = record(dir, root(dir), "PATIENT", 0x00100020, "P1");
    int p2 = record(dir, root(dir), "PATIENT", 0x00100020, "P2");
    int study = -1, series = -1, image = -1;
    entity(dir, patient, "STUDY", &study);
    entity(dir, study, "SERIES", &series);
    entity(dir, series, "IMAGE", &image, 0x00200013, "1");
    DK_Set_Value_From_String(image, 0x00041500, "IMG1");
    Bytes bytes = write(dir);
    ASSERT_GT(bytes.size(), 132u);
    // the first root record offset must point at an item tag
    size_t at = 132;
    uint32_t firstOffset = 0;
    // Looks for the element (0004,1200) by its bytes 04 00 00 12 followed by UL. The value starts
    // 8 bytes in, after the tag, the VR and a two-byte length; the loop bound keeps those 4 value
    // bytes inside the buffer. The search starts at 132, behind the 128-byte preamble and DICM.
    for (; at + 12 < bytes.size(); ++at)
        if (bytes[at] == 0x04 && bytes[at + 1] == 0 && bytes[at + 2] == 0x00 && bytes[at + 3] == 0x12 &&
            bytes[at + 4] == 'U' && bytes[at + 5] == 'L') {
            firstOffset = Le32(bytes, at + 8);
            break;
        }
    ASSERT_GT(firstOffset, 0u);
    ASSERT_LT(firstOffset + 8, bytes.size());
    // The item tag (FFFE,E000) is stored as FE FF 00 E0, which reads as 0xE000FFFE when taken as
    // one little-endian number.
    EXPECT_EQ(Le32(bytes, firstOffset), 0xE000FFFEu);

    int back = -1;
    ASSERT_EQ(DK_Create_File(&back, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    ASSERT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
    int count = 0;
    EXPECT_EQ(DK_Dir_Root_Count(back, &count), DK_NORMAL_COMPLETION);
    // Two patients, and one study, series and image below the first.
    EXPECT_EQ(count, 5);
    auto patients = walk(back, root(back));
    ASSERT_EQ(patients.size(), 2u);
    EXPECT_EQ(patients[0].second, "DIR_REC_PATIENT");
    char id[16] = {0};
    DK_Get_Value_To_String(patients[1].first, 0x00100020, sizeof id, id);
    EXPECT_STREQ(id, "P2");
    int f = -1;
    int s = lower(back, patients[0].first, &f);
    ASSERT_GT(s, 0);
    EXPECT_EQ(walk(back, s)[0].second, "DIR_REC_STUDY");
    EXPECT_EQ(DK_Dir_Item_Count(back, patients[0].first, &count), DK_NORMAL_COMPLETION);
    // The first patient with the study, series and image below it; the second patient is not part
    // of this branch.
    EXPECT_EQ(count, 4);
    // writing again gives the same bytes
    EXPECT_EQ(write(back), bytes);
    (void)p2;

    // an offset that names no record
    Bytes broken = bytes;
    size_t nextAt = 0;
    // The search starts at the first record, so the first match is that record's own next-record
    // offset, (0004,1400), with its value again 8 bytes after the tag.
    for (size_t i = firstOffset; i + 12 < broken.size(); ++i)
        if (broken[i] == 0x04 && broken[i + 1] == 0 && broken[i + 2] == 0x00 && broken[i + 3] == 0x14) {
            nextAt = i + 8;
            break;
        }
    ASSERT_GT(nextAt, 0u);
    broken[nextAt] = 0x02; // an even offset inside no record start
    broken[nextAt + 1] = 0;
    int bad = -1;
    ASSERT_EQ(DK_Create_File(&bad, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    // Changing one link is enough to fail the whole open. The ID made for it still has to be
    // freed.
    EXPECT_EQ(read(bad, broken), DK_INVALID_DIRECTORY_RECORD_OFFSET);
    DK_Free_File(&bad);
    DK_Free_File(&back);
    DK_Free_File(&dir);
}

// Both tools are needed by the one test that asks, which is skipped if either is missing.
bool haveDcmtk() { return korvia::test::HaveTool("dcmdump") && korvia::test::HaveTool("dcmmkdir"); }

// A small secondary-capture image written with the toolkit.
void writeImage(const std::string& path, const char* patient, const char* study, const char* series, const char* sop,
                int number) {
    int id = -1;
    ASSERT_EQ(DK_Create_Empty_File(&id, path.c_str()), DK_NORMAL_COMPLETION);
    // The Secondary Capture class UID, which has to be the same in the file meta information and
    // in the data set.
    const char* sc = "1.2.840.10008.5.1.4.1.1.7";
    DK_Set_Value_From_String(id, 0x00020002, sc);
    DK_Set_Value_From_String(id, 0x00020003, sop);
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    const unsigned char version[2] = {0, 1};
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    DK_Set_Value_From_String(id, 0x00080016, sc);
    DK_Set_Value_From_String(id, 0x00080018, sop);
    DK_Set_Value_From_String(id, 0x00080020, "20260101");
    DK_Set_Value_From_String(id, 0x00080030, "120000");
    DK_Set_Value_From_String(id, 0x00080050, "A1");
    DK_Set_Value_From_String(id, 0x00080060, "OT");
    DK_Set_Value_From_String(id, 0x00080064, "WSD");
    DK_Set_Value_From_String(id, 0x00100010, "Doe^Jane");
    DK_Set_Value_From_String(id, 0x00100020, patient);
    DK_Set_Value_From_String(id, 0x0020000D, study);
    DK_Set_Value_From_String(id, 0x0020000E, series);
    DK_Set_Value_From_String(id, 0x00200010, "S1");
    DK_Set_Value_From_Int(id, 0x00200011, 1);
    DK_Set_Value_From_Int(id, 0x00200013, number);
    // Describes the pixels below: one sample, 2 by 2, 8 bits allocated and stored, high bit 7,
    // unsigned. That makes 2 x 2 x 1 byte, the 4 bytes of the array, so the sizes have to change
    // together.
    for (auto [tag, value] : {std::pair{0x00280002u, 1}, std::pair{0x00280010u, 2}, std::pair{0x00280011u, 2},
                              std::pair{0x00280100u, 8}, std::pair{0x00280101u, 8}, std::pair{0x00280102u, 7},
                              std::pair{0x00280103u, 0}})
        DK_Set_Value_From_Int(id, tag, value);
    DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
    unsigned char pixels[4] = {1, 2, 3, 4};
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    // Pixel data may be OB or OW. The choice is made before the value is set, so that the buffer
    // is taken as bytes.
    DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OB);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels, 4);
    Collected c;
    ASSERT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
    writeFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    DK_Free_File(&id);
}

// Uses dcmtk as an independent peer in both directions: the toolkit reads a directory made by
// dcmmkdir, then sorts and writes it, and dcmdump reads the result.
TEST_F(Dicomdir, ReadsWhatDcmmkdirMakesAndDcmdumpReadsOurs) {
    if (!haveDcmtk()) GTEST_SKIP() << "dcmtk tools are not installed";
    std::string folder = dir().string();
    // Both images share patient, study and series, so they end up in one branch. Their instance
    // numbers are 2 and then 1, which gives the sort below something to reorder.
    writeImage(folder + "/IMG1", "PID1", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1", 2);
    writeImage(folder + "/IMG2", "PID1", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.2", 1);
    std::string out;
    // Run from inside the folder, so that the images are named relative to the directory file, as
    // the file IDs in a DICOMDIR have to be.
    ASSERT_EQ(RunTool("cd " + folder + " && dcmmkdir +D THEIRS IMG1 IMG2", &out), 0) << out;
    std::string theirs = readFile(dir() / "THEIRS");
    int back = -1;
    ASSERT_EQ(DK_Create_File(&back, "THEIRS", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    ASSERT_EQ(read(back, Bytes(theirs.begin(), theirs.end())), DK_NORMAL_COMPLETION);
    int count = 0;
    EXPECT_EQ(DK_Dir_Root_Count(back, &count), DK_NORMAL_COMPLETION);
    // One patient, one study, one series and two images.
    EXPECT_EQ(count, 5);
    auto patients = walk(back, root(back));
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients[0].second, "DIR_REC_PATIENT");
    int f = -1;
    auto studies = walk(back, lower(back, patients[0].first, &f));
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(studies[0].second, "DIR_REC_STUDY");
    auto series = walk(back, lower(back, studies[0].first, &f));
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].second, "DIR_REC_SERIES");
    auto images = walk(back, lower(back, series[0].first, &f));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].second, "DIR_REC_IMAGE");

    // sorted and written by us, dcmdump reads it cleanly
    ASSERT_EQ(DK_Dir_Sort(back), DK_NORMAL_COMPLETION);
    // The series record keeps its ID through the sort, so the earlier result can be used to find
    // its images again.
    images = walk(back, lower(back, series[0].first, &f));
    char number[8] = {0};
    DK_Get_Value_To_String(images[0].first, 0x00200013, sizeof number, number);
    EXPECT_STREQ(number, "1");
    Bytes ours = write(back);
    writeFile(folder + "/DICOMDIR", std::string(ours.begin(), ours.end()));
    ASSERT_EQ(RunTool("dcmdump " + folder + "/DICOMDIR", &out), 0) << out;
    // dcmdump can end with 0 and still print messages, so the output is searched for its error and
    // warning prefixes too.
    EXPECT_EQ(out.find("E:"), std::string::npos) << out;
    EXPECT_EQ(out.find("W:"), std::string::npos) << out;
    EXPECT_NE(out.find("IMAGE"), std::string::npos) << out;
    // dcmdump's own offsets check: the offsets it prints resolve to records
    ASSERT_EQ(RunTool("dcmdump +P 0004,1200 " + folder + "/DICOMDIR", &out), 0) << out;
    // dcmdump prints this offset with `up` in the place of the VR. The number after it is parsed
    // up to the first character that is no digit, and has to land on an item tag in our bytes.
    uint32_t first = static_cast<uint32_t>(std::stoul(out.substr(out.find("up ") + 3)));
    EXPECT_EQ(Le32(ours, first), 0xE000FFFEu);
    DK_Free_File(&back);
}

// Holding a record must not show from outside. The order matters: the write is compared while the
// bytes are still held, because asking for the name afterwards decodes them and ends the hold.
TEST_F(Dicomdir, StreamedRecordHoldsItsKeysUntilAskedAndWritesTheSame) {
    int dir = newDir();
    int patient = record(dir, root(dir), "PATIENT", 0x00100020, "P1");
    DK_Set_Value_From_String(patient, 0x00100010, "Doe^Jane");
    Bytes before = write(dir);
    ASSERT_EQ(DK_Dir_Stream_Directory_Record(dir, patient), DK_NORMAL_COMPLETION);
    // Reaches past the API to the object behind the ID, since `held` is the only way to see
    // whether the attributes are encoded or decoded.
    DKI_MsgObj* item = DKI_msgObjPtr(patient);
    ASSERT_NE(item->held, nullptr);
    EXPECT_EQ(write(dir), before);
    char name[32] = {0};
    EXPECT_EQ(DK_Get_Value_To_String(patient, 0x00100010, sizeof name, name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "Doe^Jane");
    // Asking for a single attribute has decoded the held part, and its buffer is no longer
    // attached to the record.
    EXPECT_EQ(item->held, nullptr);
    EXPECT_EQ(DK_Dir_Stream_Directory_Record(dir, 99999999), DK_INVALID_ITEM_ID);
    DK_Free_File(&dir);
}

// Here the reader itself leaves the records partly encoded, unlike the test above, which asks for
// it record by record. Run with defined and with undefined sequence lengths, as these change the
// bytes that are held.
TEST_F(Dicomdir, StreamStorageReadsRecordsUpToTheirLinksAndTheRestOnDemand) {
    for (int undefinedLength : {0, 1}) {
        SCOPED_TRACE(undefinedLength);
        Cfg->EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR = undefinedLength;
        int dir = newDir();
        // The file order is the reverse of the sorted one: the first record is Roe^Rick with P2,
        // the second Doe^Jane with P1. The sort further down therefore has to swap them.
        int p1 = record(dir, root(dir), "PATIENT", 0x00100020, "P2");
        DK_Set_Value_From_String(p1, 0x00100010, "Roe^Rick");
        int p2 = record(dir, root(dir), "PATIENT", 0x00100020, "P1");
        DK_Set_Value_From_String(p2, 0x00100010, "Doe^Jane");
        // a nested sequence and a private element in the part that is held
        int code = -1;
        ASSERT_EQ(DK_Open_Empty_Item(&code), DK_NORMAL_COMPLETION);
        DK_Set_Value_From_String(code, 0x00080100, "C1");
        DK_Add_Standard_Attribute(p2, 0x00081110);
        ASSERT_EQ(DK_Set_Value_From_Int(p2, 0x00081110, code), DK_NORMAL_COMPLETION);
        int study = -1;
        entity(dir, p2, "STUDY", &study, 0x00080020, "20260101");
        Bytes bytes = write(dir);

        // Switched on for the read alone. What follows runs with it off, so decoding on demand
        // depends on the record's held bytes and not on this setting.
        Cfg->DICOMDIR_STREAM_STORAGE = 1;
        int back = -1;
        ASSERT_EQ(DK_Create_File(&back, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        ASSERT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
        Cfg->DICOMDIR_STREAM_STORAGE = 0;
        auto patients = walk(back, root(back));
        ASSERT_EQ(patients.size(), 2u);
        EXPECT_EQ(patients[0].second, "DIR_REC_PATIENT");
        DKI_MsgObj* first = DKI_msgObjPtr(patients[0].first);
        DKI_MsgObj* second = DKI_msgObjPtr(patients[1].first);
        ASSERT_NE(first->held, nullptr);
        ASSERT_NE(second->held, nullptr);
        // Whatever is decoded ends at the links and file reference; a higher tag here would be in
        // the list and in the held bytes at once.
        for (CNode* n = first->attributes->head; n; n = n->next)
            EXPECT_LE(static_cast<DKI_TagObj*>(n->element)->tag, 0x00041505u);
        // the writer takes the held bytes as they are
        EXPECT_EQ(write(back), bytes);
        char name[32] = {0};
        EXPECT_EQ(DK_Get_Value_To_String(patients[0].first, 0x00100010, sizeof name, name), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(name, "Roe^Rick");
        EXPECT_EQ(first->held, nullptr);
        int item = -1;
        // The value of a sequence is the ID of its item, so the nested item must have been rebuilt
        // when the held part was decoded.
        ASSERT_EQ(DK_Get_Value_To_Int(patients[1].first, 0x00081110, &item), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Get_Value_To_String(item, 0x00080100, sizeof name, name), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(name, "C1");
        int f = -1;
        // The link down works without regard to the held part, since offsets are resolved when the
        // directory is read. The study's date is then fetched from its own record.
        int s = lower(back, patients[1].first, &f);
        ASSERT_GT(s, 0);
        EXPECT_EQ(DK_Get_Value_To_String(f, 0x00080020, sizeof name, name), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(name, "20260101");
        // sorting reads the held keys
        ASSERT_EQ(DK_Dir_Sort(back), DK_NORMAL_COMPLETION);
        auto sorted = walk(back, root(back));
        ASSERT_EQ(sorted.size(), 2u);
        EXPECT_EQ(sorted[0].first, patients[1].first) << "Doe^Jane sorts first";
        DK_Free_File(&back);
        // a held part that no longer decodes ends the sort with its status
        Cfg->DICOMDIR_STREAM_STORAGE = 1;
        ASSERT_EQ(DK_Create_File(&back, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        ASSERT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
        Cfg->DICOMDIR_STREAM_STORAGE = 0;
        // Takes the second patient of a fresh read, with its held part untouched so far. Comparing
        // two patients needs the keys of both, so the sort has to decode this one.
        DKI_MsgObj* broken = DKI_msgObjPtr(walk(back, root(back))[1].first);
        ASSERT_GT(broken->heldLength, 6u);
        // An explicit element header takes at least 8 bytes; 6 bytes cover the tag and VR but not
        // the length.
        broken->heldLength = 6; // half an element header
        EXPECT_NE(DK_Dir_Sort(back), DK_NORMAL_COMPLETION);
        // The status alone does not tell where the sort stopped, so the log line from the
        // comparison is checked as well.
        EXPECT_NE(readFile(g_logPath).find("ERROR comparing item"), std::string::npos);
        DK_Free_File(&back);
        DK_Free_File(&dir);
    }
}

// ---- DICOMDIRs made byte by byte, to break their links on purpose

// A record by the indexes of its next and lower records (-1: none, -2: an offset naming no record).
struct Rec {
    // An index into the vector of records. A default Rec, written {} in the tables, ends its chain
    // and has nothing below it.
    int next = -1;
    int lower = -1;
};

// Low byte first: 0x1430 becomes 30 14.
Bytes le16(uint16_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; }
// The low half comes first, so tags cannot be written as one le32 in group-element order; they are
// written as two le16 values instead.
Bytes le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }
// An element with a two-byte length: 8 bytes of header and then the value, so a UL takes 12 bytes
// and a US 10. OB and SQ need two reserved bytes and a four-byte length, and are spelled out where
// they occur.
Bytes shortElement(uint16_t group, uint16_t elem, const char* vr, const Bytes& value) {
    return le16(group) + le16(elem) + Bytes{static_cast<unsigned char>(vr[0]), static_cast<unsigned char>(vr[1])} +
           le16(static_cast<uint16_t>(value.size())) + value;
}
// Values must have an even length. The zero byte suits UIDs; the CS texts are passed with their
// own trailing space, which makes them even already.
Bytes textOf(std::string text) {
    if (text.size() & 1) text += '\0';
    return Bytes(text.begin(), text.end());
}

// Every record is one PRIVATE record of 58 bytes, so that offsets follow from indexes.
Bytes dirBytes(const std::vector<Rec>& records, int firstRoot = 0) {
    // Built apart from the rest because the group length in front of it counts the bytes after
    // that element: 14 for the version, then 28, 16 and 28 for the UIDs, 86 in all.
    Bytes meta = le16(0x0002) + le16(0x0001) + Bytes{'O', 'B', 0, 0} + le32(2) + Bytes{0, 1} +
           shortElement(0x0002, 0x0002, "UI", textOf("1.2.840.10008.1.3.10")) +
           shortElement(0x0002, 0x0003, "UI", textOf("1.2.3.99")) +
           shortElement(0x0002, 0x0010, "UI", textOf(kExplicitLE));
    Bytes file(128, 0);
    file = file + Bytes{'D', 'I', 'C', 'M'} + shortElement(0x0002, 0x0000, "UL", le32(static_cast<uint32_t>(meta.size()))) + meta;
    Bytes head = shortElement(0x0004, 0x1130, "CS", textOf("TESTSET "));
    // An 8-byte item header, 12 for the next offset, 10 for the flag, 12 for the lower offset and
    // 16 for the type. A change to the item below has to be carried over here, or every offset
    // after the first goes wrong.
    constexpr uint32_t kRecordSize = 58;
    // root offsets (12 bytes each), the file-set consistency flag (10), the sequence header (12)
    uint32_t firstAt = static_cast<uint32_t>(file.size() + head.size() + 12 + 12 + 10 + 12);
    // Turns an index into a file offset. The first record starts at 292 (230 bytes up to the end
    // of the meta information, 16 for the file-set ID, 46 for the elements after it), so index 1
    // gives 350, -1 gives 0 and -2 gives 294, just inside the first item's tag.
    auto offset = [&](int index) -> uint32_t {
        if (index == -1) return 0;
        if (index == -2) return firstAt + 2;
        return firstAt + static_cast<uint32_t>(index) * kRecordSize;
    };
    // The last root record is found by following `next` from the first. A negative `next` of
    // either kind ends the walk, and the guard ends it for chains that loop, such as a record that
    // is its own next.
    int last = records.empty() ? -1 : firstRoot;
    for (size_t guard = 0; last >= 0 && records[static_cast<size_t>(last)].next >= 0 && guard < records.size(); ++guard)
        last = records[static_cast<size_t>(last)].next;
    Bytes items;
    items.reserve(records.size() * kRecordSize);
    for (const Rec& r : records) {
        // The item length leaves out its own 8-byte header, which makes 50.
        Bytes item = le16(0xFFFE) + le16(0xE000) + le32(kRecordSize - 8) +
                     shortElement(0x0004, 0x1400, "UL", le32(offset(r.next))) +
                     shortElement(0x0004, 0x1410, "US", le16(0xFFFF)) +
                     shortElement(0x0004, 0x1420, "UL", le32(offset(r.lower))) +
                     shortElement(0x0004, 0x1430, "CS", textOf("PRIVATE "));
        items.insert(items.end(), item.begin(), item.end());
    }
    // Without records both root offsets are 0 and the sequence is present with length 0.
    return file + head + shortElement(0x0004, 0x1200, "UL", le32(records.empty() ? 0 : offset(firstRoot))) +
           shortElement(0x0004, 0x1202, "UL", le32(records.empty() ? 0 : offset(last))) +
           shortElement(0x0004, 0x1212, "US", le16(0)) + le16(0x0004) + le16(0x1220) + Bytes{'S', 'Q', 0, 0} +
           le32(static_cast<uint32_t>(items.size())) + items;
}

// Runs `work` on a thread with a small stack, as the services' workers have.
void onSmallStack(size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size is set before the thread is created. A platform that refuses it fails the test here
    // instead of running the work on a default stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the work travels as the thread's argument.
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    // The work refers to locals of the caller, so the thread has to be finished before this
    // returns. The join also makes its results visible to the checks that follow.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Loops and shared records give DK_SYSTEM_ERROR, while an offset that hits no record start gives
// DK_INVALID_DIRECTORY_RECORD_OFFSET. Either way the open has to end instead of following the
// links forever.
TEST_F(Dicomdir, BrokenLinksAndEmptyDirectoriesGiveTheirStatus) {
    // `count` applies to rows that open; for the others it is not looked at. In {{1, 2}, {}, {}}
    // record 0 has record 1 as its next and record 2 below it, so the root holds two records and
    // the directory three.
    struct Case {
        const char* what;
        std::vector<Rec> records;
        int firstRoot;
        DK_STATUS status;
        int count;
    } cases[] = {
        {"two patients, one with a lower entity", {{1, 2}, {}, {}}, 0, DK_NORMAL_COMPLETION, 3},
        {"no records at all", {}, 0, DK_NORMAL_COMPLETION, 0},
        {"a record that is its own next", {{0, -1}}, 0, DK_SYSTEM_ERROR, 0},
        {"a lower entity that leads back to its parent", {{-1, 1}, {-1, 0}}, 0, DK_SYSTEM_ERROR, 0},
        {"two records with the same lower entity", {{1, 2}, {-1, 2}, {}}, 0, DK_SYSTEM_ERROR, 0},
        {"a next offset inside a record", {{-2, -1}}, 0, DK_INVALID_DIRECTORY_RECORD_OFFSET, 0},
        {"a lower offset inside a record", {{-1, -2}}, 0, DK_INVALID_DIRECTORY_RECORD_OFFSET, 0},
        {"a root that is a lower record too", {{1, -1}, {-1, 0}}, 0, DK_SYSTEM_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int dir = -1;
        ASSERT_EQ(DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        EXPECT_EQ(read(dir, dirBytes(c.records, c.firstRoot)), c.status);
        if (c.status == DK_NORMAL_COMPLETION) {
            int count = -1;
            EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
            EXPECT_EQ(count, c.count);
            if (c.count > 0) {
                // The one row that gets here has two records at the root; a new row with records
                // that opens would need its own number.
                EXPECT_EQ(walk(dir, root(dir)).size(), 2u);
            }
        }
        DK_Free_File(&dir);
    }
    // what the toolkit writes for a directory without records reads back as one
    int empty = newDir();
    Bytes bytes = write(empty);
    int back = -1;
    ASSERT_EQ(DK_Create_File(&back, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    EXPECT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
    int count = -1;
    EXPECT_EQ(DK_Dir_Root_Count(back, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 0);
    DK_Free_File(&back);
    DK_Free_File(&empty);
}

// Damaged copies of a small directory give a status, never a crash (the sanitizer builds watch).
TEST_F(Dicomdir, DamagedDirectoriesNeverCrash) {
    // Record 0 is followed by 1 and has 2 below it; 1 has 3 below it, followed by 4. So the damage
    // can hit next and lower links, at the root and beneath it.
    Bytes good = dirBytes({{1, 2}, {-1, 3}, {-1, -1}, {4, -1}, {}});
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        // Bytes before 132 stay intact: with the preamble or DICM damaged, the data might be
        // turned away before the directory is looked at.
        for (int i = 0; i < 3; ++i) damaged[132 + random() % (damaged.size() - 132)] = static_cast<unsigned char>(random());
        // Every fifth round also cuts the file short. Dividing and multiplying by 2 keeps the
        // length even, so the cut falls inside elements rather than just leaving an odd size.
        if (round % 5 == 0) damaged.resize(132 + random() % (damaged.size() - 132) / 2 * 2);
        int dir = -1;
        ASSERT_EQ(DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        // Any status will do, but a directory that opens must also be usable, so its records are
        // counted.
        if (read(dir, damaged) == DK_NORMAL_COMPLETION) {
            int count = 0;
            EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
        }
        DK_Free_File(&dir);
    }
}

// A directory nested 20,000 levels deep opens, walks, sorts, counts, deletes and frees on a
// 256 KB stack.
TEST_F(Dicomdir, DeepNestingReadsSortsCountsAndDeletesOnASmallStack) {
    constexpr int kLevels = 20000;
    std::vector<Rec> records(kLevels);
    // Each record is the only one of its entity and leads to the next index; the last keeps -1.
    // Code that recursed once per level would need 20,000 frames on the small stack.
    for (int i = 0; i + 1 < kLevels; ++i) records[static_cast<size_t>(i)].lower = i + 1;
    Bytes bytes = dirBytes(records);
    // One call per row, each on a directory opened anew, as the two deletes take records away.
    // `countAfter` is what the root must still hold: 20,000 after reading calls, 1 when the top
    // record loses what is below it, 0 when it goes too.
    struct Step {
        const char* call;
        std::function<DK_STATUS(int dir, int top)> run;
        int countAfter;
    } steps[] = {
        {"walk", [&](int dir, int top) {
             // From the top record there are 19,999 steps down. The loop stops before asking the
             // bottom record, which has no lower entity.
             int record = top, depth = 0;
             for (int first = 0; depth < kLevels - 1 && lower(dir, record, &first) > 0; ++depth) record = first;
             return depth == kLevels - 1 ? DK_NORMAL_COMPLETION : DK_SYSTEM_ERROR;
         }, kLevels},
        {"DK_Dir_Sort", [](int dir, int) { return DK_Dir_Sort(dir); }, kLevels},
        {"DK_Dir_Item_Count", [&](int dir, int top) {
             int count = 0;
             DK_STATUS status = DK_Dir_Item_Count(dir, top, &count);
             // A wrong count is turned into an error status, so that it reaches the common check;
             // a failing call keeps its own status.
             return status == DK_NORMAL_COMPLETION && count != kLevels ? DK_SYSTEM_ERROR : status;
         }, kLevels},
        {"DK_Dir_Delete_Referenced_Entity", [](int dir, int top) { return DK_Dir_Delete_Referenced_Entity(dir, top); }, 1},
        {"DK_Dir_Delete_Record", [](int dir, int top) { return DK_Dir_Delete_Record(dir, top); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.call);
        // Both start as errors, so a return before the calls below shows up as a failure.
        DK_STATUS read = DK_SYSTEM_ERROR, status = DK_SYSTEM_ERROR;
        int count = -1;
        onSmallStack(256 * 1024, [&] {
            int dir = -1;
            if (DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001) != DK_NORMAL_COMPLETION) return;
            // Written with this-> because the local status of the same name hides the method.
            if ((read = this->read(dir, bytes)) == DK_NORMAL_COMPLETION) {
                status = step.run(dir, walk(dir, root(dir)).front().first);
                DK_Dir_Root_Count(dir, &count);
            }
            // Freed inside the thread, so that releasing the nested records is held to the small
            // stack as well.
            DK_Free_File(&dir);
        });
        EXPECT_EQ(read, DK_NORMAL_COMPLETION);
        EXPECT_EQ(status, DK_NORMAL_COMPLETION);
        EXPECT_EQ(count, step.countAfter);
    }
}

// An index of many patients, each with a study of three series: it opens and sorts while its
// directory entities fit the entity IDs; one with an image below every series needs more
// entities than there are IDs and is refused with a line that names the limit.
TEST_F(Dicomdir, LargeDirectoriesOpenOrAreRefusedNamingTheLimit) {
    constexpr int kPatients = 7000;
    for (bool images : {false, true}) {
        SCOPED_TRACE(images ? "with images" : "without images");
        // A patient, a study and three series make 5 records; three images make 8. Entities are
        // what the limit counts: the root plus two per patient is 14,001, and three more per
        // patient for the images gives 35,001.
        const int perPatient = images ? 8 : 5;
        std::vector<Rec> records(static_cast<size_t>(kPatients * perPatient));
        for (int p = 0; p < kPatients; ++p) {
            // Addresses the slots of one patient: 0 is the patient, 1 the study, 2 to 4 the series
            // and 5 to 7 the images. With images, patient 1 starts at index 8, its study is 9, its
            // series 10 to 12 and its images 13 to 15.
            auto at = [&](int k) -> Rec& { return records[static_cast<size_t>(p * perPatient + k)]; };
            // Chains the patients at the root; the last one ends the chain.
            at(0).next = p + 1 < kPatients ? (p + 1) * perPatient : -1;
            at(0).lower = p * perPatient + 1;
            at(1).lower = p * perPatient + 2;
            at(2).next = p * perPatient + 3;
            at(3).next = p * perPatient + 4;
            if (images)
                for (int k = 0; k < 3; ++k) at(2 + k).lower = p * perPatient + 5 + k;
        }
        Bytes bytes = dirBytes(records);
        DK_STATUS read = DK_SYSTEM_ERROR, sorted = DK_SYSTEM_ERROR;
        int count = -1;
        onSmallStack(256 * 1024, [&] {
            int dir = -1;
            if (DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001) != DK_NORMAL_COMPLETION) return;
            if ((read = this->read(dir, bytes)) == DK_NORMAL_COMPLETION) {
                sorted = DK_Dir_Sort(dir);
                DK_Dir_Root_Count(dir, &count);
            }
            DK_Free_File(&dir);
        });
        if (!images) {
            EXPECT_EQ(read, DK_NORMAL_COMPLETION);
            EXPECT_EQ(sorted, DK_NORMAL_COMPLETION);
            EXPECT_EQ(count, kPatients * perPatient);
        } else {
            // The open itself is refused, so there is nothing to sort or count in this round.
            EXPECT_EQ(read, DK_TOO_MANY_ENTITIES);
            EXPECT_NE(readFile(g_logPath).find("A DICOMDIR holds at most 30901 directory entities"), std::string::npos);
        }
    }
}

// What the writer makes the reader reads: a directory built to the last entity (the root and
// 30,900 patients, each with a study below it) is written and read back whole; the add past it
// is refused with a status that names the limit, and the directory stays as it was.
TEST_F(Dicomdir, TheWriterAndTheReaderKeepToTheSameEntityLimit) {
    // Together with the root entity this makes 30,901, the highest number allowed.
    constexpr int kPatients = 30900;
    int dir = newDir();
    const int top = root(dir);
    int patient = 0;
    for (int p = 0; p < kPatients; ++p) {
        patient = record(dir, top, "PATIENT");
        int study = -1, e = -1;
        // Stops at the first failure and names its patient, instead of reporting each of the
        // following ones.
        ASSERT_EQ(DK_Dir_Add_Entity(dir, patient, "DIR_REC_STUDY", &e, &study), DK_NORMAL_COMPLETION) << p;
        setType(study, "STUDY", 0, nullptr);
    }
    // A further patient joins the existing root entity and so still fits; the study below it would
    // need a new entity.
    int extra = record(dir, top, "PATIENT");
    int e = -1, study = -1;
    EXPECT_EQ(DK_Dir_Add_Entity(dir, extra, "DIR_REC_STUDY", &e, &study), DK_TOO_MANY_ENTITIES);
    EXPECT_STREQ(DK_Error_Message(DK_TOO_MANY_ENTITIES), "A DICOMDIR holds at most 30901 directory entities");
    EXPECT_EQ(DK_Dir_Delete_Record(dir, extra), DK_NORMAL_COMPLETION);
    int count = -1;
    EXPECT_EQ(DK_Dir_Root_Count(dir, &count), DK_NORMAL_COMPLETION);
    // A patient and a study for each round. The refused add left no record behind, and the extra
    // patient is gone again.
    EXPECT_EQ(count, 2 * kPatients);

    Bytes bytes = write(dir);
    DK_Free_File(&dir);
    int back = -1;
    ASSERT_EQ(DK_Create_File(&back, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    // The reader must accept a directory filled exactly to the limit; refusing it would make files
    // that the toolkit can write but not open.
    ASSERT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Dir_Root_Count(back, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 2 * kPatients);
    DK_Free_File(&back);
}

} // namespace
