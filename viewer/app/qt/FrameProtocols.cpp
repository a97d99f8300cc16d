/*
 * Gives the study manager a hook that tells it, for a window about to be laid out, which model,
 * document, relayout callback and matching engine to use. One applicator serves all the windows,
 * while each window gets its own engine, made on first need and dropped when the window is
 * destroyed. Calls that apply or update a protocol bind the applicator to one window, run, and
 * unbind it again; calls that read the protocol list look at an existing engine and never make
 * one. Without KORVIA_WITH_HP these methods do nothing and return empty results, but removing a
 * protocol still works.
 */
#include "FrameProtocols.h"

#include "korvia/viewer/studies/StudyManager.h"

#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

#if KORVIA_WITH_HP
#include <QObject>

#include <filesystem>
#include <map>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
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
        // The flag is set before the attempt, so a failed registration is not repeated: later
        // calls rethrow the exception of their own lookup.
        static bool tried = false;
        if (tried) throw;
        tried = true;
        const std::filesystem::path module = platform::InstallDir() / "lib" / "ProtocolMatcher.so";
        std::error_code ec;
        // The error_code overload keeps a file system error from throwing here; it counts as a
        // missing module, and registration is then not tried.
        if (!std::filesystem::exists(module, ec) || protocols::Failed(protocols::RegisterServer(module.string()))) {
            sitebase::Log("CMainFrame::CreateStudyManager --> the matching engine " + module.string() +
                              " cannot be registered",
                          sitebase::MISC);
            throw;
        }
        // A second failure is not caught here and reaches the caller, as the rethrow above does.
        return hp::RegisteredEngine();
    }
}

void Relaid(view::window::qt::SeriesWindowFrame& frame) {
    if (!frame.isVisible()) frame.show();
    frame.LayOutPanes();
    frame.Repaint();
}

}  // namespace

struct FrameProtocols::Parts {
    hp::HPApplicator applicator{hp::ConfiguredServerBridge, ShippedEngine};
    // One engine per window's document, gone with the window.
    std::map<const QObject*, std::unique_ptr<hp::HPEngineBridge>> engines;
    // The hook is built from the applicator and its callback reads the engine map, so it is
    // declared after both and destroyed before them. The callback captures this, which holds
    // because Parts stays at one heap address.
    hp::StudyManagerProtocols hook{applicator, [this](studies::StudyWindow& window) { return TargetOf(window); }};

    // Finds the window's engine or makes it. A failure returns null and stores nothing, so the
    // next call tries again.
    hp::HPEngineBridge* EngineOf(view::window::qt::SeriesWindowFrame& frame) {
        auto it = engines.find(&frame);
        if (it != engines.end()) return it->second.get();
        std::unique_ptr<hp::HPEngineBridge> bridge;
        try {
            bridge = std::make_unique<hp::HPEngineBridge>(ShippedEngine());
        } catch (const KorviaException&) {
            return nullptr;  // the applicator's own attempt reports it
        }
        // The frame is already being torn down when destroyed is emitted, so its address is
        // converted to the map key now and later used for the lookup alone, never dereferenced.
        QObject::connect(&frame, &QObject::destroyed, [this, key = static_cast<const QObject*>(&frame)] { engines.erase(key); });
        return engines.emplace(&frame, std::move(bridge)).first->second.get();
    }
    // A window that is not a SeriesWindowFrame yields an empty target. For a frame this also
    // creates the engine, so HasEngine can turn true here, before any command has been run on the
    // window.
    hp::ProtocolTarget TargetOf(studies::StudyWindow& window) {
        auto* frame = dynamic_cast<view::window::qt::SeriesWindowFrame*>(&window);
        if (!frame) return {};
        return {&frame->Model(), frame->Document(), [frame] { Relaid(*frame); }, EngineOf(*frame)};
    }
};

FrameProtocols::FrameProtocols(studies::StudyManager& manager) : manager_(manager), parts_(std::make_unique<Parts>()) {
    // The manager gets a plain pointer into parts_, which this object keeps owning; the destructor
    // has to take it back.
    manager_.protocolApplicator = &parts_->hook;
}

void FrameProtocols::SetUser(const std::string& user) { parts_->applicator.SetCurrentUser(user); }

bool FrameProtocols::HasEngine(view::window::qt::SeriesWindowFrame& window) const {
    return parts_->engines.count(&window) != 0;
}

std::vector<std::pair<std::string, int>> FrameProtocols::ProtocolsOf(view::window::qt::SeriesWindowFrame& window) {
    std::vector<std::pair<std::string, int>> out;
    auto it = parts_->engines.find(&window);
    if (it == parts_->engines.end()) return out;
    for (const hp::ProtocolPriorsEntry& e : it->second->GetProtocolNames_withNumberOfPriors()) out.emplace_back(e.name, e.priors);
    return out;
}

// The engine passed with the document may be null, when EngineOf could not make one.
bool FrameProtocols::WithApplicator(view::window::qt::SeriesWindowFrame& window,
                                    const std::function<void(hp::HPApplicator&)>& use) {
    hp::HPApplicator& applicator = parts_->applicator;
    // Declared before the binding so that it also runs when `use` throws; otherwise the shared
    // applicator would keep pointing at this window.
    struct Unbind {
        hp::HPApplicator& applicator;
        ~Unbind() {
            applicator.SetSeriesWindow(nullptr);
            applicator.SetDocument(nullptr);
        }
    } unbind{applicator};
    applicator.SetSeriesWindow(&window.Model());
    applicator.SetDocument(window.Document(), parts_->EngineOf(window));
    use(applicator);
    return true;
}

// The relay is built before the applicator is bound, so its destructor runs last: the window is
// laid out again after unbinding, and also when ApplyHP throws, before the exception reaches the
// caller.
void FrameProtocols::ApplyByName(view::window::qt::SeriesWindowFrame& window, const std::string& name) {
    struct Relay {
        view::window::qt::SeriesWindowFrame& window;
        ~Relay() { Relaid(window); }
    } relay{window};
    WithApplicator(window, [&](hp::HPApplicator& applicator) { applicator.ApplyHP(name); });
}

// The protocol comes as void* and is cast back unchecked, so the caller must pass an xmlNodePtr.
// Relayout follows the same order as in ApplyByName.
void FrameProtocols::ApplyProtocol(view::window::qt::SeriesWindowFrame& window, void* protocol, bool createNew, int group) {
    struct Relay {
        view::window::qt::SeriesWindowFrame& window;
        ~Relay() { Relaid(window); }
    } relay{window};
    WithApplicator(window, [&](hp::HPApplicator& applicator) {
        applicator.ApplyHP(static_cast<xmlNodePtr>(protocol), createNew, group);
    });
}

void FrameProtocols::UpdateProtocol(view::window::qt::SeriesWindowFrame& window, void* protocol) {
    // WithApplicator would create an engine for a window that has none; returning here leaves such
    // a window untouched.
    if (!HasEngine(window)) return;
    WithApplicator(window, [&](hp::HPApplicator& applicator) { applicator.UpdateHP(static_cast<xmlNodePtr>(protocol)); });
}

std::string FrameProtocols::ProtocolListOf(view::window::qt::SeriesWindowFrame& window) {
    auto it = parts_->engines.find(&window);
    if (it == parts_->engines.end()) return {};
    protocols::ComPtr<protocols::XmlDocument> list = it->second->GetProtocolList();
    // An engine that returns no list document gives the same empty text as a window without an
    // engine.
    return list ? list->Xml() : std::string();
}

#else
// The empty definition completes the type, which the unique_ptr needs in order to destroy it.
// parts_ itself stays null in this build, so Active() is false.
struct FrameProtocols::Parts {};

FrameProtocols::FrameProtocols(studies::StudyManager& manager) : manager_(manager) {}

void FrameProtocols::SetUser(const std::string&) {}
bool FrameProtocols::HasEngine(view::window::qt::SeriesWindowFrame&) const { return false; }
std::vector<std::pair<std::string, int>> FrameProtocols::ProtocolsOf(view::window::qt::SeriesWindowFrame&) { return {}; }
void FrameProtocols::ApplyByName(view::window::qt::SeriesWindowFrame&, const std::string&) {}
bool FrameProtocols::WithApplicator(view::window::qt::SeriesWindowFrame&,
                                    const std::function<void(studies::hp::HPApplicator&)>&) {
    return false;
}
void FrameProtocols::ApplyProtocol(view::window::qt::SeriesWindowFrame&, void*, bool, int) {}
void FrameProtocols::UpdateProtocol(view::window::qt::SeriesWindowFrame&, void*) {}
std::string FrameProtocols::ProtocolListOf(view::window::qt::SeriesWindowFrame&) { return {}; }
#endif

// Compiled in both builds, since it uses just the window's model and document. The tree is reset
// before the model is initialized, so that the model is set up from the reset tree; a missing tree
// or document is skipped.
void FrameProtocols::RemoveProtocol(view::window::qt::SeriesWindowFrame& window) {
    // the protocol's display sets leave the studies; the window shows their stored series
    if (CTree* tree = window.Model().GetTree()) tree->ResetAll();
    window.Model().Initialize(false, false, 0, -1);
    if (window.Document()) window.Document()->SetProtocolName(kNoProtocol);
    window.LayOutPanes();
    window.Repaint();
}

FrameProtocols::~FrameProtocols() {
    // Runs before the members are destroyed, so the manager drops its pointer while the hook still
    // exists. With null parts_ no hook was installed and the manager is left alone.
    if (parts_) manager_.protocolApplicator = nullptr;
}

}  // namespace korvia::viewer::app
