// The windows of the volume build: the slice choice dialog over SliceChooser, and the loading
// dialog run while a StackBuild works on its thread.
#pragma once

#include <QDialog>

#include "korvia/viewer/volumeview/SliceChooser.h"
#include "korvia/viewer/volumeview/StackBuild.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;

namespace korvia::viewer::volumeview::qt {

class StackDiagram;

class CAdvancedVolumeDlg : public QDialog {
public:
    // The chooser was built from the view's images; the dialog refines it.
    CAdvancedVolumeDlg(SliceChooser& chooser, std::vector<CImage*> images, const CImage* current, float windowWidth,
                       float windowCentre, QWidget* parent = nullptr);
    // Create pressed and confirmed.
    bool Run();
    void accept() override;

    QPushButton* CreateButton() const { return create_; }

private:
    void Fill();
    void Refresh();
    void ShowSlice();
    SliceChooser& chooser_;
    std::vector<CImage*> images_;
    const CImage* current_;
    float windowWidth_, windowCentre_;
    QListWidget* list_;
    QSlider* slider_;
    QSpinBox *index_, *from_, *to_;
    QLabel *position_, *total_, *preview_, *lowEnd_, *highEnd_;
    QCheckBox *include_, *byTime_;
    QComboBox* level_;
    QLineEdit *required_, *available_;
    QPushButton* create_;
    StackDiagram* diagram_;
    bool filling_ = false;
};

// Runs the build on its thread while the loading dialog shows its progress; false on Cancel.
bool RunBuildWithProgress(StackBuild& build, const std::string& loadingText, QWidget* parent = nullptr);

}  // namespace korvia::viewer::volumeview::qt
