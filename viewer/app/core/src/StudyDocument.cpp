#include "korvia/viewer/app/StudyDocument.h"

#include "korvia/viewer/app/ModelTree.h"

namespace korvia::viewer::app {

CMedicalImagingSystemDoc::CMedicalImagingSystemDoc() : tree_(std::make_unique<ModelStudyTree>(lock_)) {}

CMedicalImagingSystemDoc::CMedicalImagingSystemDoc(std::unique_ptr<contracts::StudyTree> tree)
    : tree_(std::move(tree)) {}

CMedicalImagingSystemDoc::~CMedicalImagingSystemDoc() = default;

ModelStudyTree* CMedicalImagingSystemDoc::GetModelTree() { return dynamic_cast<ModelStudyTree*>(tree_.get()); }

}  // namespace korvia::viewer::app
