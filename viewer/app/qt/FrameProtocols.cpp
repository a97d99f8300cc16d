#include "FrameProtocols.h"

#include "korvia/viewer/studies/StudyManager.h"

#if KORVIA_WITH_HP
#include <filesystem>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#endif

namespace korvia::viewer::app {

#if KORVIA_WITH_HP
namespace {

namespace hp = studies::hp;

// The engine by its class id. On first need after installation its module is not yet registered:
// the one the program ships is registered then, once.
protocols::ComPtr<protocols::IKorviaHpEngine2> ShippedEngine() {
    try {
        return hp::RegisteredEngine();
    } catch (const KorviaException&) {
        static bool tried = false;
        if (tried) throw;
        tried = true;
        const std::filesystem::path module = platform::InstallDir() / "lib" / "ProtocolMatcher.so";
        std::error_code ec;
        if (!std::filesystem::exists(module, ec) || protocols::Failed(protocols::RegisterServer(module.string()))) {
            sitebase::Log("CMainFrame::CreateStudyManager --> the matching engine " + module.string() +
                              " cannot be registered",
                          sitebase::MISC);
            throw;
        }
        return hp::RegisteredEngine();
    }
}

hp::ProtocolTarget TargetOf(studies::StudyWindow& window) {
    auto* frame = dynamic_cast<view::window::qt::SeriesWindowFrame*>(&window);
    if (!frame) return {};
    return {&frame->Model(), frame->Document(), [frame] {
                if (!frame->isVisible()) frame->show();
                frame->LayOutPanes();
                frame->Repaint();
            }};
}

}  // namespace

struct FrameProtocols::Parts {
    hp::HPApplicator applicator{hp::ConfiguredServerBridge, ShippedEngine};
    hp::StudyManagerProtocols hook{applicator, TargetOf};
};

FrameProtocols::FrameProtocols(studies::StudyManager& manager) : manager_(manager), parts_(std::make_unique<Parts>()) {
    manager_.protocolApplicator = &parts_->hook;
}

void FrameProtocols::SetUser(const std::string& user) { parts_->applicator.SetCurrentUser(user); }

#else
struct FrameProtocols::Parts {};

FrameProtocols::FrameProtocols(studies::StudyManager& manager) : manager_(manager) {}

void FrameProtocols::SetUser(const std::string&) {}
#endif

FrameProtocols::~FrameProtocols() {
    if (parts_) manager_.protocolApplicator = nullptr;
}

}  // namespace korvia::viewer::app
