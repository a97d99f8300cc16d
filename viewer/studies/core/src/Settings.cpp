#include <chrono>

#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/studies/StudyManagerHost.h"

namespace korvia::viewer::studies {

StudyManagerSettings ReadStudyManagerSettings() {
    StudyManagerSettings s;
    auto key = sitebase::OpenSettingsKey();
    const platform::RegistryKey* k = key ? &*key : nullptr;
    auto number = [&](const char* name, int fallback) {
        if (!k) return fallback;
        auto v = k->GetDword(name);
        return v ? static_cast<int>(*v) : fallback;
    };
    s.dicomWildcards = number("DICOM Wildcards", 1) != 0;
    s.hospitalNumberPrefixes = number("RUZ", 0) != 0;
    s.retrieveSeparateSeries = number("RetrieveSeparateSeries", 0) != 0;
    s.protocolServerDisabled = number("Disable Hanging Protocol Server", 1) != 0;
    s.languageId = number("Language ID", 1033);
    return s;
}

TickClock SteadyTicks() {
    return [] {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    };
}

}  // namespace korvia::viewer::studies
