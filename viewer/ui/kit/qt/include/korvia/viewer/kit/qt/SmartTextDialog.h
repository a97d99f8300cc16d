// The dialog base of the viewer's progress, prompt, waiting and key dialogs: its controls are
// placed as in a dialog template (dialog units of the dialog's font) and known by their ids, and
// FitText wraps a message at its control's width and gives the control (and the dialog, when
// asked) the height the text needs, so the dialog can move what stands below it.
#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <string>

class QWidget;

namespace korvia::viewer::kit::qt {

// The thread's main window: the one set by the program, else the first top-level main window.
QWidget* GetMainFrame();
void SetMainFrame(QWidget* frame);
// The texts of the dialog kit and the toolbar pages, in the viewer's language.
std::string KitText(unsigned id);

class CSmartTextDialog : public QDialog {
public:
    // The size in dialog units; the parent may be null.
    CSmartTextDialog(int templateId, QWidget* parent, int widthDlu, int heightDlu);

    int TemplateId() const { return templateId_; }
    // Puts a control at its template rectangle (dialog units) under its id.
    QWidget* Place(int id, QWidget* control, int x, int y, int w, int h);
    QWidget* Control(int id) const;
    QRect DluRect(int x, int y, int w, int h) const;

    // False (height change 0, nothing touched) when there is no control with that id.
    bool FitText(int id, const QString& text, bool resizeDialog, bool editLineEnds, int& heightChange);
    // Moves a control down by `dy` pixels, its size kept.
    void MoveDown(int id, int dy);

private:
    int templateId_;
    std::map<int, QWidget*> controls_;
};

}  // namespace korvia::viewer::kit::qt
