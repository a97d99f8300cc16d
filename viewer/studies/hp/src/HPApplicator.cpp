/*
 * Applies hanging protocols to a series window in two stages: Match runs the engine over one named
 * protocol, and AcceptMatch turns the matched element into presentation groups and shows them. The
 * ApplyHP forms differ in where the protocol comes from and in whether a match without images is
 * refused. The engine finds a protocol by name in the list it was last given, so a new list must
 * reach it before Match. Match leaves its choice in selected_ and imagesBySop_, which AcceptMatch
 * reads, so the two must run back to back for the same protocol. StudyManagerProtocols binds the
 * applicator to another window for one call.
 */
#include "korvia/viewer/studies/hp/HPApplicator.h"

#include <algorithm>
#include <mutex>

#include "StudyDocuments.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/HResult.h"
#include "korvia/protocols/KorviaException.h"
#include "korvia/sitebase/Log.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

// The protocol layer's exceptions and COM errors as the viewer's, which the study manager
// catches; the viewer's own pass unchanged.
template <typename F>
void Translated(const char* where, F&& f) {
    try {
        f();
    } catch (const p::KorviaException& e) {
        // The two KorviaException classes are separate types, so a handler for the viewer's would
        // miss this one; message, code and detail are carried over.
        throw KorviaException(e.GetMessage(), static_cast<int>(e.GetCode()), e.GetDetail());
    } catch (const p::ComError& e) {
        throw KorviaException(kTextApplyFailed, std::string(where) + " --> " + e.what());
    }
}

// A missing attribute and an empty one both give "". Callers that must tell them apart, such as
// the Name and UID checks, use GetAttribute itself.
std::string Attribute(xmlNodePtr element, const char* name) { return p::GetAttribute(element, name).value_or(""); }

}  // namespace

std::unique_ptr<p::HPServerBridge> ConfiguredServerBridge() {
    std::string server;
    bool tcp = false;
    p::HPServerBridge::ReadServerSetting(server, tcp);
    // Refused before a bridge is built, so an unset server gives its own message instead of a
    // connection error.
    if (server.empty())
        throw KorviaException("No hanging protocol server is configured.", 0,
                              "HPApplicator::ApplyHP --> \"Hanging Protocol Server\" is empty");
    std::unique_ptr<p::HPServerBridge> bridge;
    Translated("HPApplicator::ApplyHP", [&] { bridge = std::make_unique<p::HPServerBridge>(server, tcp); });
    return bridge;
}

p::ComPtr<p::IKorviaHpEngine2> RegisteredEngine() {
    p::ComPtr<p::IKorviaHpEngine2> engine;
    p::HRESULT hr = p::CoCreateInstance(p::CLSID_HPEngineImpl, p::IID_IKorviaHpEngine2, reinterpret_cast<void**>(engine.Put()));
    // A success code with a null pointer counts as failure too, so callers get a usable engine or
    // an exception.
    if (p::Failed(hr) || !engine)
        throw KorviaException("Failed to create the hanging protocol engine.", static_cast<int>(hr),
                              "HPEngineBridge::HPEngineBridge --> CoCreateInstance(CLSID_HPEngineImpl) failed");
    return engine;
}

// Nothing is contacted or created here; Bridge() and Engine() call the factories at first use.
HPApplicator::HPApplicator(ServerBridgeFactory bridges, EngineFactory engines)
    : bridges_(std::move(bridges)), engines_(std::move(engines)) {}

HPApplicator::~HPApplicator() = default;

// The order matters: the tree can be asked for only once the window is known to be there. Callers
// run this before anything that dereferences window_ or document_.
void HPApplicator::Require(const char* method) const {
    const std::string prefix = std::string("HPApplicator::") + method + " --> ";
    if (!window_) throw KorviaException(kTextApplyFailed, prefix + "mpSeriesWindow == NULL");
    if (!document_) throw KorviaException(kTextApplyFailed, prefix + "mpDoc == NULL");
    if (!window_->GetTree()) throw KorviaException(kTextApplyFailed, prefix + "the window has no tree");
}

p::ComPtr<p::XmlDocument> HPApplicator::CreateStudyInfoList() const {
    // Stands outside the try block so that its detail, which names the missing part, reaches the
    // caller. Failures inside the block are all rethrown with text 230 and keep just their code.
    Require("CreateStudyInfoList");
    const std::string where = "HPApplicator::ApplyHP";
    try {
        CStudyNode* current = PrimaryStudyOf(*window_);
        if (!current) throw KorviaException(kTextApplyFailed, where);
        // The tree is read under the document's lock, which is released as soon as the list is
        // built.
        std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
        return BuildStudyInfoList(*window_->GetTree(), *current);
    } catch (const KorviaException& e) {
        throw KorviaException(kTextApplyFailed, where, e.GetCode());
    } catch (const p::KorviaException& e) {
        throw KorviaException(kTextApplyFailed, where, static_cast<int>(e.GetCode()));
    }
}

p::ComPtr<p::XmlDocument> HPApplicator::StudyInfoListLogged() {
    p::ComPtr<p::XmlDocument> studies = CreateStudyInfoList();
    LogXML(studies.Get(), kStudyInfoListLog);
    return studies;
}

void HPApplicator::SetCurrentUser(std::string user) {
    user_ = std::move(user);
    // A bridge that exists already hears of the new user at once; one made later gets the name
    // from Bridge().
    if (bridge_) bridge_->SetRequester(user_);
}

p::HPServerBridge& HPApplicator::Bridge() {
    // A server that could not be reached is tried again at the next application.
    if (!bridge_) {
        // An empty factory leaves bridge_ null and ends in the throw below, as does a factory that
        // returns null.
        if (bridges_) Translated("HPApplicator::ApplyHP", [&] { bridge_ = bridges_(); });
        if (!bridge_) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> mpServerBridge == NULL");
        bridge_->SetRequester(user_);
    }
    return *bridge_;
}

HPEngineBridge& HPApplicator::Engine() {
    // The document's bridge wins over the applicator's own, so the protocol list and images it
    // remembers are that document's. The own bridge is made once and serves whichever window is
    // bound without one.
    if (documentEngine_) return *documentEngine_;
    if (!ownEngine_) {
        p::ComPtr<p::IKorviaHpEngine2> engine;
        Translated("HPApplicator::ApplyHP", [&] {
            if (engines_) engine = engines_();
        });
        if (!engine) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> mpEngineBridge == NULL");
        ownEngine_ = std::make_unique<HPEngineBridge>(std::move(engine));
        // the server's aliases, when a server is configured and answers
        if (bridge_)
            if (p::ComPtr<p::XmlDocument> aliases = bridge_->GetAliasTable()) {
                aliases->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
                ownEngine_->SetAliasTable(aliases.Get());
            }
    }
    return *ownEngine_;
}

std::vector<ProtocolPriorsEntry> HPApplicator::ProtocolsOfEngine() {
    // Without an engine there is no list to show; returning here keeps a mere listing from
    // creating one through Engine().
    if (!documentEngine_ && !ownEngine_) return {};
    return Engine().GetProtocolNames_withNumberOfPriors();
}

// Only presentation-group sequences that are direct children of the matched element are searched.
// A null element is simply not a good match, not an error.
bool HPApplicator::IsMatchGood(xmlNodePtr matched) {
    // Any hp:MatchingImages below a presentation-group sequence with a child node, walked and
    // left at the first: the display sets' thousands of matched images are not gathered.
    for (xmlNodePtr sequence = matched ? matched->children : nullptr; sequence; sequence = sequence->next) {
        if (!p::IsElementNamed(sequence, p::hp::kNamespace, "PresentationGroupSequence")) continue;
        for (xmlNodePtr n = p::NextElementWithin(sequence, sequence); n; n = p::NextElementWithin(n, sequence))
            if (p::IsElementNamed(n, p::hp::kNamespace, "MatchingImages") && n->children) return true;
    }
    return false;
}

bool HPApplicator::Match(p::XmlDocument* studies, const std::string& name, p::ComPtr<p::XmlNodeRef>& matched) {
    HPEngineBridge& engine = Engine();
    // Cleared first, so that a failing selection does not leave the previous protocol's image sets
    // behind for AcceptMatch.
    selected_.clear();
    selected_ = engine.SelectImageSets(studies, name);
    imagesBySop_.clear();
    // Asked once, so that building the documents for the log and writing them below follow the
    // same answer.
    const bool logged = XmlLoggingOn();
    std::shared_ptr<const std::vector<p::IMAGE_SET_TABLE>> tables;
    ImageSetDocuments images;
    {
        // Held while the tree's images are gathered, and released before the logging and the
        // engine's run.
        std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
        const CTree& tree = *window_->GetTree();
        // The engine reads the images from tables, without a document per image, where it
        // can; the documents are made for the log only.
        if (engine.TakesImageTables()) tables = BuildImageTables(tree, selected_, imagesBySop_);
        if (tables) {
            // The tables have already filled imagesBySop_; the log's documents get a map of their
            // own, which is thrown away, so that they do not touch it.
            ImagesBySop unused;
            if (logged) images = BuildImageSets(tree, selected_, unused);
        } else {
            // The last match's images documents again while they are what the window's studies
            // give: a study's next protocol, or the same one again, makes and frees no image element.
            imagesBySop_.clear();
            const ImageSetDocuments* kept = engine.GetImageSets(selected_);
            if (kept && IsImageSetListOf(tree, selected_, *kept, imagesBySop_)) {
                // Copies the list of pointers: kept points into the bridge's own member, which
                // SetImageSets is about to replace.
                images = *kept;
            } else {
                // The check may have entered some images before it found a difference; the rebuild
                // must start from an empty map.
                imagesBySop_.clear();
                images = BuildImageSets(tree, selected_, imagesBySop_);
            }
        }
    }
    if (logged) LogXML(JoinImageSets(images).Get(), kImageSetListLog);
    if (tables)
        engine.SetImageTables(std::move(tables));
    else
        engine.SetImageSets(std::move(images), selected_);
    matched = engine.Match();
    // After this check callers may use matched->Node() without testing it, even when Match returns
    // false.
    if (!matched || !matched->Node())
        throw KorviaException(kTextMatchFailed, "HPApplicator::Match --> the engine gave no protocol");
    LogXML(matched->Document(), kMatchingLog);
    return IsMatchGood(matched->Node());
}

bool HPApplicator::MatchFirstProtocol(p::XmlDocument* studies, p::XmlDocument* list, p::ComPtr<p::XmlNodeRef>& matched,
                                      int limit) {
    // Names and prior counts are gathered before the first match, so a protocol without a name
    // fails the whole list even if an earlier one would have fitted.
    std::vector<std::pair<std::string, int>> protocols;
    for (xmlNodePtr protocol : p::SelectNodes(list->Root(), "hp:Protocol")) {
        auto name = p::GetAttribute(protocol, "Name");
        if (!name)
            throw KorviaException(kTextNamingFailed,
                                  "HPApplicator::GetProtocolName_andNumberOfPriors --> spProtNameAttr is NULL.");
        protocols.emplace_back(*name, NumberOfPriors(protocol));
    }
    // The server's order is the order of preference; a protocol needing more priors than were
    // loaded is passed over.
    for (const auto& [name, priors] : protocols) {
        if (limit >= 0 && priors > limit) continue;
        if (Match(studies, name, matched)) return true;
    }
    return false;
}

// The step that changes the window. The new groups are read into a local manager first, and the
// document's protocol name and the window's layout are set only once that reading has succeeded.
void HPApplicator::AcceptMatch(xmlNodePtr matched, bool newProtocol, int presentationGroup) {
    view::PresentationGroupManager groups;
    try {
        std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
        // The display sets of the protocol shown before step aside for the new ones.
        window_->GetTree()->ResetAll();
        // The serializer is given a pointer to imagesBySop_, not a copy, so the map must stay
        // filled until ReadPresentationGroups returns. It is emptied right after, as it holds
        // plain pointers to the tree's images.
        serializer_.SetMatchedImageSets(window_->GetTree(), selected_, &imagesBySop_);
        ReadPresentationGroups(matched, serializer_, groups);
        imagesBySop_.clear();
    } catch (...) {
        // Neither the old display sets nor a part of the new: the window without protocol.
        imagesBySop_.clear();
        groups.RemoveAllPGs();
        window_->GetTree()->ResetAll();
        window_->Initialize(false, false, 0, -1);
        throw;
    }
    const std::string name = Attribute(matched, "Name");
    const std::string uid = Attribute(matched, "UID");
    // The server is told only of a protocol that is not new, has a UID, is not yet accepted in
    // this document, and when a bridge already exists; none is opened for this.
    if (!newProtocol && !uid.empty() && !document_->IsProtocolAccepted(uid) && bridge_) {
        // The user's most recently used protocols: a server that refuses leaves the layout applied.
        try {
            Translated("HPApplicator::AcceptMatch", [&] { bridge_->UpdateMRUProtocolByUser(user_, uid); });
        } catch (const KorviaException& e) {
            sitebase::Log("KorviaException: " + ViewerText(kTextMruFailed) + "\nDetails: " + e.GetDetail() +
                              "\nCaught In: HPApplicator::AcceptMatch\n",
                          sitebase::MISC);
        }
    }
    document_->SetProtocolName(name);
    // groups is a local, so the window has to take what it needs from it before this method ends.
    // A presentationGroup of -1 shows the first group.
    window_->Initialize(false, true, 0, presentationGroup, &groups);
}

void HPApplicator::ApplyHP(int numberOfPriors) {
    Require("ApplyHP");
    p::HPServerBridge& server = Bridge();
    // Makes the engine now, after the bridge and before the server is searched, so a missing
    // engine is reported without a query.
    Engine();
    p::ComPtr<p::XmlDocument> studies = StudyInfoListLogged();
    p::ComPtr<p::XmlDocument> list;
    // A negative count goes to the server as 0, whereas MatchFirstProtocol takes it as no limit.
    Translated("HPApplicator::ApplyHP", [&] {
        // The server already leaves out protocols needing more priors; the match checks again.
        server.GetProtocolsByCriteria(studies.Get(), user_, "", "", std::to_string(std::max(numberOfPriors, 0)), list, true,
                                      true, false, false);
    });
    if (list) list->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
    // No list, an empty list and a list without protocols are one case, text 231. It is thrown
    // before SetProtocols, so the engine keeps the list it had.
    if (!list || !list->Root() || p::SelectNodes(list->Root(), "hp:Protocol").empty())
        throw KorviaException(ViewerText(kTextNoServerProtocol));
    Translated("HPApplicator::ApplyHP", [&] {
        Engine().SetProtocols(list.Get());
        p::ComPtr<p::XmlNodeRef> matched;
        // When no protocol fits, AcceptMatch is not reached and the window keeps its layout; the
        // engine's list is by then the new one.
        if (!MatchFirstProtocol(studies.Get(), list.Get(), matched, numberOfPriors))
            throw KorviaException(ViewerText(kTextNoGoodProtocol));
        AcceptMatch(matched->Node(), false, -1);
    });
}

void HPApplicator::ApplyHP(p::XmlDocument* protocolList, int numberOfPriors) {
    Require("ApplyHP");
    if (!protocolList || !protocolList->Root())
        throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> rspProtocolListDoc == NULL");
    p::ComPtr<p::XmlDocument> studies = StudyInfoListLogged();
    // Bridge() is not called here, so this form opens no server connection.
    Translated("HPApplicator::ApplyHP", [&] {
        Engine().SetProtocols(protocolList);
        p::ComPtr<p::XmlNodeRef> matched;
        if (!MatchFirstProtocol(studies.Get(), protocolList, matched, numberOfPriors))
            throw KorviaException(kNoGivenProtocolMatches);
        AcceptMatch(matched->Node(), false, -1);
    });
}

void HPApplicator::ApplyHP(const std::string& protocolName) {
    // Kept outside the try block because the handler uses window_ and its tree, which must be
    // known to exist.
    Require("ApplyHP");
    try {
        p::ComPtr<p::XmlDocument> studies = StudyInfoListLogged();
        // No list is handed over: the name is looked up in the one the engine already has.
        Translated("HPApplicator::ApplyHP", [&] {
            p::ComPtr<p::XmlNodeRef> matched;
            (void)Match(studies.Get(), protocolName, matched);  // shown even with empty viewports
            AcceptMatch(matched->Node(), false, -1);
        });
    } catch (const KorviaException&) {
        // Covers failures before AcceptMatch, such as an unknown name that makes the engine give
        // no protocol; AcceptMatch does the same reset for its own.
        window_->GetTree()->ResetAll();
        window_->Initialize(false, false, 0, -1);
        throw;
    }
}

// Edits the list the engine bridge remembers in place, or starts an empty one, and returns it. The
// caller must hand it to SetProtocols again for the engine to receive the change.
p::ComPtr<p::XmlDocument> HPApplicator::InsertIntoEngineList(xmlNodePtr protocol, const char* method) {
    const std::string where = std::string("HPApplicator::") + method + " --> ";
    const std::string name = Attribute(protocol, "Name"), uid = Attribute(protocol, "UID");
    p::ComPtr<p::XmlDocument> list = Engine().GetProtocolList();
    if (!list) list = p::XmlDocument::FromText(p::hp::kEmptyProtocolList);
    if (!list || !list->Root()) throw KorviaException(kTextApplyFailed, where + "spDOMRoot == NULL");
    list->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
    xmlNodePtr root = list->Root();
    // A deep copy owned by the list's document; the caller's element stays with the caller. It is
    // made before anything is removed, so a failed copy leaves the list unchanged.
    xmlNodePtr copy = xmlDocCopyNode(protocol, list->Raw(), 1);
    if (!copy) throw KorviaException(kTextApplyFailed, where + "spProtocol->cloneNode(VARIANT_TRUE)");
    // Name first, then UID; bound as values, so quotes in either find the protocol as any text.
    xmlNodePtr same = p::SelectSingleNode(root, p::hp::kProtocolByName, {{"name", name}});
    // With A (UID 1) and B (UID 2) listed, a protocol C with UID 2 finds no name C and replaces B,
    // while D with UID 3 finds neither and is appended.
    if (!same) same = p::SelectSingleNode(root, p::hp::kProtocolByUid, {{"uid", uid}});
    if (same) {
        xmlReplaceNode(same, copy);
        // xmlReplaceNode only unlinks the old element; without this call it would leak.
        xmlFreeNode(same);
    } else {
        xmlAddChild(root, copy);
    }
    // Must follow the linking: the copy's namespaces are matched to declarations found through its
    // new ancestors.
    xmlReconciliateNs(list->Raw(), copy);
    return list;
}

void HPApplicator::ApplyHP(xmlNodePtr protocol, bool newProtocol, int presentationGroup) {
    Require("ApplyHP");
    if (!protocol) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> rspProtocol == NULL");
    // Name and UID are checked before the engine's list is touched: Match finds the protocol by
    // the one, and the insertion falls back on the other.
    if (!p::GetAttribute(protocol, "Name"))
        throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> The protocol name is missing.");
    if (!p::GetAttribute(protocol, "UID"))
        throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> The protocol UID is missing.");
    Translated("HPApplicator::ApplyHP", [&] {
        p::ComPtr<p::XmlDocument> list = InsertIntoEngineList(protocol, "ApplyHP");
        Engine().SetProtocols(list.Get());
        p::ComPtr<p::XmlDocument> studies = StudyInfoListLogged();
        p::ComPtr<p::XmlNodeRef> matched;
        (void)Match(studies.Get(), Attribute(protocol, "Name"), matched);
        AcceptMatch(matched->Node(), newProtocol, presentationGroup);
    });
}

// Needs no window or document, so Require is not called.
void HPApplicator::UpdateHP(xmlNodePtr protocol) {
    if (!protocol) throw KorviaException(kTextApplyFailed, "HPApplicator::UpdateHP --> spProtocol == NULL");
    if (!p::GetAttribute(protocol, "Name"))
        throw KorviaException(kTextApplyFailed, "HPApplicator::UpdateHP --> The protocol name is missing.");
    auto uid = p::GetAttribute(protocol, "UID");
    if (!uid) throw KorviaException(kTextApplyFailed, "HPApplicator::UpdateHP --> The protocol UID is missing.");
    Translated("HPApplicator::UpdateHP", [&] {
        p::ComPtr<p::XmlDocument> list = InsertIntoEngineList(protocol, "UpdateHP");
        Engine().SetProtocols(list.Get());
        // Unlike in AcceptMatch, a server failure here reaches the caller, by which time the
        // engine already has the new list.
        if (bridge_) bridge_->UpdateMRUProtocolByUser(user_, *uid);
    });
}

// ---- the study manager's hook ------------------------------------------------------------------

template <typename F>
void StudyManagerProtocols::Run(StudyWindow& window, F&& apply) {
    // Without a lookup function the target is empty and is refused below, before the applicator is
    // rebound.
    ProtocolTarget target = targetOf_ ? targetOf_(window) : ProtocolTarget{};
    if (!target.window || !target.document)
        throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> the window has no series window or document");
    // Saves window, document and engine together, and its destructor puts them back on return and
    // on exception alike. It must be built before the two setters below.
    struct Restore {
        HPApplicator& applicator;
        view::window::SeriesWindow* window;
        contracts::StudyDocument* document;
        HPEngineBridge* engine;
        ~Restore() {
            applicator.SetSeriesWindow(window);
            applicator.SetDocument(document, engine);
        }
    } restore{applicator_, applicator_.GetSeriesWindow(), applicator_.GetDocument(), applicator_.GetDocumentEngine()};
    applicator_.SetSeriesWindow(target.window);
    applicator_.SetDocument(target.document, target.engine);
    apply();
    // Runs only after a successful application, and while the applicator is still bound to this
    // window, since restore is destroyed later.
    if (target.applied) target.applied();
}

void StudyManagerProtocols::Apply(StudyWindow& window, int numberOfPriors) {
    Run(window, [&] { applicator_.ApplyHP(numberOfPriors); });
}

void StudyManagerProtocols::ApplyList(StudyWindow& window, const std::string& protocolList, int numberOfPriors) {
    std::string error;
    // The text is parsed before Run, so malformed XML fails without rebinding the applicator, and
    // the parser's message becomes the detail.
    p::ComPtr<p::XmlDocument> list = p::XmlDocument::FromText(protocolList, &error);
    if (!list) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP --> " + error);
    Run(window, [&] { applicator_.ApplyHP(list.Get(), numberOfPriors); });
}

}  // namespace korvia::viewer::studies::hp
