// The job board's window and its settings sheet over the model. Controls carry object names so
// tests find them.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "JobBoardModel.h"
#include "korvia/platform/TextResources.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace korvia::jobboard {

unsigned JobBoardLanguage();
platform::TextTable LoadJobBoardTexts();

// "Settings": one page with the removal timeout in minutes.
class QueueSettingsSheet : public QDialog {
public:
    QueueSettingsSheet(std::uint32_t timeout, QWidget* parent = nullptr);
    void accept() override;
    std::uint32_t Timeout() const { return timeout_; }
    // The arrows: one step at once, ten once held for a second; never past 0 or 32767.
    void Step(int direction, bool held);

private:
    std::uint32_t timeout_;
    QLineEdit* field_;
};

class JobBoardWindow : public QDialog {
public:
    // `ask` answers Yes/No questions (a message box unless a test hands in its own).
    JobBoardWindow(JobBoardModel& model, std::uint32_t& timeout, const platform::TextTable& texts,
                   std::function<bool(const std::string&)> ask = {}, QWidget* parent = nullptr);

    void RefreshQueue();
    void UpdateCounters();
    void OnCopyData(long long slot);
    void OnDelete();
    void OnDeleteAll();
    void OpenSettings();
    void done(int result) override;

private:
    void Show();
    std::vector<int> SelectedSlots() const;
    // What Delete acts on: the selected rows when the focus row is among them (or there is
    // none), else the focus row alone, which the keys may have moved away from the selection.
    std::vector<int> PointedSlots() const;
    // The Delete question, naming the rows it deletes.
    std::string DeleteQuestion(const std::vector<int>& slots) const;

    JobBoardModel& model_;
    std::uint32_t& timeout_;
    const platform::TextTable& texts_;
    std::function<bool(const std::string&)> ask_;
    QTreeWidget* list_;
    QPushButton *refresh_, *delete_, *deleteAll_, *settings_;
    QLabel *pending_, *active_, *idle_, *total_;
    QTimer* timer_;
};

}  // namespace korvia::jobboard
