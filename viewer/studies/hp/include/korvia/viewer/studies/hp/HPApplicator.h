// Lays a series window out by a hanging protocol: the window's studies go to the protocol server
// as search criteria, the matching engine picks the image sets of the first protocol found and
// fills its display sets, and the protocol's presentation groups become the window's layouts.
// Every failure (no server, no protocol, no image matched, an engine or server error) is thrown
// as KorviaException and leaves the window and its document as they were.
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/studies/StudyManagerHost.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::studies::hp {

using ServerBridgeFactory = std::function<std::unique_ptr<protocols::HPServerBridge>()>;
using EngineFactory = std::function<protocols::ComPtr<protocols::IKorviaHpEngine2>()>;

// The bridge to the server of the "Hanging Protocol Server" setting; throws KorviaException when
// none is configured or it cannot be reached.
std::unique_ptr<protocols::HPServerBridge> ConfiguredServerBridge();
// The matching engine made by its class id; throws KorviaException when it is not registered.
protocols::ComPtr<protocols::IKorviaHpEngine2> RegisteredEngine();

inline constexpr const char* kStudyInfoListLog = "HP_STUDY_INFO_LIST_LOG.XML";

class HPApplicator {
public:
    explicit HPApplicator(ServerBridgeFactory bridges = ConfiguredServerBridge,
                          EngineFactory engines = RegisteredEngine);
    ~HPApplicator();
    HPApplicator(const HPApplicator&) = delete;
    HPApplicator& operator=(const HPApplicator&) = delete;

    // The window and document it works on; either may be null. Neither is owned.
    void SetSeriesWindow(view::window::SeriesWindow* window) { window_ = window; }
    void SetDocument(contracts::StudyDocument* document) { document_ = document; }
    // The user the server's associated protocols are looked up for.
    void SetCurrentUser(std::string user) { user_ = std::move(user); }
    view::window::SeriesWindow* GetSeriesWindow() const { return window_; }
    contracts::StudyDocument* GetDocument() const { return document_; }
    bool CanApply() const { return window_ && document_; }

    // Searches the server for protocols of the window's primary study needing that many priors
    // and applies the first.
    void ApplyHP(int numberOfPriors);
    // Applies the first protocol of the caller's list (the list is matched in place).
    void ApplyHP(protocols::XmlDocument* protocolList, int numberOfPriors);

    // The engine's studies document of the window's tree: the current studies first, then the
    // priors, in tree order.
    protocols::ComPtr<protocols::XmlDocument> CreateStudyInfoList() const;

private:
    void Require(const char* method) const;
    void Apply(protocols::XmlDocument* protocolList, protocols::XmlDocument* studyInfoList);
    protocols::HPServerBridge& Bridge();

    ServerBridgeFactory bridges_;
    EngineFactory engines_;
    std::unique_ptr<protocols::HPServerBridge> bridge_;
    protocols::ComPtr<protocols::IKorviaHpEngine2> engine_;
    view::window::SeriesWindow* window_ = nullptr;
    contracts::StudyDocument* document_ = nullptr;
    std::string user_;
};

// What the study manager's window is on the frame's side: its model, its document and what the
// frame does once the model holds the protocol's layouts (place and repaint its panes).
struct ProtocolTarget {
    view::window::SeriesWindow* window = nullptr;
    contracts::StudyDocument* document = nullptr;
    std::function<void()> applied;
};
using ProtocolTargetOf = std::function<ProtocolTarget(StudyWindow&)>;

// The study manager's hook over an applicator: binds the window it is handed, applies, and gives
// the applicator back the window it served before on every path.
class StudyManagerProtocols : public HangingProtocolApplicator {
public:
    StudyManagerProtocols(HPApplicator& applicator, ProtocolTargetOf targetOf)
        : applicator_(applicator), targetOf_(std::move(targetOf)) {}
    void Apply(StudyWindow& window, int numberOfPriors) override;
    void ApplyList(StudyWindow& window, const std::string& protocolList, int numberOfPriors) override;

private:
    template <typename F>
    void Run(StudyWindow& window, F&& apply);

    HPApplicator& applicator_;
    ProtocolTargetOf targetOf_;
};

}  // namespace korvia::viewer::studies::hp
