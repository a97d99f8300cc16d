// The document's tree over the study model: the open patients, studies and series of a
// CTree, answered through the shell's tree interface so that the new-image pass places
// received instances into the studies really open. Every call holds the document's tree lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "korvia/viewer/Tree.h"
#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::app {

class ModelStudyTree : public contracts::StudyTree {
public:
    explicit ModelStudyTree(std::recursive_mutex& lock) : lock_(lock) {}
    ~ModelStudyTree() override;
    ModelStudyTree(const ModelStudyTree&) = delete;
    ModelStudyTree& operator=(const ModelStudyTree&) = delete;

    contracts::StudyRef* FindStudy(const std::string& studyUID) override;

    // Opens the record's study with its series (its patient made when new); null when it is
    // open already. Throws KorviaException when the record or the source is missing. `flagged`
    // marks the study a window was opened for, which its protocol, preloading and panel take
    // as the primary one.
    CStudyNode* OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool visible = true,
                          bool previous = false, bool flagged = false);
    CTree& Model() { return tree_; }
    std::recursive_mutex& Lock() { return lock_; }

    // The interface objects of a node; made on first use and kept while the tree lives.
    contracts::StudyRef* Ref(CStudyNode* study);
    contracts::SeriesRef* Ref(CSeriesNode* series);

private:
    std::recursive_mutex& lock_;
    CTree tree_;
    std::map<const CStudyNode*, std::unique_ptr<contracts::StudyRef>> studies_;
    std::map<const CSeriesNode*, std::unique_ptr<contracts::SeriesRef>> series_;
};

}  // namespace korvia::viewer::app
