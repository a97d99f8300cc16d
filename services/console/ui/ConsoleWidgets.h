// The service console's windows over their models: the main window, the settings sheet and the
// start-up password prompt. Controls carry object names so tests find them.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProcessConsole.h"
#include "SettingsPages.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace korvia::console {

inline constexpr const char* kConsoleTitle = "Korvia Process Manager";

// Questions and messages in message boxes owned by `owner`.
ConsolePrompt MessageBoxPrompt(QWidget* owner);

class PasswordDialog : public QDialog {
public:
    PasswordDialog(std::string stored, QWidget* parent = nullptr);
    void accept() override;

private:
    std::string stored_;
    QLineEdit* field_;
};

class SettingsSheet : public QDialog {
public:
    SettingsSheet(SettingsPages& pages, const platform::TextTable& texts, QWidget* parent = nullptr,
                  std::function<std::optional<std::string>(QWidget*, const std::string&)> browser = {},
                  std::function<std::optional<std::string>(QWidget*)> databaseChooser = {});
    ~SettingsSheet() override;
    void accept() override;

    QTabWidget* Tabs() const { return tabs_; }

private:
    struct Pages;
    void BuildDicom();
    void BuildFolders();
    void BuildDisk();
    void BuildCompaction();
    void BuildPassword();
    void BuildMaintenance();
    void Refuse(int page, const PageRefusal& refusal);
    bool LeavePage(int page);

    SettingsPages& pages_;
    const platform::TextTable& texts_;
    std::function<std::optional<std::string>(QWidget*, const std::string&)> browser_;
    std::function<std::optional<std::string>(QWidget*)> databaseChooser_;
    QTabWidget* tabs_;
    std::unique_ptr<Pages> p_;
    int current_ = 0;
    bool switching_ = false;
};

class ConsoleWindow : public QDialog {
public:
    ConsoleWindow(ProcessConsole& console, std::function<void()> openSettings, QWidget* parent = nullptr);

    // Shows the model's state in the controls.
    void Show();
    // One refresh cycle (the window's timer runs it every second).
    void Tick();

private:
    void Act(void (ProcessConsole::*action)(), bool waitCursor);

    ProcessConsole& console_;
    QTreeWidget* list_;
    QPushButton *start_, *stop_, *kill_, *startAll_, *stopAll_, *killAll_, *register_, *unregister_;
    QPushButton *compact_, *maintain_, *rebuild_, *settings_;
    QLineEdit *connections_, *service_, *total_, *used_, *free_;
    QProgressBar *usedBar_, *highBar_, *lowBar_;
    QLabel *usedText_, *highText_, *lowText_;
    QTimer* timer_;
};

}  // namespace korvia::console
