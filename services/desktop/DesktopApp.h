// What the two desktop programs (service console, job board) share: one copy per data root,
// reached through a local socket in <root>/run; the help pages; Yes/No questions and messages.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QPushButton;
class QString;
class QWidget;

namespace korvia::desktop {

// The socket a program's running copy listens on: <root>/run/<name>.sock.
std::string InstanceSocketPath(const std::string& name);

// One copy per data root. A second start sends "raise" to the first and ends; other programs
// send one line each ("slot 12" to the job board).
class SingleInstance {
public:
    explicit SingleInstance(std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Asks a running copy to come to the front; true when one answered.
    bool ActivateRunningCopy();
    // Starts listening; each line received goes to `onLine` on the program's thread. A socket file
    // left by a copy that ended without removing it is replaced.
    bool Listen(std::function<void(const std::string&)> onLine);

private:
    std::string path_;
    std::unique_ptr<QLocalServer> server_;
};

// Sends one line to a running copy; false when none listens.
bool SendToRunningCopy(const std::string& name, const std::string& line);

// Brings a window (and the dialog it shows, when it shows one) to the front.
void BringToFront(QWidget* window);

// The help pages (share/korvia/help/Korvia.html) in the desktop's browser, or the message that
// they are missing.
void ShowHelp(QWidget* parent);

// A Yes/No question with the question icon (true for Yes), and a message.
bool AskYesNo(QWidget* parent, const std::string& title, const std::string& question);
void Tell(QWidget* parent, const std::string& title, const std::string& message, bool information = false);

// A push button found by its object name that Enter does not press.
QPushButton* Button(const char* text, const char* name, QWidget* parent);
QString Q(const std::string& text);

}  // namespace korvia::desktop
