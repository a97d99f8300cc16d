// The Qt side of the session: the time since the user's last input in this program, and the
// hiding, restoring and one-by-one closing of the viewer's windows at lock and logout.
// User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvia::viewer::app {

// Keys, buttons, wheel and moves of the mouse reaching any window of the program. Wayland
// gives no desktop-wide idle time, so the program's own input is what counts.
class CInputClock : public QObject {
public:
    explicit CInputClock(QObject* parent = nullptr);
    std::uint64_t IdleSeconds() const;
    void Touch() { last_.restart(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer last_;
};

class CWindowSweep {
public:
    struct Hooks {
        std::function<std::vector<QWidget*>()> seriesWindows;
        std::function<void(QWidget*)> forceClose;  // the series window's forced close; none: close()
        std::function<bool()> jobBoardVisible;     // the send-queue monitor
        std::function<void()> toggleJobBoard;
        std::function<bool()> endDumpProcess;      // true when a running DICOM dump was ended
        // The DICOM dump's windows, another program's: what was hidden, topmost first.
        std::function<std::vector<unsigned long>()> hideDumpWindows;
        std::function<bool(unsigned long)> showDumpWindow;  // false when it is gone
        std::function<bool(unsigned long)> dumpWindowExists;
    };
    CWindowSweep(QWidget* frame, Hooks hooks) : frame_(frame), hooks_(std::move(hooks)) {}

    // The owner closure of a window: the window first, then the top-level windows it owns
    // (directly or through another owned one), oldest first.
    static std::vector<QWidget*> OwnedWindows(QWidget* window);

    void HideAllWindows();
    bool RestoreAllWindows();  // true when anything was shown again
    bool CloseNextWindow();    // true while there is more to close
    void StopCloseAllWindows() { closed_.clear(); }

private:
    struct Record {
        QPointer<QWidget> window;
        bool enabled;
    };
    static bool IsDialog(QWidget* w);
    bool HideOwnedDialogs(QWidget* owner, std::vector<Record>& records);
    bool CloseNextOwnedDialog(QWidget* owner, std::vector<Record>& records);
    bool WasClosed(QWidget* w) const;
    void CloseDialog(QWidget* w);

    QWidget* frame_;
    Hooks hooks_;
    bool queueWasOpen_ = false;
    std::vector<Record> frameDialogs_, seriesWindows_;
    std::vector<unsigned long> dumpWindows_;
    std::optional<Record> mainWindow_;
    std::vector<QPointer<QWidget>> closed_;
};

}  // namespace korvia::viewer::app
