#include "korvia/viewer/studies/hp/HPEngineBridge.h"

#include "korvia/protocols/HpDocument.h"
#include "korvia/viewer/KorviaException.h"

#include "StudyDocuments.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

HPEngineBridge::HPEngineBridge(p::ComPtr<p::IKorviaHpEngine2> engine) : engine_(std::move(engine)) {
    if (!engine_)
        throw KorviaException("Failed to create hanging protocol engine bridge.", 0,
                              "HPEngineBridge::HPEngineBridge --> FAILED(mspHPEngine.CoCreateInstance(__uuidof(HPEngineImpl)))");
    bySet_ = engine_.As<p::IKorviaHpEngine3>(p::IID_IKorviaHpEngine3);
}

void HPEngineBridge::ThrowEngineError(p::HRESULT hr, const char* message, const std::string& prefix) const {
    std::string why = "Unknown";
    auto support = engine_.As<p::ISupportErrorInfo>(p::IID_ISupportErrorInfo);
    if (support && support->InterfaceSupportsErrorInfo(p::IID_IKorviaHpEngine) == p::S_OK)
        if (auto info = p::GetErrorInfo()) why = p::Utf16ToUtf8(info->description);
    throw KorviaException(message, static_cast<int>(hr), prefix + why);
}

void HPEngineBridge::SetAliasTable(p::XmlDocument* table) { (void)engine_->SetAliasTable(table); }

void HPEngineBridge::SetProtocols(p::XmlDocument* list) {
    constexpr const char* kMessage = "Failed to set hanging protocol list.";
    if (!list) throw KorviaException(kMessage, 0, "HPEngineBridge::SetProtocols --> spProtocolList == NULL");
    list->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
    if (p::HRESULT hr = engine_->SetProtocols(list); p::Failed(hr)) ThrowEngineError(hr, kMessage, "HPEngine::SetProtocols --> ");
    protocols_ = p::ComPtr<p::XmlDocument>(list);
}

std::vector<SelectedImageSet> HPEngineBridge::SelectImageSets(p::XmlDocument* studies, const std::string& name) {
    constexpr const char* kMessage = "Failed to select image sets.";
    if (!studies) throw KorviaException(kMessage, 0, "HPEngineBridge::SelectImageSets --> spStudyInfoList == NULL");
    short count = 0;
    std::vector<p::IMAGE_SET_INFO> records;
    const std::u16string wide = p::Utf8ToUtf16(name);
    if (p::HRESULT hr = engine_->SelectImageSets(studies, &count, &records, wide.c_str()); p::Failed(hr))
        ThrowEngineError(hr, kMessage, "HPEngine::SelectImageSets --> ");
    std::vector<SelectedImageSet> sets;
    for (short i = 0; i < count && static_cast<std::size_t>(i) < records.size(); ++i) {
        const p::IMAGE_SET_INFO& r = records[static_cast<std::size_t>(i)];
        // an answer missing one of its two texts names no image set
        if (r.bstrStudyUID.empty() || r.bstrImgSetNr.empty()) continue;
        sets.push_back({p::Utf16ToUtf8(r.bstrStudyUID), p::Utf16ToUtf8(r.bstrImgSetNr)});
    }
    return sets;
}

void HPEngineBridge::SetImageSets(ImageSetDocuments sets, std::vector<SelectedImageSet> madeFor) {
    constexpr const char* kMessage = "Failed to set image information.";
    for (const p::ComPtr<p::XmlDocument>& set : sets)
        if (!set) throw KorviaException(kMessage, 0, "HPEngineBridge::SetImagesInfo --> spImageSetList == NULL");
    hasImages_ = false;
    images_.clear();
    p::HRESULT hr = p::S_OK;
    if (bySet_) {
        std::vector<p::IUnknown*> documents(sets.size());
        for (std::size_t i = 0; i < sets.size(); ++i) documents[i] = sets[i].Get();
        hr = bySet_->SetImageSets(documents);
    } else {
        // an engine of one images document
        p::ComPtr<p::XmlDocument> list = JoinImageSets(sets);
        hr = engine_->SetImagesInfo(list.Get());
    }
    if (p::Failed(hr)) ThrowEngineError(hr, kMessage, "HPEngine::SetImagesInfo --> ");
    images_ = std::move(sets);
    hasImages_ = true;
    imagesFor_ = std::move(madeFor);
}

void HPEngineBridge::SetImageTables(std::shared_ptr<const std::vector<p::IMAGE_SET_TABLE>> tables) {
    constexpr const char* kMessage = "Failed to set image information.";
    if (!bySet_ || !tables) throw KorviaException(kMessage, 0, "HPEngineBridge::SetImageTables --> no tables");
    hasImages_ = false;
    images_.clear();
    if (p::HRESULT hr = bySet_->SetImageTables(std::move(tables)); p::Failed(hr))
        ThrowEngineError(hr, kMessage, "HPEngine::SetImageTables --> ");
}

p::ComPtr<p::XmlNodeRef> HPEngineBridge::Match() {
    p::ComPtr<p::IUnknown> output;
    if (p::HRESULT hr = engine_->Match(output.Put()); p::Failed(hr))
        ThrowEngineError(hr, "Failed to match protocol.", "HPEngine::Match --> ");
    return output.As<p::XmlNodeRef>(p::IID_XmlNode);
}

int NumberOfPriors(xmlNodePtr protocol) {
    return static_cast<int>(p::SelectNodes(protocol, p::hp::kPriorTimeBasedImageSets).size());
}

std::vector<ProtocolPriorsEntry> HPEngineBridge::GetProtocolNames_withNumberOfPriors() const {
    std::vector<ProtocolPriorsEntry> entries;
    if (!protocols_ || !protocols_->Root()) return entries;
    try {
        for (xmlNodePtr protocol : p::SelectNodes(protocols_->Root(), "hp:Protocol"))
            if (auto name = p::GetAttribute(protocol, "Name")) entries.push_back({*name, NumberOfPriors(protocol)});
    } catch (const p::ComError& e) {
        throw KorviaException("Failed to get hanging protocol names with number of priors.", 0,
                              std::string("HPEngineBridge::GetProtocolNames_withNumberOfPriors --> ") + e.what());
    }
    return entries;
}

}  // namespace korvia::viewer::studies::hp
