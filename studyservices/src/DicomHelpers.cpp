/*
 * Converts attribute values between toolkit objects and backslash-separated text, and checks,
 * makes and derives folders of the storage tree. GetTagToString joins the values and
 * SetTagFromString splits them again; both must use the toolkit's first-value call before its
 * next-value calls, which continue from there. The folder functions work on the path text, and
 * MakeDICOMPath makes a single level, so a caller needing two makes the outer one first. No state
 * is kept between calls.
 */
#include "DicomHelpers.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "korvia/studyindex/DICOMFileImporter.h"

namespace korvia::studyservices {

namespace fs = std::filesystem;

DK_STATUS GetTagToString(int objectID, std::uint32_t tag, std::string& text) {
    if (objectID == -1) return DK_CANNOT_COMPLY;
    int count = 0;
    DK_STATUS status = DK_Get_Value_Count(objectID, tag, &count);
    // present without a value: the empty text
    if (status == DK_NULL_VALUE || status == DK_EMPTY_VALUE) count = 0;
    else if (status != DK_NORMAL_COMPLETION) return status;
    char buffer[256] = {};
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Keeps a byte for the terminator behind the separator. For ORIGINAL and PRIMARY, used
            // is 8 after the first value, the separator goes to index 8, the second value starts
            // at 9 with 247 bytes of room, and used ends at 16.
            if (used + 1 >= sizeof buffer) return DK_BUFFER_TOO_SMALL;
            buffer[used++] = '\\';
        }
        int room = static_cast<int>(sizeof buffer - used);
        status = i == 0 ? DK_Get_Value_To_String(objectID, tag, room, buffer + used)
                        : DK_Get_Next_Value_To_String(objectID, tag, room, buffer + used);
        // an empty value among others reads as null or not yet set: it stays empty
        if (status == DK_NULL_VALUE || status == DK_EMPTY_VALUE) buffer[used] = '\0';
        else if (status != DK_NORMAL_COMPLETION) return status;
        used += strnlen(buffer + used, sizeof buffer - used);
    }
    text.assign(buffer, used);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS SetTagFromString(int objectID, std::uint32_t tag, const char* text, int length) {
    int count = 0;
    DK_STATUS status = DK_Get_Value_Count(objectID, tag, &count);
    // The count itself is not used; asking for it shows whether the attribute exists and can be
    // set.
    if (status == DK_INVALID_TAG) {
        status = DK_Add_Standard_Attribute(objectID, tag);
        if (status == DK_NORMAL_COMPLETION) status = DK_Get_Value_Count(objectID, tag, &count);
    }
    if (status == DK_INVALID_TAG || status == DK_INVALID_MESSAGE_ID) return status;
    std::string all = text ? std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length)) : std::string();
    std::size_t start = 0;
    bool first = true;
    // Runs at least once, so an empty or null text sets one empty value. "A\B" sets A, then B; a
    // trailing backslash adds an empty last value.
    for (;;) {
        std::size_t end = all.find('\\', start);
        std::string piece = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        status = first ? DK_Set_Value_From_String(objectID, tag, piece.c_str())
                       : DK_Set_Next_Value_From_String(objectID, tag, piece.c_str());
        // Values set in earlier rounds stay set when a later one is refused.
        if (status == DK_NULL_POINTER_PARM || status == DK_INCOMPATIBLE_VR || status == DK_VALUE_OUT_OF_RANGE) return status;
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return DK_NORMAL_COMPLETION;
}

bool IsSUIDValid(std::string_view name) { return name.empty() || studyindex::IsStorageName(name); }

bool MakeDICOMPath(const std::string& folder) {
    std::error_code ec;
    std::string name = fs::path(folder).filename().string();
    // "." and ".." would lead out of the store even when they exist.
    if (name == "." || name == "..") return false;
    if (!studyindex::IsStorageName(name)) return fs::exists(folder, ec);
    // one call whether it is made now or was there: a new study makes two of them per image
    ::mkdir(folder.c_str(), 0777);
    return true;
}

// "/a/b//c" gives "/a/b", "/c" gives "/", and a name without a slash gives an empty text.
std::string FolderOf(const std::string& file) {
    std::size_t end = file.rfind('/');
    if (end == std::string::npos) return {};
    while (end > 0 && file[end - 1] == '/') --end;
    return end == 0 ? std::string("/") : file.substr(0, end);
}

}  // namespace korvia::studyservices
