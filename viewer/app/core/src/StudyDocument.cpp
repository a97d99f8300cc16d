/*
 * Holds one study tree for the document's lifetime and copies the modality and description of a
 * flagged study into a protocol's XML. The default constructor builds the tree on the document's
 * own lock_, the mutex GetProtocolDefinitionInfo takes for its lookup; a tree passed in is not
 * given that lock. GetModelTree yields null for a tree of another type, and the protocol then
 * stays untouched.
 */
#include "korvia/viewer/app/StudyDocument.h"

#include "korvia/viewer/app/ModelTree.h"

#include <libxml/tree.h>
#include <malloc.h>

#include <cstring>

#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/HpProtocolXml.h"

namespace korvia::viewer::app {

CMedicalImagingSystemDoc::CMedicalImagingSystemDoc() : tree_(std::make_unique<ModelStudyTree>(lock_)) {}

CMedicalImagingSystemDoc::CMedicalImagingSystemDoc(std::unique_ptr<contracts::StudyTree> tree)
    : tree_(std::move(tree)) {}

CMedicalImagingSystemDoc::~CMedicalImagingSystemDoc() {
    // The studies' pixels were loaded on the loading threads, into heaps that glibc hands back to
    // the system only from their top: without the trim a closed window keeps what its images took.
    tree_.reset();
    ::malloc_trim(0);
}

ModelStudyTree* CMedicalImagingSystemDoc::GetModelTree() { return dynamic_cast<ModelStudyTree*>(tree_.get()); }

namespace {
// A null parent gives null, so lookups can be nested without a check between them. The namespace
// is compared by its href, so the prefix does not matter, and an element without a namespace is
// passed over.
xmlNode* HpChild(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0 && c->ns &&
            c->ns->href && std::strcmp(reinterpret_cast<const char*>(c->ns->href), kHpNamespace) == 0)
            return c;
    return nullptr;
}
}  // namespace

void CMedicalImagingSystemDoc::GetProtocolDefinitionInfo(xmlNode* protocol) {
    ModelStudyTree* tree = GetModelTree();
    if (!protocol || !tree) return;
    xmlNode* definition = HpChild(HpChild(protocol, "DefinitionSequence"), "Definition");
    if (!definition) return;
    CStudyNode* study = nullptr;
    {
        std::lock_guard hold(lock_);
        study = tree->Model().GetFirstFlaggedStudy();
    }
    if (!study) return;
    const std::string modality = study->GetModality();
    const std::string description = study->GetStudyDescription();
    // xmlSetProp replaces an attribute already there. A modality not exactly two characters long
    // is written as an empty value: CT stays CT, OTHER becomes empty.
    auto set = [definition](const char* name, const std::string& value) {
        xmlSetProp(definition, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
    };
    set("Modality", modality.size() == 2 ? modality : std::string());
    set("PrimaryStudyStudyDescription", description);
}

}  // namespace korvia::viewer::app
