#include "korvia/viewer/app/StudyDocument.h"

namespace korvia::viewer::app {

CMedicalImagingSystemDoc::CMedicalImagingSystemDoc(std::unique_ptr<contracts::StudyTree> tree)
    : tree_(std::move(tree)) {}

}  // namespace korvia::viewer::app
