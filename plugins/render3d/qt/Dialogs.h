// DeepView's Qt windows: the preset-name dialog, the volume progress window, the curve frame and
// the two transfer-function editors. Each shows its model's state and forwards input to it.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "EditorModels.h"
#include "Renderer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QCheckBox;
class QGroupBox;
class QTimer;

namespace korvia::render3d {

class PresetNameDialog : public QDialog {
public:
    explicit PresetNameDialog(QWidget* parent = nullptr);
    void SetExistingNames(const std::vector<std::string>* names) { existing_ = names; }
    void SetName(const std::string& name);
    std::string Name() const;
    QLineEdit* Edit() const { return edit_; }
    // Answers the overwrite question without a box (tests); unset asks the user.
    std::function<bool()> confirmOverwrite;
    std::function<void(const QString&)> showMessage;
    void accept() override;

private:
    QLineEdit* edit_;
    const std::vector<std::string>* existing_ = nullptr;
};

class ProgressDialog : public QDialog, public ProgressWindow {
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    void SetCaption(const std::string& text) override;
    void SetRange(int low, int high) override;
    void SetStep(int step) override;
    void StepIt() override;
    const ProgressModel& Model() const { return model_; }
    QProgressBar* Bar() const { return bar_; }

private:
    ProgressModel model_;
    QProgressBar* bar_;
};

// The frame the histogram picture and an editor's lines are drawn in.
class CurveFrame : public QWidget {
public:
    using Painter = std::function<void(class QPainter&)>;
    explicit CurveFrame(QWidget* parent = nullptr);
    void SetPainter(Painter painter) { painter_ = std::move(painter); }
    std::function<void(QMouseEvent*)> onPress, onMove, onRelease;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    Painter painter_;
};

// An editor's window side: message boxes, questions, the name dialog and message 2025.
class QtEditorUi : public EditorUi {
public:
    QtEditorUi(QWidget* owner, ViewHandle view) : owner_(owner), view_(view) {}
    void SetView(ViewHandle view) { view_ = view; }
    void Message(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text) override;
    bool AskPresetName(const std::vector<std::string>& existing, std::string& name) override;
    void PostRedraw(int wParam, int lParam) override;
    void Repaint() override;

private:
    QWidget* owner_;
    ViewHandle view_;
};

// Draws a view's histogram picture into the frame.
void PaintHistogram(QPainter& p, const CTransferCurveView& view, int width, int height);

class ColorEditorDialog : public QDialog {
public:
    ColorEditorDialog(std::string presetPath, ViewHandle view, QWidget* parent = nullptr);
    ColorEditorModel& Model() { return *model_; }
    void SetView(ViewHandle view) { ui_.SetView(view); }
    void Refresh();
    CurveFrame* Frame() const { return frame_; }

private:
    void DrawCurve(QPainter& p);
    void ReadFields();

    QtEditorUi ui_;
    std::unique_ptr<ColorEditorModel> model_;
    CurveFrame* frame_;
    QLabel *left_, *right_;
    QGroupBox* group_;
    QSpinBox *opacity_, *sharpness_, *leftBound_, *rightBound_, *bandCount_;
    QPushButton *zoomIn_, *zoomOut_, *panLeft_, *panRight_;
    QComboBox* presets_;
    std::string baseTitle_;
    bool updating_ = false;
};

class GrayEditorDialog : public QDialog {
public:
    GrayEditorDialog(std::string presetPath, ViewHandle view, QWidget* parent = nullptr);
    GrayEditorModel& Model() { return *model_; }
    void SetView(ViewHandle view) { ui_.SetView(view); }
    void Refresh();
    CurveFrame* Frame() const { return frame_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void DrawLines(QPainter& p);
    void ReadFields();

    QtEditorUi ui_;
    std::unique_ptr<GrayEditorModel> model_;
    CurveFrame* frame_;
    QLabel *left_, *right_;
    QSpinBox *window_, *level_, *slope_, *position_, *sensitivity_;
    QCheckBox *invertWindow_, *invertOpacity_;
    QPushButton *zoomIn_, *zoomOut_, *panLeft_, *panRight_;
    QComboBox* presets_;
    QTimer* timer_;
    bool updating_ = false;
};

// The renderer's editors on Qt: made on first use, kept hidden or shown.
class QtEditorHost : public EditorHost {
public:
    QtEditorHost() = default;
    ~QtEditorHost() override;
    void ShowEditor(int editorType, ViewHandle view) override;
    void HideColorEditor() override;
    void SetPresetContext(const PresetContext& context) override;
    void SelectPreset(int editorType, const std::string& name) override;
    std::string PresetName(int editorType) override;
    int PresetNames(int editorType, std::vector<std::string>& names) override;
    void SetVolumeData(const CValueHistogram* histogram) override;
    void Poll(Ckv3DManager& renderer) override;
    void SetWindowLevel(int width, int centre) override;
    void SetOpacityWindow(int width, int centre) override;
    void SetOpacityEnabled(bool enabled) override;
    void SetWindow(ViewHandle view) override;

    // Made on first call, at the view window's client origin.
    ColorEditorDialog* Color(ViewHandle view);
    GrayEditorDialog* Gray(ViewHandle view);

private:
    void PlaceAtView(QWidget* editor, ViewHandle view);

    int displayWidth_ = 0, displayCentre_ = 0, opacityWidth_ = 0, opacityCentre_ = 0;
    bool opacityEnabled_ = true;
    std::unique_ptr<ColorEditorDialog> color_;
    std::unique_ptr<GrayEditorDialog> gray_;
    PresetContext context_;
    bool hasContext_ = false;
    const CValueHistogram* histogram_ = nullptr;
    ViewHandle view_ = 0;
};

// Message 2025 to the view window through the viewer's relay (nothing without one).
void PostViewRedraw(ViewHandle view, int wParam, int lParam);

}  // namespace korvia::render3d
