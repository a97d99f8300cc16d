// Start-up of the toolkit and the registration of the local application.
#include "korvia/objects/DICOMLibrary.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "ObjectTrace.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMLibrary *";

void relay(DKlogInfo* record) { ToolkitLogRelay(record); }

// "On" for one toolkit level: OFF cleared, MEMORY set; "off": MEMORY cleared.
void routeToMemory(int level, bool on) {
    int flags = 0;
    if (DK_Get_Log_Destination(level, &flags) != DK_NORMAL_COMPLETION) flags = DK_LOG_DEST_OFF;
    if (on) flags = (flags & ~DK_LOG_DEST_OFF) | DK_LOG_DEST_MEMORY;
    else flags &= ~DK_LOG_DEST_MEMORY;
    DK_Set_Log_Destination(level, flags);
}

bool failInitialize(const std::string& text) {
    TraceLine(1, kClass, "Initialize()", text);
    return false;
}

}  // namespace

std::string CDICOMLibrary::m_strMachineSerialNumber;
std::map<std::string, int> CDICOMLibrary::m_mapTag;
std::map<std::string, CDICOMLibrary::DateFormat> CDICOMLibrary::s_dateFormats;
bool CDICOMLibrary::s_dateFormatsLoaded = false;

CDICOMLibrary::CDICOMLibrary(const char* tagFile) {
    s_dateFormatsLoaded = false;
    if (tagFile) LoadTags(tagFile);
}

CDICOMLibrary::~CDICOMLibrary() { delete[] m_aeTitle; }

bool CDICOMLibrary::Initialize(const char* folder, const char* aeTitle) {
    Barrier();
    TraceEntry(kClass, "Initialize()");
    if (!folder || chdir(folder) != 0)
        return failInitialize(FormatText("SetCurrentDirectory failed for directory: %s", folder ? folder : ""));

    std::string ini = folder;
    if (ini.empty() || ini.back() != '/') ini += '/';
    ini += "quenwick.ini";
    DK_STATUS status = DK_Set_QuenwickINI(ini.c_str());
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED)
        return failInitialize(
            FormatText("Unable to set the Quenwick.ini location to %s: %s", ini.c_str(), DK_Error_Message(status)));

    status = DK_Library_Initialization(DkProfileFunction, DkDictionaryFunction, nullptr);
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED)
        return failInitialize(FormatText("Unable to initialize the Dicora-3 library: %s", DK_Error_Message(status)));

    status = DK_Register_Application(&m_applicationID, aeTitle);
    if (status != DK_NORMAL_COMPLETION)
        return failInitialize(FormatText("Unable to register our AE title: %s", DK_Error_Message(status)));

    DK_Register_Enhanced_MemoryLog_Function(relay);

    // 1: errors only; 2: errors and warnings; anything else: errors, warnings and information.
    int level = sitebase::GetRegLocalMachineInt("DICOM Logging Level", 1);
    routeToMemory(0, true);
    routeToMemory(1, level != 1);
    routeToMemory(2, level != 1 && level != 2);

    if (!s_dateFormatsLoaded && ReadDateFormatFile("dateformats.txt")) {
        s_dateFormatsLoaded = true;
        TraceLine(3, kClass, "Initialize()", "User-defined date formats is in effect");
    }

    if (!ReadSyntaxListFile(folder))
        return failInitialize("Unable to read load an initialize default syntax lists");
    return true;
}

void CDICOMLibrary::SetAETitle(const char* title) {
    Barrier();
    TraceEntry(kClass, "SetAETitle()");
    delete[] m_aeTitle;
    m_aeTitle = nullptr;
    if (!title) return;
    size_t length = std::strlen(title);
    m_aeTitle = new char[length + 1];
    std::memcpy(m_aeTitle, title, length + 1);
}

const char* CDICOMLibrary::GetAETitle() {
    Barrier();
    return m_aeTitle;
}

int CDICOMLibrary::GetApplicationID() {
    Barrier();
    return m_applicationID;
}

}  // namespace korvia::objects
