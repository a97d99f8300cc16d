#include "Status.h"

#include "dicora/dicora.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

extern "C" const char* DK_Error_Message(DK_STATUS status) {
    const char* text = nullptr;
    switch (static_cast<int>(status)) {
#define DK_STATUS_ENTRY(name, code, message)                                                         \
    case code:                                                                                       \
        text = message;                                                                              \
        break;
#include "dicora/DkStatusList.h"
#undef DK_STATUS_ENTRY
    default: break;
    }
    return text ? text : "Unknown Error";
}

namespace dicora {
namespace {

// The codec library's error codes, in ranges by facility; the library documents each code and
// the log names the facility and the code.
struct CodeRange {
    int low, high;
    const char* facility;
};

const CodeRange kRanges[] = {
    {-9000, -9000, nullptr}, {-8000, -8000, nullptr},  {-7221, -7200, "opcode"},
    {-7130, -7002, "opcode"}, {-3014, -3000, "thread"}, {-2622, -2615, "jpeg ls"},
    {-2608, -2608, "jpeg ls"}, {-2605, -2605, "jpeg ls"}, {-2602, -2601, "jpeg ls"},
    {-2559, -2541, "jpeg 2000"}, {-2539, -2534, "jpeg 2000"}, {-2532, -2530, "jpeg 2000"},
    {-2528, -2526, "jpeg 2000"}, {-2524, -2524, "jpeg 2000"}, {-2522, -2516, "jpeg 2000"},
    {-2510, -2509, "jpeg 2000"}, {-2504, -2503, "jpeg 2000"}, {-2501, -2500, "jpeg 2000"},
    {-2407, -2400, "wavelet"}, {-2313, -2300, "tiff"}, {-2209, -2200, "gif"},
    {-2110, -2105, "bmp"}, {-2103, -2100, "bmp"}, {-2022, -2000, "status"},
    {-1919, -1901, "pcx"}, {-1820, -1804, "png"}, {-1802, -1801, "png"},
    {-1708, -1700, "targa"}, {-1601, -1600, "progressive"}, {-1572, -1501, "jpeg"},
    {-1418, -1401, "huffman"}, {-1302, -1301, "lossless"}, {-1203, -1201, "dicom"},
    {-1119, -1101, "image"}, {-1040, -1024, "queue"}, {-1022, -1000, "resource"},
    {1, 9, "stream"},
};

const std::map<int, std::string>& codecTexts() {
    static const std::map<int, std::string> texts = [] {
        std::map<int, std::string> t;
        for (const CodeRange& r : kRanges)
            for (int code = r.low; code <= r.high; ++code)
                if (r.facility)
                    t[code] = std::string("Pegasus Error ") + r.facility + " condition " + std::to_string(code);
        t[1] = "Pegasus Error end of file";
        t[2] = "Pegasus Error scan non exist";
        t[3] = "Pegasus Error request scan not in buffer";
        t[9] = "Pegasus Error extra image data";
        t[-1000] = "Pegasus Error no pic resource";
        t[-1008] = "Pegasus Error bad data";
        t[-1013] = "Unexpected EOF";
        t[-1810] = "ERR PNG MISSING IDAT";
        t[-2000] = "Pegasus Error no status";
        t[-2500] = "Pegasus Error not jpeg 2000";
        t[-8000] = "Pegasus Error j2klib offset";
        t[-9000] = "Pegasus Error unexpected error";
        return t;
    }();
    return texts;
}

} // namespace

const char* DKI_GetCodecErrorText(int code) {
    const auto& texts = codecTexts();
    auto it = texts.find(code);
    if (it != texts.end()) return it->second.c_str();
    static thread_local char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Unknown error: %d", code);
    return fallback;
}

} // namespace dicora

namespace dicora {
namespace {

struct ReadFailure {
    DK_STATUS status = DK_NORMAL_COMPLETION;
    bool noted = false;
    char text[400] = "";
};

thread_local ReadFailure t_readFailure;

} // namespace

void DKI_BeginReadFailure() {
    t_readFailure.status = DK_NORMAL_COMPLETION;
    t_readFailure.noted = false;
    t_readFailure.text[0] = '\0';
}

void DKI_NoteReadFailure(const char* format, ...) {
    if (t_readFailure.noted) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_readFailure.text, sizeof t_readFailure.text, format, args);
    va_end(args);
    t_readFailure.noted = true;
}

bool DKI_ReadFailureNoted() { return t_readFailure.noted; }

void DKI_EndReadFailure(DK_STATUS status) {
    t_readFailure.status = status;
    if (status == DK_NORMAL_COMPLETION) DKI_BeginReadFailure();
}

} // namespace dicora

extern "C" const char* DK_Read_Failure_Message(DK_STATUS status) {
    const dicora::ReadFailure& last = dicora::t_readFailure;
    if (status != DK_NORMAL_COMPLETION && last.noted && last.status == status) return last.text;
    return DK_Error_Message(status);
}
