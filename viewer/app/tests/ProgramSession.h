// The real korvia for window tests and benches: started on the current data root (KORVIA_ROOT)
// with pam_wrapper's test accounts for its PAM login, logged in through its login dialog by
// typing, as a person does, and its study manager's list found on screen.
#pragma once

#include <QImage>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/test/PamAccounts.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"

namespace korvia::test {

class ProgramSession {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "Secret-1";

    // `grab` pictures the screen of the X server the program is started on.
    ProgramSession(std::string program, std::function<QImage()> grab, std::vector<std::string> arguments = {})
        : program_(std::move(program)), grab_(std::move(grab)), arguments_(std::move(arguments)) {}

    void Start(Peer::Output output = Peer::Output::Discard) {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), arguments_.begin(), arguments_.end());
        PamAccounts::WrapperStart alone;
        PamAccounts::Preload preload(pam_);
        ScopedEnv user("USERNAME", kUser);
        started_ = std::chrono::steady_clock::now();
        peer_ = std::make_unique<Peer>(argv, output);
        alone.Await(peer_->pid());
    }
    Peer& Process() { return *peer_; }
    // When the program was started: after the wait for other tests' preloaded starts.
    std::chrono::steady_clock::time_point Started() const { return started_; }
    const QImage& Last() const { return last_; }

    // Waits for a picture that `ready` accepts (the last one taken stays in Last()).
    bool Until(const std::function<bool(const QImage&)>& ready, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
        return Eventually([&] { return ready(last_ = grab_()); }, limit, pause);
    }

    // The login dialog: the first thing drawn on the black screen.
    bool AwaitLoginDialog(std::chrono::milliseconds limit, std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
        return Until([&](const QImage& s) {
            dialog_ = Drawn(s);
            return dialog_.width() > 150 && dialog_.height() > 80 && dialog_.width() < 800;
        }, limit, pause);
    }
    // Where the name's and the password's fields are, from the dialog's top left corner (found by
    // their labels), or nothing while they cannot be read.
    struct LoginFields {
        QPoint name, password;
    };
    std::optional<LoginFields> ReadLoginFields(const std::filesystem::path& work) {
        const QImage shot = last_ = grab_();
        dialog_ = Drawn(shot);
        // dark labels on a shaded ground: read in black and white
        const std::vector<Word> words = ReadWords(shot, dialog_, work, false, 90);
        const std::optional<QRect> name = FindIn(words, "User name");
        const std::optional<QRect> secret = FindIn(words, "Password");
        if (!name || !secret) return std::nullopt;
        const int field = std::max(name->right(), secret->right()) + 60;
        return LoginFields{QPoint(field, name->center().y()) - dialog_.topLeft(),
                           QPoint(field, secret->center().y()) - dialog_.topLeft()};
    }
    // The name and the password typed into their fields and confirmed.
    bool TypePasswordAt(const LoginFields& fields, const std::string& password = kPassword) {
        dialog_ = Drawn(last_ = grab_());
        return XInput::FocusAt(dialog_.center()) && XInput::Click(dialog_.topLeft() + fields.name) && XInput::Key("ctrl+a") &&
               XInput::Type(kUser) && XInput::Click(dialog_.topLeft() + fields.password) && XInput::Type(password) &&
               XInput::Key("Return");
    }
    bool TypePassword(const std::filesystem::path& work, const std::string& password = kPassword) {
        const std::optional<LoginFields> fields = ReadLoginFields(work);
        return fields && TypePasswordAt(*fields, password);
    }
    const QRect& Dialog() const { return dialog_; }

private:
    std::string program_;
    std::function<QImage()> grab_;
    std::vector<std::string> arguments_;
    PamAccounts pam_{"korvia", {{kUser, kPassword}}};
    std::unique_ptr<Peer> peer_;
    std::chrono::steady_clock::time_point started_;
    QImage last_;
    QRect dialog_;
};

}  // namespace korvia::test
