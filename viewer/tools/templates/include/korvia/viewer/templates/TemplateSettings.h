// The colours and marks placed templates are drawn with, kept in the user's settings and shared by
// every template; a change shows at the next repaint.
#pragma once

#include <array>
#include <cstdint>

namespace korvia::viewer::templates {

struct TemplateDisplaySettings {
    enum Value {
        kColour,
        kSelectedColour,
        kLockedColour,
        kSelectedLockedColour,
        kShadowColour,
        kAxisColour,
        kAttachmentColour,
        kConnectedColour,
        kShowAxis,
        kShowAttachmentPoints,
        kShowShadow,
        kCount
    };
    static const char* const kNames[kCount];
    static std::array<std::uint32_t, kCount> Defaults();

    // The defaults, then what the user's settings hold.
    TemplateDisplaySettings();
    // Only DWORD values are taken; flags become 0 or 1. False when the key cannot be opened.
    bool Load();
    bool Save() const;

    std::array<std::uint32_t, kCount> values;
};

}  // namespace korvia::viewer::templates
