// The options sheet's template page: the eight template colours, the axis, attachment point and
// shadow marks, and the defaults; OK stores them in the user's settings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "korvia/viewer/prefs/qt/OptionsDialog.h"
#include "korvia/viewer/templates/TemplateSettings.h"

class QCheckBox;
class QPushButton;

namespace korvia::viewer::templates::qt {

class TemplatePageWidget : public prefs::qt::OptionsPageWidget {
public:
    // `repaint` shows the new colours in the views (after the settings are stored).
    TemplatePageWidget(TemplateDisplaySettings& settings, std::function<void()> repaint, QWidget* parent = nullptr);
    std::string Name() const override { return "Templates"; }
    bool Load() override;
    bool Apply() override;
    // The page's defaults, shown; nothing is stored before OK.
    void RestoreDefaults();
    const std::array<std::uint32_t, TemplateDisplaySettings::kCount>& Shown() const { return shown_; }

private:
    void ShowValues();
    TemplateDisplaySettings& settings_;
    std::function<void()> repaint_;
    std::array<std::uint32_t, TemplateDisplaySettings::kCount> shown_{};
    std::array<QPushButton*, TemplateDisplaySettings::kShowAxis> swatches_{};
    std::array<QCheckBox*, 3> flags_{};
};

}  // namespace korvia::viewer::templates::qt
