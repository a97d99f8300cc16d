// The study document of every series window: the tree of what is open there with the lock that
// guards it, the applied hanging protocol's name, the accepted protocols and the layout the
// opener asked for. A document is never loaded from or saved to a file.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "korvia/viewer/contracts/Shell.h"

struct _xmlNode;

namespace korvia::viewer::app {

class ModelStudyTree;

class CMedicalImagingSystemDoc : public contracts::StudyDocument {
public:
    // A document over the study model, guarded by the document's lock.
    CMedicalImagingSystemDoc();
    explicit CMedicalImagingSystemDoc(std::unique_ptr<contracts::StudyTree> tree);
    ~CMedicalImagingSystemDoc() override;

    contracts::StudyTree* GetTree() override { return tree_.get(); }
    // The study model behind the tree; null for a document made over another tree.
    ModelStudyTree* GetModelTree();
    std::recursive_mutex& GetLock() override { return lock_; }
    std::string GetProtocolName() const override { return protocolName_; }
    void SetProtocolName(const std::string& name) override { protocolName_ = name.empty() ? kNoProtocolName : name; }
    bool IsProtocolAccepted(const std::string& identifier) const override { return accepted_.count(identifier) != 0; }
    void AcceptProtocol(const std::string& identifier) { accepted_.insert(identifier); }
    // The protocol's first hp:DefinitionSequence/hp:Definition takes the flagged study's modality
    // (two letters, else none) and its description as the primary study's. Nothing without the
    // definition, the study model or a flagged study.
    void GetProtocolDefinitionInfo(_xmlNode* protocol);

    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified) { modified_ = modified; }
    bool OnOpenDocument(const std::string&) { return false; }
    bool SaveModified() { return true; }  // closing never asks to save

    // Series rows, series columns, image rows, image columns, automatic series and image format.
    std::array<int, 6>& OpenLayout() { return openLayout_; }

    static constexpr const char* kNoProtocolName = "No Protocol";

private:
    std::array<int, 6> openLayout_{};
    std::set<std::string> accepted_;
    std::recursive_mutex lock_;  // before the tree, which may hold it
    std::unique_ptr<contracts::StudyTree> tree_;
    std::string protocolName_ = kNoProtocolName;
    bool modified_ = false;
};

}  // namespace korvia::viewer::app
