// Lays a series window out by a hanging protocol: the window's studies go to the protocol server
// as search criteria, the matching engine picks the image sets of the first protocol found and
// fills its display sets, and the protocol's presentation groups become the window's layouts.
// Every failure (no server, no protocol, no image matched, an engine or server error) is thrown
// as KorviaException and leaves the window and its document as they were.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/studies/hp/HPEngineBridge.h"
#include "korvia/viewer/studies/hp/HPSerialization.h"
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
inline constexpr const char* kImageSetLog = "HP_IMAGE_SET_LOG.XML";
inline constexpr const char* kImageSetListLog = "HP_IMAGE_SET_LIST_LOG.XML";
inline constexpr const char* kMatchingLog = "HP_MATCHING_LOG.XML";

// Texts of the viewer's table the applicator's failures carry.
inline constexpr unsigned kTextApplyFailed = 230, kTextNoServerProtocol = 231, kTextNoGoodProtocol = 232,
                          kTextMatchFailed = 233, kTextNamingFailed = 242, kTextMruFailed = 259;
// The list form's own message when none of the caller's protocols fills a display set.
inline constexpr const char* kNoGivenProtocolMatches =
    "None of the hanging protocols provided resulted in at least one non-empty\ndisplay set.  No hanging protocol will be "
    "applied";

class HPApplicator {
public:
    explicit HPApplicator(ServerBridgeFactory bridges = ConfiguredServerBridge,
                          EngineFactory engines = RegisteredEngine);
    ~HPApplicator();
    HPApplicator(const HPApplicator&) = delete;
    HPApplicator& operator=(const HPApplicator&) = delete;

    // The window and document it works on; either may be null. Neither is owned. `engine` is the
    // document's engine bridge; without one the applicator uses a bridge of its own.
    void SetSeriesWindow(view::window::SeriesWindow* window) { window_ = window; }
    void SetDocument(contracts::StudyDocument* document, HPEngineBridge* engine = nullptr) {
        document_ = document;
        documentEngine_ = engine;
    }
    // The logged-in user: whose protocols are asked for, and who the server hears.
    void SetCurrentUser(std::string user);
    view::window::SeriesWindow* GetSeriesWindow() const { return window_; }
    contracts::StudyDocument* GetDocument() const { return document_; }
    HPEngineBridge* GetDocumentEngine() const { return documentEngine_; }
    bool CanApply() const { return window_ && document_; }

    // Searches the server for protocols of the window's studies and applies the first, in the
    // server's order, that needs at most that many priors and fills a display set (231: none
    // found, 232: none fills one).
    void ApplyHP(int numberOfPriors);
    // The same over the caller's list (matched in place), without the server.
    void ApplyHP(protocols::XmlDocument* protocolList, int numberOfPriors);
    // A protocol of the engine's current list by name, applied whatever it fills; a failure lays
    // the window out without protocol before it is thrown.
    void ApplyHP(const std::string& protocolName);
    // One protocol element: put into the engine's list (replacing the protocol of equal Name, else
    // of equal UID) and applied, its layouts shown from group `presentationGroup` (-1: the first).
    void ApplyHP(xmlNodePtr protocol, bool newProtocol, int presentationGroup);
    // Puts a saved protocol into the engine's list; the window is not touched.
    void UpdateHP(xmlNodePtr protocol);

    // The builder's capture: what the window shows (its current layout, else its panes) as the
    // presentation group of a fresh protocol template copy; the builder's definition and
    // image-set sequences are rewritten with the image sets the captured viewports name. The
    // result keeps its document alive. `relatedReplaced` is always false: viewports showing
    // priors are captured with their prior's image set, not blanked.
    protocols::ComPtr<protocols::XmlNodeRef> CaptureCurrentPG(xmlNodePtr definitions, xmlNodePtr imageSets,
                                                              bool& relatedReplaced);
    // Sample values of the window's primary study's first stored image, as attributes of the
    // builder's element; without such an image the element is left as it is.
    void GetOperationFilterTagValues(xmlNodePtr values);
    HPSerialization& Serializer() { return serializer_; }

    // The protocols of the engine's current list with the priors each needs (the drop-down's).
    std::vector<ProtocolPriorsEntry> ProtocolsOfEngine();

    // The engine's studies document of the window's tree: the current studies first, then the
    // priors, in tree order.
    protocols::ComPtr<protocols::XmlDocument> CreateStudyInfoList() const;

    // One run of the engine over the named protocol of its list; true when a display set of the
    // match holds an image. `matched` gets the matched protocol element.
    bool Match(protocols::XmlDocument* studyInfoList, const std::string& name,
               protocols::ComPtr<protocols::XmlNodeRef>& matched);
    static bool IsMatchGood(xmlNodePtr matched);

private:
    void Require(const char* method) const;
    bool MatchFirstProtocol(protocols::XmlDocument* studyInfoList, protocols::XmlDocument* protocolList,
                            protocols::ComPtr<protocols::XmlNodeRef>& matched, int limit);
    void AcceptMatch(xmlNodePtr matched, bool newProtocol, int presentationGroup);
    protocols::ComPtr<protocols::XmlDocument> InsertIntoEngineList(xmlNodePtr protocol, const char* method);
    protocols::ComPtr<protocols::XmlDocument> StudyInfoListLogged();
    protocols::HPServerBridge& Bridge();
    HPEngineBridge& Engine();

    ServerBridgeFactory bridges_;
    EngineFactory engines_;
    std::unique_ptr<protocols::HPServerBridge> bridge_;
    std::unique_ptr<HPEngineBridge> ownEngine_;
    HPEngineBridge* documentEngine_ = nullptr;
    view::window::SeriesWindow* window_ = nullptr;
    contracts::StudyDocument* document_ = nullptr;
    std::string user_;
    std::vector<SelectedImageSet> selected_;
    ImagesBySop imagesBySop_;  // the images the engine was told of, during one application
    HPSerialization serializer_;
};

// What the study manager's window is on the frame's side: its model, its document and what the
// frame does once the model holds the protocol's layouts (place and repaint its panes).
struct ProtocolTarget {
    view::window::SeriesWindow* window = nullptr;
    contracts::StudyDocument* document = nullptr;
    std::function<void()> applied;
    HPEngineBridge* engine = nullptr;  // the document's; null: the applicator's own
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
