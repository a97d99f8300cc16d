// The settings dialog's behaviour without widgets: the four fields as text and their checks.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "FilterItself.h"

namespace korvia::tileequalizer {

class SettingsForm {
public:
    enum Field { ClipLimit = 0, Bins, RegionsX, RegionsY, FieldCount };

    struct Problem {
        Field field;
        std::string message;
    };

    explicit SettingsForm(const ClaheSettings& settings);

    std::string& Text(Field field) { return texts_[field]; }
    const std::string& Text(Field field) const { return texts_[field]; }

    // Checks the fields in dialog order; the first that fails is named with its message.
    std::optional<Problem> Check() const;
    // The settings the fields hold; only valid after Check() passed.
    ClaheSettings Result() const;

    static int ControlId(Field field);

private:
    std::array<std::string, FieldCount> texts_;
};

}  // namespace korvia::tileequalizer
