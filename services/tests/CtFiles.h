// CT image files made in code for the receiver's tests and bench: a meta group, the patient,
// study, series and image identity, and rows x columns 16-bit pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::services::test {

inline DK_STATUS WriteCtBlock(const char*, void* user, int size, void* data, int, int) {
    static_cast<std::ofstream*>(user)->write(static_cast<const char*>(data), size);
    return DK_NORMAL_COMPLETION;
}

// Needs the toolkit started. `study` and `image` number the UIDs under a fixed root; the patient
// is the study's own unless `patient` names another.
inline void MakeCt(const std::filesystem::path& path, int study, int image, int size = 4, int patient = -1) {
    if (patient < 0) patient = study;
    const std::string s = "1.2.826.0.1.3680043.9.20." + std::to_string(study);
    const std::string series = s + ".1";
    const std::string sop = series + "." + std::to_string(image);
    int id = -1;
    if (DK_Create_Empty_File(&id, path.c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("no file object");
    const std::string dims = std::to_string(size);
    const std::pair<std::uint32_t, std::string> values[] = {
        {0x00020002, "1.2.840.10008.5.1.4.1.1.2"}, {0x00020003, sop}, {0x00020010, "1.2.840.10008.1.2.1"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.2"}, {0x00080018, sop}, {0x00080020, "20240102"},
        {0x00080060, "CT"}, {0x00100010, "Doe^S" + std::to_string(patient)}, {0x00100020, "P" + std::to_string(patient)},
        {0x0020000D, s}, {0x0020000E, series}, {0x00200013, std::to_string(image)},
        {0x00280002, "1"}, {0x00280004, "MONOCHROME2"}, {0x00280010, dims}, {0x00280011, dims},
        {0x00280100, "16"}, {0x00280101, "12"}, {0x00280102, "11"}, {0x00280103, "0"},
    };
    for (const auto& [tag, value] : values) {
        DK_Add_Standard_Attribute(id, tag);
        DK_Set_Value_From_String(id, tag, value.c_str());
    }
    const unsigned char version[2] = {0, 1};
    DK_Add_Standard_Attribute(id, 0x00020001);
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + image);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), static_cast<int>(pixels.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_STATUS status = DK_Write_File(id, 0, &out, WriteCtBlock);
    DK_Free_File(&id);
    if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(status));
}

// `count` images of one study in a folder of their own; the folder.
inline std::filesystem::path MakeStudy(const std::filesystem::path& folder, int study, int count, int size = 4) {
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= count; ++i) MakeCt(folder / ("ct" + std::to_string(i) + ".dcm"), study, i, size);
    return folder;
}

}  // namespace korvia::services::test
