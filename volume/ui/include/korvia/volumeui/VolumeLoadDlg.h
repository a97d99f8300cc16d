// The modal dialog shown while a worker thread builds a volume or writes a hologram export: the
// message, a progress bar following a value someone else owns, a turning, pulsing cube and Cancel.
#pragma once

#include "korvia/volume/OrientCube.h"
#include "korvia/volume/VolumeLoadModel.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

class CVolumeLoadDlg : public QDialog {
public:
    explicit CVolumeLoadDlg(QWidget* parent = nullptr);
    ~CVolumeLoadDlg() override;

    // Accepted (1) when the progress reached its full scale, Rejected on Cancel or close.
    int DoModal();

    CVolumeLoadModel m_model;  // the caller sets the message and the progress source before DoModal

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTimer();

    QLabel* m_text;
    QProgressBar* m_bar;
    QTimer* m_timer;
    std::unique_ptr<CkvOrientCube> m_cube;
    CkvRect m_cubeRect;
    std::uint32_t m_cubeColour = 0x0000FFFF;
};
