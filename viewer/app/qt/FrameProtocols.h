// The study manager's hanging-protocol hook in the running program: new windows are laid out by
// the protocol the server and the matching engine choose. Built without the protocol component,
// the hook stays empty and windows lay themselves out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvia/viewer/app/HpCommands.h"

namespace korvia::viewer::studies {
class StudyManager;
}
namespace korvia::viewer::view::window::qt {
class SeriesWindowFrame;
}
namespace korvia::viewer::studies::hp {
class HPApplicator;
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

    // The protocols the window's matching engine holds (name, priors it needs), in list order;
    // none before a protocol was applied to the window.
    std::vector<std::pair<std::string, int>> ProtocolsOf(view::window::qt::SeriesWindowFrame& window);
    bool HasEngine(view::window::qt::SeriesWindowFrame& window) const;
    // Lays the window out by a protocol of its engine's list; throws KorviaException (the window
    // then shows its layout without protocol).
    void ApplyByName(view::window::qt::SeriesWindowFrame& window, const std::string& name);
    // Runs `use` with the applicator bound to the window and its document, unbound afterwards
    // (the window may close before the next call). False, nothing run, in a program built
    // without the protocol component.
    bool WithApplicator(view::window::qt::SeriesWindowFrame& window,
                        const std::function<void(studies::hp::HPApplicator&)>& use);
    // One protocol element (the builder's) applied to the window, its layouts shown from group
    // `group` (-1: the first); throws KorviaException.
    void ApplyProtocol(view::window::qt::SeriesWindowFrame& window, void* protocol, bool createNew, int group);
    // A saved protocol put into the window's engine list in place of the one of its name.
    void UpdateProtocol(view::window::qt::SeriesWindowFrame& window, void* protocol);
    // The text of the window's engine protocol list; empty before a protocol was applied.
    std::string ProtocolListOf(view::window::qt::SeriesWindowFrame& window);
    // The window's layout without protocol.
    static void RemoveProtocol(view::window::qt::SeriesWindowFrame& window);

    // The drop-down list's names and command ids, as last built.
    CHangingProtocolDropDownManager dropDown;

private:
    struct Parts;
    studies::StudyManager& manager_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace korvia::viewer::app
