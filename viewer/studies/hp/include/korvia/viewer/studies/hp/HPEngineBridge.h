// The viewer's side of the matching engine: one per study document. It hands the engine its
// documents, keeps the protocol list it gave last (so that a protocol can be added to it and the
// drop-down can list it) and the images document (which the next match may use again), and turns
// every engine failure into KorviaException.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"

namespace korvia::viewer::studies::hp {

// One image set the engine chose: the study that supplies it and the set's number.
struct SelectedImageSet {
    std::string studyUID;
    std::string imageSetNumber;
    bool operator==(const SelectedImageSet&) const = default;
};

// The images information, one document per image set in the order of the sets.
using ImageSetDocuments = std::vector<protocols::ComPtr<protocols::XmlDocument>>;

struct ProtocolPriorsEntry {
    std::string name;
    int priors = 0;  // every time-based image set of the protocol
    bool operator==(const ProtocolPriorsEntry&) const = default;
};

class HPEngineBridge {
public:
    // Throws KorviaException for a null engine.
    explicit HPEngineBridge(protocols::ComPtr<protocols::IKorviaHpEngine2> engine);

    // The list last given to SetProtocols; null before the first.
    protocols::ComPtr<protocols::XmlDocument> GetProtocolList() const { return protocols_; }
    // The result is not examined: matching goes on without aliases.
    void SetAliasTable(protocols::XmlDocument* table);
    void SetProtocols(protocols::XmlDocument* list);
    // The engine picks the protocol of that name from its list and answers the image sets it needs.
    std::vector<SelectedImageSet> SelectImageSets(protocols::XmlDocument* studies, const std::string& name);
    // `madeFor`: the image sets the documents describe, remembered with them.
    void SetImageSets(ImageSetDocuments sets, std::vector<SelectedImageSet> madeFor);
    // Whether the engine reads image sets as tables, which SetImageTables then hands it.
    bool TakesImageTables() const { return static_cast<bool>(bySet_); }
    void SetImageTables(std::shared_ptr<const std::vector<protocols::IMAGE_SET_TABLE>> tables);
    // The documents last given, when they were made for those image sets; else null.
    const ImageSetDocuments* GetImageSets(const std::vector<SelectedImageSet>& madeFor) const {
        return hasImages_ && madeFor == imagesFor_ ? &images_ : nullptr;
    }
    // The matched protocol element (it keeps its document alive); null when the engine gave none.
    protocols::ComPtr<protocols::XmlNodeRef> Match();
    // The named protocols of the remembered list in document order, with their number of priors.
    std::vector<ProtocolPriorsEntry> GetProtocolNames_withNumberOfPriors() const;

    [[noreturn]] void ThrowEngineError(protocols::HRESULT hr, const char* message, const std::string& prefix) const;

private:
    protocols::ComPtr<protocols::IKorviaHpEngine2> engine_;
    protocols::ComPtr<protocols::IKorviaHpEngine3> bySet_;  // the same engine, when it takes image sets apart
    protocols::ComPtr<protocols::XmlDocument> protocols_;
    ImageSetDocuments images_;
    bool hasImages_ = false;
    std::vector<SelectedImageSet> imagesFor_;
};

// The number of time-based image sets of a protocol element: the priors it needs.
int NumberOfPriors(xmlNodePtr protocol);

}  // namespace korvia::viewer::studies::hp
