// The two dialogs that capture one key press for the customisation page: an accelerator with
// the modifiers held at that moment, and the key that stands in for one mouse move of a tool.
// Both read the key before the dialog's own keyboard handling and close as soon as they have one.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "korvia/viewer/kit/qt/SmartTextDialog.h"

namespace korvia::viewer::customize::qt {

class CToolBarSetAccelDlg : public QDialog {
public:
    explicit CToolBarSetAccelDlg(QWidget* parent = nullptr);
    // One key-down with the modifiers held; true when it was taken (the dialog then closes).
    bool HandleKey(int virtualKey, bool ctrlDown, bool altDown, bool shiftDown);
    void OnNoKey();

    std::string keyText;
    bool ctrl = false, alt = false, shift = false, done = false;

protected:
    bool event(QEvent* event) override;
};

class CSetMouseButtonMapDlg : public kit::qt::CSmartTextDialog {
public:
    enum : int { kTemplate = 581, kPrompt = 1619, kCancel = 2 };
    // `message` shows a refusal; `text` gives the dialog's texts by number.
    CSetMouseButtonMapDlg(const QString& prompt, std::function<void(const std::string&)> message,
                          std::function<std::string(unsigned)> text, QWidget* parent = nullptr);
    // One key-down; true when the key was taken (the dialog then closes).
    bool HandleKey(int virtualKey);
    int GetKey() const { return key_; }

protected:
    bool event(QEvent* event) override;

private:
    std::function<void(const std::string&)> message_;
    std::function<std::string(unsigned)> text_;
    int key_ = -1;
};

// The virtual-key code of a key event; 0 when it has none.
int VirtualKeyOf(const QEvent& keyEvent);

}  // namespace korvia::viewer::customize::qt
