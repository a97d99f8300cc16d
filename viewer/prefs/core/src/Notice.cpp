/*
 * Supplies the message texts and errors of the preferences code, and a notice that writes to the
 * log instead of showing a window. Texts come from a table per language, with the viewer's own
 * texts behind it.
 */
#include "korvia/viewer/prefs/Notice.h"

#include <map>
#include <mutex>

#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"

namespace korvia::viewer::prefs {

void LogNotice::ShowMessage(const std::string& text, const std::string& caption, Icon) {
    sitebase::Log(caption + ": " + text, sitebase::MISC);
}

void LogNotice::ShowException(const KorviaException& error, const std::string& location) {
    sitebase::Log(location + ": " + error.GetMessage() + " " + error.GetDetail(), sitebase::MISC);
}

// One shared object serves all callers that bring no notice of their own.
Notice& DefaultNotice() {
    static LogNotice notice;
    return notice;
}

std::string PrefsText(unsigned id) {
    static std::mutex lock;
    static std::map<int, platform::TextTable> tables;
    // Read on each call, so a changed language takes effect at the next text.
    int language = App().ViewerLanguageID;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = tables.find(language);
        if (it == tables.end())
            it = tables.emplace(language, platform::TextTable::Load("KorviaPrefs", static_cast<unsigned>(language))).first;
        // The text is copied while the lock is held.
        if (std::optional<std::string> text = it->second.Find(id)) return *text;
    }
    return ViewerText(id);
}

// Only the first "%s" is replaced.
std::string PrefsText(unsigned id, const std::string& value) {
    std::string text = PrefsText(id);
    if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Builds the exception; throwing it is up to the caller.
KorviaException PrefsError(unsigned id, std::string detail, int code) {
    return KorviaException(PrefsText(id), code, std::move(detail));
}

}  // namespace korvia::viewer::prefs
