// What the two video dialogs share: their controls and form, the file choice, the progress of the
// writing and the messages.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QWidget;

namespace korvia::viewer::avi::qt {

struct AviControls {
    QSpinBox *rate, *width, *height;
    QSlider* quality;
    QLabel* qualityLabel;
    QLineEdit* time;
    QComboBox* encoders;
    QPushButton *create, *view, *close;
};
// Makes the controls and lays `dialog` out with them; `extra` is the row after the rate.
AviControls LayOutAviDialog(QDialog& dialog, const QString& extraLabel, QWidget* extra);

QString AviText(unsigned id, const char* fallback);
void TellAvi(QWidget& parent, const std::function<void(const QString&)>& message, unsigned id, const char* fallback);
// The file to write, ".avi" added when it has no extension; empty when cancelled.
QString ChooseAviPath(QWidget& parent, const std::function<QString()>& choosePath);
// Runs `write` (it reports (done, total)) under a progress dialog of `frames` steps.
using AviWrite = std::function<bool(const std::function<void(int, int)>& progress, std::string& error)>;
bool WriteAviWithProgress(QWidget& parent, int frames, const AviWrite& write);
// Opens the written file with the desktop's player; false when none took it.
bool OpenAvi(const std::string& path);

}  // namespace korvia::viewer::avi::qt
