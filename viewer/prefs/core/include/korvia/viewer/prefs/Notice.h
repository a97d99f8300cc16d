// How the preference models reach the user: message boxes and the exception dialog. The windows
// supply the real one; without one, messages go to the log. Also the texts of these models.
#pragma once

#include <string>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::prefs {

enum class Icon { Information, Warning, Stop };

class Notice {
public:
    virtual ~Notice() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, Icon icon = Icon::Warning) = 0;
    virtual void ShowException(const KorviaException& error, const std::string& location) = 0;
};

// Writes to the log; the default of every model.
class LogNotice final : public Notice {
public:
    void ShowMessage(const std::string& text, const std::string& caption, Icon icon) override;
    void ShowException(const KorviaException& error, const std::string& location) override;
};
Notice& DefaultNotice();

// Text `id` of the preferences table, else of the viewer's table.
std::string PrefsText(unsigned id);
// A KorviaException whose message is text `id`.
KorviaException PrefsError(unsigned id, std::string detail, int code = 0);
// Text `id` with its one "%s" replaced by `value`.
std::string PrefsText(unsigned id, const std::string& value);

}  // namespace korvia::viewer::prefs
