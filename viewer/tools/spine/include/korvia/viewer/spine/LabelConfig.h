// Spine labelling: the labels to place and the options, the profile text they are kept in, and
// what the labelling dialog's buttons make of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvia::viewer::spine {

enum LabelMode { TEXT_ONLY = 0, TEXT_PLUS_ARROW = 1 };
enum LabelScope { ONE_IMAGE = 0, ALL_IMAGES = 1 };

struct LabelConfig {
    int mLabelMode = TEXT_PLUS_ARROW;
    int mScope = ALL_IMAGES;
    bool mWheelEnabled = true;
    std::vector<std::string> mLabels;
    std::uint32_t mIndex = 0;
    bool mSequence = true;

    bool ClampIndex();
    void Advance(std::int16_t step);
    std::string CurrentLabel();
    bool RemoveCurrent();
    std::string ToString();
    // Defaults first; false (and the defaults) when a label field is empty.
    bool Parse(const std::string& text);
};

// The vertebrae, head to foot: C1..C7, T1..T12, L1..L5, S1..S5.
const std::vector<std::string>& Vertebrae();

// The dialog's controls read into a configuration: one checked vertebra starts a sequence there
// over the whole spine; several are exactly those, head to foot.
LabelConfig ReadControls(bool textOnly, bool oneImage, bool wheel, const std::vector<bool>& checked);

// A wheel turn as label steps: away from the user (positive) towards the head. A turn smaller
// than one notch still counts one step its own way.
int WheelSteps(int delta);

}  // namespace korvia::viewer::spine
