#include "korvia/viewer/studies/hp/HPApplicator.h"

#include <mutex>

#include "StudyDocuments.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/KorviaException.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

constexpr const char* kApplyFailed = "Failed to apply the hanging protocol.";

// The protocol layer's exceptions as the viewer's, which the study manager catches.
template <typename F>
void Translated(F&& f) {
    try {
        f();
    } catch (const p::KorviaException& e) {
        throw KorviaException(e.GetMessage(), static_cast<int>(e.GetCode()), e.GetDetail());
    }
}

void Check(p::HRESULT hr, const char* call) {
    if (p::Succeeded(hr)) return;
    auto info = p::GetErrorInfo();
    std::string why = info ? p::Utf16ToUtf8(info->description) : std::string("no error information");
    throw KorviaException(kApplyFailed, static_cast<int>(hr), std::string("HPApplicator::ApplyHP --> ") + call + ": " + why);
}

}  // namespace

std::unique_ptr<p::HPServerBridge> ConfiguredServerBridge() {
    std::string server;
    bool tcp = false;
    p::HPServerBridge::ReadServerSetting(server, tcp);
    if (server.empty())
        throw KorviaException("No hanging protocol server is configured.", 0,
                              "HPApplicator::ApplyHP --> \"Hanging Protocol Server\" is empty");
    std::unique_ptr<p::HPServerBridge> bridge;
    Translated([&] { bridge = std::make_unique<p::HPServerBridge>(server, tcp); });
    return bridge;
}

p::ComPtr<p::IKorviaHpEngine2> RegisteredEngine() {
    p::ComPtr<p::IKorviaHpEngine2> engine;
    p::HRESULT hr = p::CoCreateInstance(p::CLSID_HPEngineImpl, p::IID_IKorviaHpEngine2, reinterpret_cast<void**>(engine.Put()));
    if (p::Failed(hr) || !engine)
        throw KorviaException("Failed to create the hanging protocol engine.", static_cast<int>(hr),
                              "HPEngineBridge::HPEngineBridge --> CoCreateInstance(CLSID_HPEngineImpl) failed");
    return engine;
}

HPApplicator::HPApplicator(ServerBridgeFactory bridges, EngineFactory engines)
    : bridges_(std::move(bridges)), engines_(std::move(engines)) {}

HPApplicator::~HPApplicator() = default;

void HPApplicator::Require(const char* method) const {
    const std::string prefix = std::string("HPApplicator::") + method + " --> ";
    if (!window_) throw KorviaException(kApplyFailed, 0, prefix + "mpSeriesWindow == NULL");
    if (!document_) throw KorviaException(kApplyFailed, 0, prefix + "mpDocument == NULL");
    if (!window_->GetTree()) throw KorviaException(kApplyFailed, 0, prefix + "the window has no tree");
}

p::ComPtr<p::XmlDocument> HPApplicator::CreateStudyInfoList() const {
    Require("CreateStudyInfoList");
    std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
    return BuildStudyInfoList(*window_->GetTree());
}

p::HPServerBridge& HPApplicator::Bridge() {
    // A server that could not be reached is tried again at the next application.
    if (!bridge_) {
        if (bridges_) Translated([&] { bridge_ = bridges_(); });
        if (!bridge_)
            throw KorviaException("No hanging protocol server is configured.", 0,
                                  "HPApplicator::ApplyHP --> mpServerBridge == NULL");
    }
    return *bridge_;
}

void HPApplicator::ApplyHP(int numberOfPriors) {
    Require("ApplyHP");
    p::ComPtr<p::XmlDocument> studies = CreateStudyInfoList();
    LogXML(studies.Get(), kStudyInfoListLog);
    p::ComPtr<p::XmlDocument> list;
    Translated([&] {
        Bridge().GetProtocolsByCriteria(studies.Get(), user_, "", "", std::to_string(numberOfPriors), list, true, false,
                                        false, false);
    });
    Apply(list.Get(), studies.Get());
}

void HPApplicator::ApplyHP(p::XmlDocument* protocolList, int numberOfPriors) {
    (void)numberOfPriors;  // the caller chose the protocols for its priors
    Require("ApplyHP");
    p::ComPtr<p::XmlDocument> studies = CreateStudyInfoList();
    LogXML(studies.Get(), kStudyInfoListLog);
    Apply(protocolList, studies.Get());
}

void HPApplicator::Apply(p::XmlDocument* protocolList, p::XmlDocument* studies) {
    if (protocolList) protocolList->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
    xmlNodePtr protocol = protocolList && protocolList->Root() ? p::SelectSingleNode(protocolList->Root(), "hp:Protocol") : nullptr;
    if (!protocol)
        throw KorviaException("No hanging protocol matches the studies.", 0, "HPApplicator::ApplyHP --> no protocol");
    const std::string name = p::GetAttribute(protocol, "Name").value_or("");

    Translated([&] {
        if (!engine_ && engines_) engine_ = engines_();
    });
    if (!engine_) throw KorviaException(kApplyFailed, 0, "HPApplicator::ApplyHP --> mpEngineBridge == NULL");
    p::ComPtr<p::XmlDocument> aliases = bridge_ ? bridge_->GetAliasTable() : p::ComPtr<p::XmlDocument>();
    if (aliases) aliases->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
    Check(engine_->SetAliasTable(aliases.Get()), "SetAliasTable");
    Check(engine_->SetProtocols(protocolList), "SetProtocols");
    short count = 0;
    std::vector<p::IMAGE_SET_INFO> records;
    const std::u16string wide = p::Utf8ToUtf16(name);
    Check(engine_->SelectImageSets(studies, &count, &records, wide.c_str()), "SelectImageSets");

    SeriesBySop series;
    p::ComPtr<p::XmlDocument> images;
    {
        std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
        images = BuildImageSetList(*window_->GetTree(), records, series);
    }
    Check(engine_->SetImagesInfo(images.Get()), "SetImagesInfo");
    p::ComPtr<p::IUnknown> output;
    Check(engine_->Match(output.Put()), "Match");
    auto matched = output.As<p::XmlNodeRef>(p::IID_XmlNode);
    if (!matched || !matched->Node())
        throw KorviaException(kApplyFailed, 0, "HPApplicator::ApplyHP --> the engine gave no protocol");

    view::PresentationGroupManager groups;
    {
        std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
        if (ReadPresentationGroups(matched->Node(), series, groups) == 0)
            throw KorviaException("No hanging protocol matches the studies.", 0,
                                  "HPApplicator::ApplyHP --> no image matched protocol \"" + name + "\"");
    }
    document_->SetProtocolName(name);
    window_->Initialize(false, true, 0, -1, &groups);
}

// ---- the study manager's hook ------------------------------------------------------------------

template <typename F>
void StudyManagerProtocols::Run(StudyWindow& window, F&& apply) {
    ProtocolTarget target = targetOf_ ? targetOf_(window) : ProtocolTarget{};
    if (!target.window || !target.document)
        throw KorviaException(kApplyFailed, 0, "HPApplicator::ApplyHP --> the window has no series window or document");
    struct Restore {
        HPApplicator& applicator;
        view::window::SeriesWindow* window;
        contracts::StudyDocument* document;
        ~Restore() {
            applicator.SetSeriesWindow(window);
            applicator.SetDocument(document);
        }
    } restore{applicator_, applicator_.GetSeriesWindow(), applicator_.GetDocument()};
    applicator_.SetSeriesWindow(target.window);
    applicator_.SetDocument(target.document);
    apply();
    if (target.applied) target.applied();
}

void StudyManagerProtocols::Apply(StudyWindow& window, int numberOfPriors) {
    Run(window, [&] { applicator_.ApplyHP(numberOfPriors); });
}

void StudyManagerProtocols::ApplyList(StudyWindow& window, const std::string& protocolList, int numberOfPriors) {
    std::string error;
    p::ComPtr<p::XmlDocument> list = p::XmlDocument::FromText(protocolList, &error);
    if (!list) throw KorviaException(kApplyFailed, 0, "HPApplicator::ApplyHP --> the protocol list does not parse: " + error);
    Run(window, [&] { applicator_.ApplyHP(list.Get(), numberOfPriors); });
}

}  // namespace korvia::viewer::studies::hp
