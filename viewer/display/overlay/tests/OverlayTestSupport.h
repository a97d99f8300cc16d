// What the overlay tests share: a device context with fixed metrics that records what it draws,
// and profiles built from a section's text.
#pragma once

#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer::test {

// Every character is 10 pixels wide; a line is a quarter of the font's tenths of a point high.
class MetricDC : public CDC {
public:
    struct Drawn {
        std::string text;
        RECT rect;
        unsigned format;
        int tenths;
    };
    std::vector<Drawn> drawn;
    int measures = 0;

    void FillSolidRect(const RECT&, COLORREF) override {}
    COLORREF SetTextColor(COLORREF c) override {
        COLORREF p = colour_;
        colour_ = c;
        return p;
    }
    COLORREF GetTextColor() const override { return colour_; }
    FontSpec SelectFont(const FontSpec& f) override {
        FontSpec p = font_;
        font_ = f;
        return p;
    }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        const int h = std::max(1, font_.tenthsOfPoint / 4);
        if (format & DT_CALCRECT) {
            ++measures;
            r.right = r.left + 10 * static_cast<int>(text.size());
            r.bottom = r.top + h;
            return h;
        }
        // The shadow pass and the text pass: keep the text pass (drawn in the context's colour).
        if (colour_ != 0 || shadowKept_) drawn.push_back({text, r, format, font_.tenthsOfPoint});
        return h;
    }
    void TextOut(int, int, const std::string&) override {}
    SIZE GetTextExtent(const std::string& text) override {
        return {10 * static_cast<int>(text.size()), std::max(1, font_.tenthsOfPoint / 4)};
    }
    bool HasFontFamily(const std::string& family) override { return family == "DejaVu Sans" || family == "Mono"; }
    void XorLine(int, int, int, int) override {}
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& d : drawn) out.push_back(d.text);
        return out;
    }

private:
    COLORREF colour_ = 0xFFFFFF;
    FontSpec font_;
    bool shadowKept_ = false;
};

inline ui::XmlDocument Profile(const std::string& section) {
    return ui::ParseXml("<PREFERENCES Version=\"3.1.0\">" + section + "</PREFERENCES>");
}

inline std::string Layouts(const std::string& modalities, const std::string& items = {}) {
    return "<KORVIAOVERLAY><DISPLAYITEMDEFINITION><KORVIADEFINEDITEMS>" + items +
           "</KORVIADEFINEDITEMS></DISPLAYITEMDEFINITION><LAYOUTDEFINITION>" + modalities +
           "</LAYOUTDEFINITION></KORVIAOVERLAY>";
}

}  // namespace korvia::viewer::test
