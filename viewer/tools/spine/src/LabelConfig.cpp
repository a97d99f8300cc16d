/*
 * Keeps the list of spine labels with the current position in it, steps through the list, and
 * converts it to and from one line of fields separated by bars. The index can point past the end
 * once the list has shrunk, so the methods that read the current label clamp it first. A
 * configuration is either a sequence, written out as its current label alone, or an explicit list,
 * written out in full.
 */
#include "korvia/viewer/spine/LabelConfig.h"

#include <algorithm>

namespace korvia::viewer::spine {

namespace {

// Strips blanks only, so tabs stay. A string of nothing but blanks becomes empty, which Parse
// rejects.
std::string TrimSpaces(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// False reports that the index had to move: with three labels, 3 becomes 2. An empty list returns
// true and leaves the index as it is.
bool LabelConfig::ClampIndex() {
    if (!mLabels.empty() && mIndex >= mLabels.size()) {
        mIndex = static_cast<std::uint32_t>(mLabels.size() - 1);
        return false;
    }
    return true;
}

void LabelConfig::Advance(std::int16_t step) {
    // Computed in signed 64 bits because the index is unsigned: 0 with step -1 must stop at 0 and
    // not wrap round. Upwards, 27 with step 5 stops at 28 in a list of 29.
    if (step < 0) mIndex = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t(mIndex) + step));
    else if (step > 0 && !mLabels.empty())
        mIndex = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t(mLabels.size()) - 1, std::int64_t(mIndex) + step));
}

std::string LabelConfig::CurrentLabel() {
    ClampIndex();
    return mIndex < mLabels.size() ? mLabels[mIndex] : std::string();
}

bool LabelConfig::RemoveCurrent() {
    ClampIndex();
    // The following label slides into the freed place, so the index stays. Removing the last of
    // three moves it from 2 to 1 and returns false.
    if (mIndex < mLabels.size()) mLabels.erase(mLabels.begin() + mIndex);
    return ClampIndex();
}

std::string LabelConfig::ToString() {
    std::string text = std::string("LABELTYPE=") + (mLabelMode ? "TEXT_PLUS_ARROW" : "TEXT_ONLY");
    text += std::string("|LABELMODE=") + (mScope ? "ALL_IMAGES" : "ONE_IMAGE");
    text += std::string("|MOUSEWHEELUSAGE=") + (mWheelEnabled ? "WHEEL_ENABLE" : "WHEEL_DISABLE");
    ClampIndex();
    if (mSequence) {
        if (!mLabels.empty()) text += "|" + CurrentLabel();
    } else {
        for (const std::string& l : mLabels) text += "|" + l;
    }
    return text;
}

bool LabelConfig::Parse(const std::string& text) {
    *this = LabelConfig{};
    if (text.empty()) return true;
    // Filled separately, so a bad field halfway through leaves the defaults and not a partial
    // result.
    LabelConfig parsed;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        const std::string field = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // A field with an equals sign is never taken as a label; one with an unknown name is
        // skipped.
        if (const auto eq = field.rfind('='); eq != std::string::npos) {
            const std::string value = field.substr(eq + 1);
            if (field.find("LABELTYPE") != std::string::npos) parsed.mLabelMode = value.find("TEXT_ONLY") != std::string::npos ? 0 : 1;
            else if (field.find("LABELMODE") != std::string::npos) parsed.mScope = value.find("ONE_IMAGE") != std::string::npos ? 0 : 1;
            else if (field.find("MOUSEWHEELUSAGE") != std::string::npos)
                parsed.mWheelEnabled = value.find("WHEEL_DISABLE") == std::string::npos;
        } else {
            const std::string label = TrimSpaces(field);
            // Two bars in a row or a bar at the end also produce an empty field and fail the whole
            // text.
            if (label.empty()) return false;
            parsed.mLabels.push_back(label);
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    *this = parsed;
    return true;
}

const std::vector<std::string>& Vertebrae() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (int i = 1; i <= 7; ++i) v.push_back("C" + std::to_string(i));
        for (int i = 1; i <= 12; ++i) v.push_back("T" + std::to_string(i));
        for (int i = 1; i <= 5; ++i) v.push_back("L" + std::to_string(i));
        for (int i = 1; i <= 5; ++i) v.push_back("S" + std::to_string(i));
        return v;
    }();
    return all;
}

LabelConfig ReadControls(bool textOnly, bool oneImage, bool wheel, const std::vector<bool>& checked) {
    LabelConfig c;
    c.mWheelEnabled = wheel;
    c.mScope = oneImage ? ONE_IMAGE : ALL_IMAGES;
    c.mLabelMode = textOnly ? TEXT_ONLY : TEXT_PLUS_ARROW;
    const std::vector<std::string>& all = Vertebrae();
    for (std::size_t i = 0; i < all.size() && i < checked.size(); ++i)
        if (checked[i]) c.mLabels.push_back(all[i]);
    c.mIndex = 0;
    c.mSequence = false;
    if (c.mLabels.size() == 1) {
        // Copied before the list is replaced, or the search would look for C1. With only T1
        // checked, the list becomes all 29 vertebrae and the index 7.
        const std::string one = c.mLabels.front();
        c.mSequence = true;
        c.mLabels = all;
        c.mIndex = static_cast<std::uint32_t>(std::find(all.begin(), all.end(), one) - all.begin());
    }
    return c;
}

int WheelSteps(int delta) {
    // One notch is 120 and the division drops the remainder: -300 gives -2, while 60 gives 0 and
    // is raised to 1 below.
    const int steps = delta / 120;
    if (steps != 0) return steps;
    return delta > 0 ? 1 : delta < 0 ? -1 : 0;
}

}  // namespace korvia::viewer::spine
