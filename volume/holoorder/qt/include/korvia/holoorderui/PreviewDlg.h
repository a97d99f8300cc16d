// The hologram preview: the volume as it will lie on the film, from the front and the side, with
// scale, centring, the position dialog and the order wizard. The rules are VozovorPreview's.
#pragma once

#include "korvia/holoorder/Preview.h"
#include "korvia/holoorderui/OrderWizardDlg.h"

#include <QDialog>
#include <QImage>

#include <memory>

class QLineEdit;
class QDoubleSpinBox;
class QSpinBox;

namespace korvia::holoorderui {

class CVozovorPreviewDlg;

// The modeless position dialog: data centre, film position, rotation and the crop corners.
class CPositionDlg : public QDialog {
public:
    explicit CPositionDlg(CVozovorPreviewDlg& owner);
    void Show(const holoorder::PositionValues& values);
    holoorder::PositionValues Values() const;
    QDoubleSpinBox *centre[3] = {}, *film[3] = {}, *cropMax[3] = {}, *cropMin[3] = {};
    QSpinBox* rotation[3] = {};
    void Apply();

private:
    CVozovorPreviewDlg& owner_;
};

class CVozovorPreviewDlg : public QDialog, public IkvNotifyWindow {
public:
    explicit CVozovorPreviewDlg(QWidget* parent = nullptr);
    ~CVozovorPreviewDlg() override;

    void SetSimgramContext(CkvSimgramContext& owner) { model.SetSimgramContext(owner); }
    void SetPatientPositionVolume(double x, double y, double z) { model.SetPatientPositionVolume(x, y, z); }
    void SetDefaultAnnotation(const std::string& text) { m_strAnnotation = text; }
    void SetAuditLog(holoorder::AuditWriter audit) { audit_ = std::move(audit); }

    // Render-thread messages, queued to the dialog's thread.
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

    void DrawSimgrams();
    void OnCenter();
    void OnSetPosition();
    void OnOrderVozovor();
    void OnChangeEditScale();

    holoorder::VozovorPreview model;
    std::string m_strAnnotation;
    std::string m_strAuditText1, m_strAuditText2, m_strAuditText3, m_strAuditText4;
    std::unique_ptr<CVoxelPropertySheet> m_pOrderSheet;  // the last order attempt's wizard
    holoorder::SnapshotCapture capture;                  // the dialog as the order started
    MessageSink messages;
    // Runs the wizard (its Run by default); tests answer for the user.
    std::function<int(CVoxelPropertySheet&)> runWizard;

    QLineEdit* scale = nullptr;
    QWidget *frontView = nullptr, *sideView = nullptr;
    QImage frontImage, sideImage;
    CPositionDlg* position = nullptr;

protected:
    // The first showing draws both views, as their first paint does.
    void showEvent(QShowEvent* event) override;

private:
    void OnImageReady(std::intptr_t context);
    void OnProgressBar(std::uintptr_t context, std::intptr_t percent);
    void DrawView(bool front);
    CkvRect CubeRect() const;

    holoorder::AuditWriter audit_;
    bool drawn_ = false;
    std::unique_ptr<sitebase::CDatabase, void (*)(sitebase::CDatabase*)> database_{nullptr, nullptr};
};

}  // namespace korvia::holoorderui
