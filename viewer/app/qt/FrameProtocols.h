// The study manager's hanging-protocol hook in the running program: new windows are laid out by
// the protocol the server and the matching engine choose. Built without the protocol component,
// the hook stays empty and windows lay themselves out.
#pragma once

#include <memory>
#include <string>

namespace korvia::viewer::studies {
class StudyManager;
}

namespace korvia::viewer::app {

class FrameProtocols {
public:
    explicit FrameProtocols(studies::StudyManager& manager);
    ~FrameProtocols();  // the manager lets the hook go first
    FrameProtocols(const FrameProtocols&) = delete;
    FrameProtocols& operator=(const FrameProtocols&) = delete;

    // The user whose protocols the server looks up.
    void SetUser(const std::string& user);
    bool Active() const { return parts_ != nullptr; }

private:
    struct Parts;
    studies::StudyManager& manager_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace korvia::viewer::app
