// A site's HIS/RIS interface library for the tests: it keeps a line per call. Kind 1 has every
// entry, kind 2 lacks SetStudyStatus and FilterDllMsg, kind 3 lacks CanExit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

namespace {
std::string calls;
std::string Texts(const VEVUDEDIZAVUZUD& r) {
    return std::string(r.StudyUID) + " " + r.PatientName + " " + r.Username + " pw=" + r.Password +
           " current=" + std::to_string(r.IsCurrentStudy);
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) const char* TestCalls() { return calls.c_str(); }
// Its settings "dialog": a line in the file KORVIA_TEST_HISRIS_MARK names, when set.
__attribute__((visibility("default"))) std::int32_t SetProperties(std::uintptr_t) {
    calls += "properties;";
    if (const char* mark = std::getenv("KORVIA_TEST_HISRIS_MARK"); mark && *mark)
        if (FILE* f = std::fopen(mark, "a")) {
            std::fputs("properties\n", f);
            std::fclose(f);
        }
    return 1;
}
__attribute__((visibility("default"))) std::int32_t ViewReport(VEVUDEDIZAVUZUD r) {
    calls += "view report " + Texts(r) + ";";
    return 8;
}
__attribute__((visibility("default"))) std::int32_t CreateReport(VEVUDEDIZAVUZUD r) {
    calls += "create report " + Texts(r) + ";";
    return 9;
}
__attribute__((visibility("default"))) std::int32_t GetStudyStatus(VEVUDEDIZAVUZUD r, char* status, char* user,
                                                                   std::uint32_t* colour) {
    calls += "status of " + std::string(r.StudyUID) + ";";
    std::string(63, 'S').copy(status, 64);  // every byte of the buffer, no end mark
    status[63] = 'S';
    std::snprintf(user, 64, "%s", "radiologist");
    *colour = 0xFF;
    return 3;
}
__attribute__((visibility("default"))) std::int32_t OnStudyOpen(VEVUDEDIZAVUZUD r) {
    calls += "open " + Texts(r) + ";";
    return 4;
}
__attribute__((visibility("default"))) std::int32_t OnStudyClose(VEVUDEDIZAVUZUD r) {
    calls += "close " + Texts(r) + ";";
    return 7;
}
__attribute__((visibility("default"))) std::int32_t OnActivateApp(std::int32_t) { return 1; }
#if TEST_LIBRARY_KIND != 3
// Refuses while KORVIA_TEST_HISRIS_REFUSE is set in the environment.
__attribute__((visibility("default"))) std::int32_t CanExit() {
    calls += "can exit;";
    return std::getenv("KORVIA_TEST_HISRIS_REFUSE") ? 0 : 1;
}
#endif
#if TEST_LIBRARY_KIND == 1
// Takes the key Q (or the virtual key KORVIA_TEST_HISRIS_TAKE names) and leaves every other message.
__attribute__((visibility("default"))) std::int32_t FilterDllMsg(const KVSTUDYMSG* m) {
    calls += "message " + std::to_string(m->message) + " " + std::to_string(m->wParam) + ";";
    const char* take = std::getenv("KORVIA_TEST_HISRIS_TAKE");
    const std::uintptr_t key = take ? static_cast<std::uintptr_t>(std::atoi(take)) : 'Q';
    return m->message == 0x100 && m->wParam == key ? 1 : 0;
}
__attribute__((visibility("default"))) std::int32_t SetStudyStatus(VEVUDEDIZAVUZUD* records, std::int32_t count) {
    calls += "status " + std::to_string(count);
    for (int i = 0; i < count; ++i) calls += " [" + Texts(records[i]) + "]";
    calls += ";";
    return 5;
}
#endif
}
