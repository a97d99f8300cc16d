// The DICOMDIR reader on any bytes: the file opened as a directory, its entities walked from the
// root down as a disc browser does, written back, sorted, counted and deleted from. Seeds reach
// depth and size (scripts/fuzz.sh lets this harness take inputs of some megabytes).
#include "FuzzSupport.h"
#include "ToolkitStart.h"

#include <string>

namespace korvia::fuzz {
namespace {

// Every record of an entity and the entities below them, a bounded number in all.
void Walk(int dir, int entity, int& budget) {
    // The budget is passed by reference and shared by the whole recursion. It limits depth as well
    // as count, so records that link back to each other cannot keep the walk going.
    int record = 0, last = 0;
    char* name = nullptr;
    if (DK_Dir_First_Record(dir, entity, &record, &name, &last) != DK_NORMAL_COMPLETION) return;
    while (record != 0 && budget-- > 0) {
        char id[65];
        // Read only to exercise the access; a record without this element is walked like the
        // others.
        DK_Get_Value_To_String(record, 0x00041500, sizeof id, id);
        int lower = -1, first = 0, lowerLast = 0;
        char* lowerName = nullptr;
        // An entity ID of 0 or less means there is nothing below this record.
        if (DK_Dir_Next_Entity(dir, record, &lower, &first, &lowerName, &lowerLast) == DK_NORMAL_COMPLETION && lower > 0)
            Walk(dir, lower, budget);
        // The last flag is tested first, so no next record is asked for after the final one.
        // Otherwise the call replaces record, name and last for the next round.
        if (last || DK_Dir_Next_Record(dir, entity, &record, &name, &last) != DK_NORMAL_COMPLETION) break;
    }
}

}  // namespace

// A directory of `levels` private records, each below the one before, and `wide` patients beside
// them at the root.
Bytes Nested(int levels, int wide) {
    // The first private record hangs at the root and the loop adds levels - 1 more, so
    // Nested(3000, 0) is a chain of 3000.
    int dir = -1;
    DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001);
    DK_Set_Value_From_String(dir, 0x00020002, "1.2.840.10008.1.3.10");
    DK_Set_Value_From_String(dir, 0x00020003, "1.2.3.98");
    DK_Set_Value_From_String(dir, 0x00020010, "1.2.840.10008.1.2.1");
    DK_Set_Value_From_String(dir, 0x00041130, "FUZZSET");
    int root = -1, first = -1, last = -1;
    char* name = nullptr;
    DK_Dir_Root_Entity(dir, &root, &first, &name, &last);
    int record = -1;
    DK_Dir_Add_Record(dir, root, "DIR_REC_PRIVATE", &record);
    DK_Set_Value_From_String(record, 0x00041430, "PRIVATE");
    for (int level = 1; level < levels; ++level) {
        int entity = -1, below = -1;
        // The new entity holds one record, which becomes the parent of the next level. If the
        // toolkit refuses a level, the chain ends there and the file is still written.
        if (DK_Dir_Add_Entity(dir, record, "DIR_REC_PRIVATE", &entity, &below) != DK_NORMAL_COMPLETION) break;
        DK_Set_Value_From_String(below, 0x00041430, "PRIVATE");
        record = below;
    }
    for (int p = 0; p < wide; ++p) {
        int patient = -1;
        DK_Dir_Add_Record(dir, root, "DIR_REC_PATIENT", &patient);
        DK_Set_Value_From_String(patient, 0x00041430, "PATIENT");
        // IDs run downwards, P3 P2 P1 for three patients, so that the records are not already in
        // ascending order when the harness sorts them.
        DK_Set_Value_From_String(patient, 0x00100020, ("P" + std::to_string(wide - p)).c_str());
    }
    Bytes file;
    DK_Write_File(dir, 0, &file, CollectFile);
    DK_Free_File(&dir);
    return file;
}

std::vector<Bytes> Seeds() {
    // A deep, a wide and a mixed directory of 3000, 3002 and 1000 records, each within the 4096
    // that one walk may visit. They are made before the loop below changes the length setting.
    std::vector<Bytes> seeds{Nested(3000, 0), Nested(2, 3000), Nested(500, 500)};
    for (int undefinedLengths : {0, 1}) {
        // A setting of the toolkit, not of the file: it holds for each write that follows until it
        // is set again.
        DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR, undefinedLengths);
        for (int patients : {0, 1, 2}) {
            int dir = -1;
            DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001);
            DK_Set_Value_From_String(dir, 0x00020002, "1.2.840.10008.1.3.10");
            DK_Set_Value_From_String(dir, 0x00020003, "1.2.3.99");
            DK_Set_Value_From_String(dir, 0x00020010, "1.2.840.10008.1.2.1");
            const unsigned char version[2] = {0, 1};
            DK_Set_Value_From_Buffer(dir, 0x00020001, version, 2);
            DK_Set_Value_From_String(dir, 0x00041130, "FUZZSET");
            DK_Set_Value_From_Int(dir, 0x00041212, 0);
            int root = -1, first = -1, last = -1;
            char* name = nullptr;
            DK_Dir_Root_Entity(dir, &root, &first, &name, &last);
            // Each patient gets one study, one series and one image, every record added below the
            // one before. With no patients the root entity stays empty.
            for (int p = 0; p < patients; ++p) {
                int patient = -1;
                DK_Dir_Add_Record(dir, root, "DIR_REC_PATIENT", &patient);
                DK_Set_Value_From_Int(patient, 0x00041410, 0xFFFF);
                DK_Set_Value_From_String(patient, 0x00041430, "PATIENT");
                DK_Set_Value_From_String(patient, 0x00100020, ("P" + std::to_string(p)).c_str());
                // Only the record IDs are needed to go down a level; e just receives the entity
                // IDs and is overwritten each time.
                int study = -1, series = -1, image = -1, e = -1;
                DK_Dir_Add_Entity(dir, patient, "DIR_REC_STUDY", &e, &study);
                DK_Set_Value_From_String(study, 0x00041430, "STUDY");
                DK_Set_Value_From_String(study, 0x0020000D, "1.2.3");
                DK_Dir_Add_Entity(dir, study, "DIR_REC_SERIES", &e, &series);
                DK_Set_Value_From_String(series, 0x00041430, "SERIES");
                DK_Dir_Add_Entity(dir, series, "DIR_REC_IMAGE", &e, &image);
                DK_Set_Value_From_String(image, 0x00041430, "IMAGE");
                // One backslash in the value, which DICOM reads as a separator: the file ID has
                // two components, IMAGES and IM1.
                DK_Set_Value_From_String(image, 0x00041500, "IMAGES\\IM1");
            }
            Bytes file;
            if (DK_Write_File(dir, 0, &file, CollectFile) == DK_NORMAL_COMPLETION) seeds.push_back(file);
            DK_Free_File(&dir);
        }
    }
    // The loop ends with the setting at 1; without this, later writes in the process would use
    // undefined lengths.
    DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR, 0);
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int app = StartToolkit();
    int dir = -1;
    if (DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001) != DK_NORMAL_COMPLETION) return 0;
    WholeInput input{data, size};
    if (DK_Open_File(app, dir, &input, GiveWhole) == DK_NORMAL_COMPLETION) {
        // The budget covers the seeds' largest directory and stops the walk on inputs that hold
        // more records or loop.
        int root = -1, first = -1, last = -1, budget = 4096;
        char* name = nullptr;
        if (DK_Dir_Root_Entity(dir, &root, &first, &name, &last) == DK_NORMAL_COMPLETION) Walk(dir, root, budget);
        DK_Write_File(dir, 0, nullptr, Discard);
        // what a disc writer does with a directory it was given: sort it, count and delete
        if (DK_Dir_Sort(dir) == DK_NORMAL_COMPLETION) DK_Write_File(dir, 0, nullptr, Discard);
        // The root is asked for again because sorting can put another record first. An empty
        // directory gives no first record and skips the deletions.
        if (DK_Dir_Root_Entity(dir, &root, &first, &name, &last) == DK_NORMAL_COMPLETION && first > 0) {
            int count = 0;
            DK_Dir_Item_Count(dir, first, &count);
            // What lies below goes first, while the record that refers to it still exists. After
            // the next call the ID in first must not be used again.
            DK_Dir_Delete_Referenced_Entity(dir, first);
            DK_Dir_Delete_Record(dir, first);
            DK_Write_File(dir, 0, nullptr, Discard);
        }
    }
    // Reached whether or not the input opened, so no file object is left over between runs.
    DK_Free_File(&dir);
    return 0;
}
