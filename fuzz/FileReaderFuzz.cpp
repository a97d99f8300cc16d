// The file reader on any bytes: DK_Open_File as a program hands a file over, then every
// attribute's values read and the object written back. Built twice: strict (the defaults) and,
// with KORVIA_FUZZ_LENIENT, with every tolerance a site can switch on.
#include "FuzzSupport.h"
#include "ToolkitStart.h"

namespace korvia::fuzz {
namespace {

void Tune() {
#ifdef KORVIA_FUZZ_LENIENT
    for (DkBoolParm tolerance : {ALLOW_OUT_OF_ORDER_TAGS, FORCE_DICM_IN_PREFIX, ALLOW_INVALID_PRIVATE_ATTRIBUTES,
                                        ALLOW_INVALID_PRIVATE_CREATOR_CODES, EMPTY_PRIVATE_CREATOR_CODES,
                                        ALLOW_COMMA_IN_DS_FL_FD_STRINGS})
        DK_Set_Bool_Config_Value(tolerance, 1);
#endif
}

[[maybe_unused]] const bool g_tuned = (g_tune = Tune, true);

// Reads every value of every attribute, the items of sequences included, as a viewer would.
void ReadValues(int id, int depth) {
    uint32_t tag = 0;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    for (DK_STATUS s = DK_Get_First_Attribute(id, &tag, &vr, &count); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Attribute(id, &tag, &vr, &count)) {
        if (vr == DK_VR_SQ) {
            int item = 0;
            if (depth < 8 && DK_Get_Value_To_Int(id, tag, &item) == DK_NORMAL_COMPLETION) {
                do ReadValues(item, depth + 1);
                while (DK_Get_Next_Value_To_Int(id, tag, &item) == DK_NORMAL_COMPLETION);
            }
            continue;
        }
        char text[256];
        if (DK_Get_Value_To_String(id, tag, sizeof text, text) == DK_NORMAL_COMPLETION) {
            for (int i = 1; i < count && i < 64; ++i)
                if (DK_Get_Next_Value_To_String(id, tag, sizeof text, text) != DK_NORMAL_COMPLETION) break;
        }
    }
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    // one image with a sequence, a private element and pixel data, in each syntax a file comes in
    for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2",
                               "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.5"}) {
        int id = -1;
        DK_Create_Empty_File(&id, "seed.dcm");
        DK_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.5.1.4.1.1.7");
        DK_Set_Value_From_String(id, 0x00020003, "1.2.3.4");
        DK_Set_Value_From_String(id, 0x00020010, syntax);
        DK_Set_Value_From_String(id, 0x00080005, "ISO_IR 100");
        DK_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
        DK_Set_Value_From_String(id, 0x00080018, "1.2.3.4");
        DK_Set_Value_From_String(id, 0x00100010, "Doe^Jane");
        DK_Set_Value_From_String(id, 0x00200013, "7");
        int item = -1;
        DK_Open_Empty_Item(&item);
        DK_Set_Value_From_String(item, 0x00081150, "1.2.840.10008.5.1.4.1.1.2");
        DK_Set_Value_From_String(item, 0x00081155, "1.2.3.4.5");
        DK_Set_Value_From_Int(id, 0x00081140, item);
        for (auto [tag, value] : {std::pair{0x00280002u, 1}, std::pair{0x00280010u, 4}, std::pair{0x00280011u, 4},
                                  std::pair{0x00280100u, 16}, std::pair{0x00280101u, 12}, std::pair{0x00280102u, 11},
                                  std::pair{0x00280103u, 0}})
            DK_Set_Value_From_Int(id, tag, value);
        DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
        uint8_t pixels[32];
        for (int i = 0; i < 32; ++i) pixels[i] = static_cast<uint8_t>(i * 37);
        DK_Add_Standard_Attribute(id, 0x7FE00010);
        if (std::string(syntax) == "1.2.840.10008.1.2.5") {
            // encapsulated: an offset table and an odd fragment, as other writers leave them
            const uint8_t items[] = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0, 0xFE, 0xFF, 0x00, 0xE0, 3, 0, 0, 0,
                                     1,    2,    3,    0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0, 0};
            DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OB);
            DK_Set_Value_From_Buffer(id, 0x7FE00010, items, sizeof items);
        } else {
            DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OW);
            DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels, sizeof pixels);
        }
        Bytes file;
        if (DK_Write_File(id, 0, &file, CollectFile) == DK_NORMAL_COMPLETION) seeds.push_back(file);
        DK_Free_File(&id);
    }
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int app = StartToolkit();
    int file = -1;
    if (DK_Create_Empty_File(&file, "fuzz.dcm") != DK_NORMAL_COMPLETION) return 0;
    WholeInput input{data, size};
    if (DK_Open_File(app, file, &input, GiveWhole) == DK_NORMAL_COMPLETION) {
        ReadValues(file, 0);
        DK_Write_File(file, 0, nullptr, Discard);
    }
    DK_Free_File(&file);
    return 0;
}
