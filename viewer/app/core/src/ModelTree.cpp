/*
 * Presents the study and series nodes of the model through the contracts interfaces, so callers
 * need not know the node classes. ModelStudyTree makes an adapter the first time a node is asked
 * for and keeps it, so later requests for that node return the same pointer. The adapters belong
 * to the tree and callers must not delete them. One recursive mutex guards the tree and is shared
 * with the adapters; it has to be recursive because FindStudy calls Ref while already holding it.
 */
#include "korvia/viewer/app/ModelTree.h"

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace {

class SeriesAdapter : public contracts::SeriesRef {
public:
    // Keeps a bare node pointer and a reference to the tree's mutex, so both must outlive the
    // adapter.
    SeriesAdapter(CSeriesNode* node, std::recursive_mutex& lock) : node_(node), lock_(lock) {}

    int GetSeriesType() const override { return node_->GetSeriesType(); }
    // Gives the UID of the node itself, which is not necessarily that of the stored series; GetUID
    // answers with the latter.
    std::string GetSeriesUID() const override {
        std::lock_guard hold(lock_);
        return node_->GetNodeUID();
    }
    // Split series name their stored series as their series UID.
    std::string GetUID() const override {
        std::lock_guard hold(lock_);
        return node_->GetSeriesUID();
    }
    std::string GetSourceInstanceUID() const override {
        std::lock_guard hold(lock_);
        // Only multiframe series have a single source instance; for other kinds the result is
        // empty.
        auto* frames = dynamic_cast<const MultiframeSeries*>(node_);
        return frames ? frames->GetSOPInstanceUID() : std::string();
    }
    bool HasImage(const std::string& sopInstanceUID) const override {
        std::lock_guard hold(lock_);
        return node_->FindImage(sopInstanceUID) != nullptr;
    }
    int GetImageCount() const override {
        std::lock_guard hold(lock_);
        return node_->GetImageCount();
    }
    void LoadDICOMImage(const std::string& sopInstanceUID) override {
        std::lock_guard hold(lock_);
        auto* stored = dynamic_cast<DICOMSeries*>(node_);
        // Images can be loaded only into a stored series, so another kind of node is refused with
        // an exception.
        if (!stored) throw KorviaException(205, "DICOMSeries::LoadDICOMImage --> not a stored series");
        stored->LoadDICOMImage(sopInstanceUID);
    }

private:
    CSeriesNode* node_;
    std::recursive_mutex& lock_;
};

class StudyAdapter : public contracts::StudyRef {
public:
    // Takes the whole tree rather than just its lock, because series found through the study are
    // wrapped by the tree's Ref.
    StudyAdapter(CStudyNode* node, ModelStudyTree& tree) : node_(node), tree_(tree) {}

    bool IsSeriesLoaded() const override {
        std::lock_guard hold(tree_.Lock());
        return node_->IsSeriesLoaded();
    }
    bool IsNewImageNoticeShown() const override {
        std::lock_guard hold(tree_.Lock());
        return node_->IsNewImageNoticeShown();
    }
    void SetNewImageNoticeShown(bool shown) override {
        std::lock_guard hold(tree_.Lock());
        node_->SetNewImageNoticeShown(shown);
    }
    contracts::SeriesRef* FindSeries(const std::string& seriesUID) override {
        std::lock_guard hold(tree_.Lock());
        CSeriesNode* series = node_->FindSeries(seriesUID);
        return series ? tree_.Ref(series) : nullptr;
    }
    contracts::SeriesRef* AddNewDICOMSeriesWithFirstImage(const std::string& seriesUID,
                                                          const std::string& sopInstanceUID) override {
        std::lock_guard hold(tree_.Lock());
        CSeriesNode* series = node_->AddNewDICOMSeriesWithFirstImage(seriesUID, sopInstanceUID);
        return series ? tree_.Ref(series) : nullptr;
    }

private:
    CStudyNode* node_;
    ModelStudyTree& tree_;
};

}  // namespace

ModelStudyTree::~ModelStudyTree() = default;

contracts::StudyRef* ModelStudyTree::FindStudy(const std::string& studyUID) {
    std::lock_guard hold(lock_);
    CStudyNode* study = tree_.FindStudy(studyUID);
    return study ? Ref(study) : nullptr;
}

CStudyNode* ModelStudyTree::OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool visible,
                                      bool previous, bool flagged) {
    std::lock_guard hold(lock_);
    // The three flags change order here: flagged goes first. All are bool, so the compiler would
    // not notice a mix-up.
    return tree_.AddNewStudy(&record, factory, flagged, visible, previous);
}

contracts::StudyRef* ModelStudyTree::Ref(CStudyNode* study) {
    std::lock_guard hold(lock_);
    // The subscript creates an empty slot for an unknown node, which the next line fills. Entries
    // are keyed by node address and are not removed here, so a node must not be freed while the
    // tree is in use.
    auto& ref = studies_[study];
    if (!ref) ref = std::make_unique<StudyAdapter>(study, *this);
    return ref.get();
}

contracts::SeriesRef* ModelStudyTree::Ref(CSeriesNode* series) {
    std::lock_guard hold(lock_);
    auto& ref = series_[series];
    if (!ref) ref = std::make_unique<SeriesAdapter>(series, lock_);
    return ref.get();
}

}  // namespace korvia::viewer::app
