// The presentation-group page's model without its window: reads a protocol's presentation-group
// and image-set sequences into the page records and writes them back. The page (and the builder's
// sheet) drive it; everything here runs on the user-interface thread.
#pragma once

#include <functional>
#include <list>
#include <string>

#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/builder/ImageSetModel.h"
#include "korvia/protocols/builder/PageModel.h"

namespace korvia::protocols::builder {

// The builder's texts by id (2017, 2056, 2060, 2065, 2066, 2070, 2073, 2074), from the satellite of
// the user's language.
std::string BuilderText(unsigned id);

class HPWizPgPageModel {
public:
    // The two sequences of one protocol of `document` (which binds the prefix hp). Reads the image
    // sets (sorted by number), drops every residual presentation group after the first and keeps a
    // copy of both sequences. Throws KorviaException when the image sets cannot be read.
    HPWizPgPageModel(XmlDocument* document, xmlNodePtr pgSequence, xmlNodePtr isSequence);
    ~HPWizPgPageModel();
    HPWizPgPageModel(const HPWizPgPageModel&) = delete;
    HPWizPgPageModel& operator=(const HPWizPgPageModel&) = delete;

    // Reads the layouts again (those with a description). On a failure the list is left empty
    // and the exception passes on.
    void LoadPresentationGroups();

    // Rewrites both sequences from the model. Every element is made before anything in the
    // document is replaced: a failure leaves the document as it was and is thrown as
    // KorviaException, so the caller never validates or saves a half-written protocol.
    void UpdateXML();

    // The window's part of UpdateXML: set by the page once its window exists (stores the grid
    // into the current layout). Without it, layouts never loaded are read from the document first.
    std::function<void()> storeViewsInScreen;

    // The readers (each throws KorviaException; see the page's messages 2065, 2066, 2070, 2017).
    void FillPresentationGroup(NsHPWizardPG::PresentationGroup& group, xmlNodePtr node);
    void FillScreens(std::list<NsHPWizardPG::Screen>& screens, const std::vector<xmlNodePtr>& nodes, bool isResidual);
    void FillDisplaySets(std::list<NsHPWizardPG::DisplaySet>& sets, const std::vector<xmlNodePtr>& nodes,
                         bool isResidual);
    void FillPresentationIntent(NsHPWizardPG::PresentationIntent& intent, xmlNodePtr node);
    void FillImageBoxDimensions(NsHPWizardPG::ImageBoxDimensions& box, xmlNodePtr node);
    void FillDisplaySetPatientOrientation(NsHPWizardPG::DisplaySetPatientOrientation& orientation, xmlNodePtr node);
    void FillDisplaySetLUTInformation(std::string& lutName, bool& isDataLut, xmlNodePtr node);
    void FillFilterOperations(std::list<NsHPWizardPG::FilterOperation>& operations, const std::vector<xmlNodePtr>& nodes);
    void FillImageSet(xmlNodePtr node);
    void FillImageSetSelector(std::list<NsHPWizardIS::ImageSetSelector>& selectors, const std::vector<xmlNodePtr>& nodes);
    void FillTimeBasedImageSet(NsHPWizardIS::TimeBasedImageSet& timeBased, xmlNodePtr node);
    void RemoveExtraResidualPresentationGroups();

    // The writers: each makes one unlinked element of the document (null where nothing is written).
    xmlNodePtr CreateDomElement(const char* name);
    xmlNodePtr CreatePresentationGroup(const NsHPWizardPG::PresentationGroup& group);
    xmlNodePtr CreateScreen(const NsHPWizardPG::Screen& screen);
    xmlNodePtr CreateDisplaySet(const NsHPWizardPG::DisplaySet& set);
    xmlNodePtr CreateFilterOperation(const NsHPWizardPG::FilterOperation& op);
    xmlNodePtr CreatePresentationIntent(const NsHPWizardPG::PresentationIntent& intent);
    xmlNodePtr CreateImageBoxDimensions(const NsHPWizardPG::ImageBoxDimensions& box);
    xmlNodePtr CreateDisplaySetPatientOrientation(const NsHPWizardPG::DisplaySetPatientOrientation& orientation);
    xmlNodePtr CreateLUTInformation(const std::string& lutName, bool isDataLut);
    // Appends the image-set elements to `sequence`.
    void CreateImageSets(xmlNodePtr sequence);
    xmlNodePtr CreateImageSetSelector(const NsHPWizardIS::ImageSetSelector& selector);
    xmlNodePtr CreateTimeBasedImageSet(const NsHPWizardIS::TimeBasedImageSet& timeBased);

    std::string namespaceUri;
    XmlDocument* mspdomdoc = nullptr;
    xmlNodePtr mspPgSequenceNode = nullptr;
    xmlNodePtr mspIsSequenceNode = nullptr;
    xmlNodePtr pgSequenceBackup = nullptr;  // unlinked copies, owned here
    xmlNodePtr isSequenceBackup = nullptr;
    std::list<NsHPWizardPG::PresentationGroup> presentationGroups;
    std::list<NsHPWizardIS::ImageSet> imageSets;
    bool capturing = false;
    bool invalidOrientationFound = false;

private:
    void LoadImageSets();
};

}  // namespace korvia::protocols::builder
