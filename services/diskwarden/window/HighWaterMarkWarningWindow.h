// The Qt face of the high-water warning: a topmost dialog, hidden when made, that shows the
// figures of its HighWaterMarkWarningDlg and hands OK and Cancel to it.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "HighWaterMarkWarningDlg.h"

class QRadioButton;

namespace korvia::services {

class HighWaterMarkWarningWindow : public QDialog, public WarningView {
public:
    explicit HighWaterMarkWarningWindow(HighWaterMarkWarningDlg& dialog, QWidget* parent = nullptr);
    ~HighWaterMarkWarningWindow() override;

    void Present() override;
    void Conceal() override;
    bool Pump() override;

    void accept() override;
    void reject() override;

private:
    HighWaterMarkWarningDlg& m_dialog;
    QRadioButton* m_permit = nullptr;
    QRadioButton* m_suspend = nullptr;
};

// The warning of the disk manager: with a window when a display is reachable (a Qt application
// is made for it on first use), else without one, so that the default answer stands.
std::unique_ptr<HighWaterWarning> CreateHighWaterWarning(int high, int low, const std::string& directory,
                                                         const VolumeMeter& meter = MeasureVolume);

}  // namespace korvia::services
