// The builder's call-backs that read the active series window: its layout captured as a
// presentation group, and sample attribute values of its primary study.
#include <cstdlib>
#include <memory>

#include "korvia/dsx/DSXHeader.h"
#include "korvia/protocols/HResult.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/KorviaException.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "StudyDocuments.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

constexpr const char* kCapture = "HPApplicator::CaptureCurrentPG --> ";

// The window's panes as a group of one screen, viewport (r, c) showing pane (r, c).
std::unique_ptr<view::PresentationGroup> PanesAsGroup(view::window::SeriesWindow& window) {
    auto group = std::make_unique<view::PresentationGroup>("Layout 1", 1);
    view::Screen* screen = group->AddNewScreen(window.GetRows(), window.GetColumns());
    if (!screen)
        throw KorviaException("Unable to add a screen to temporary Presentation Group.", 0,
                              std::string(kCapture) + "pscreen == NULL");
    for (int r = 0; r < window.GetRows(); ++r)
        for (int c = 0; c < window.GetColumns(); ++c) {
            view::SeriesView* pane = window.GetViewAt(r, c);
            if (!pane) throw KorviaException("A required variable is NULL.", 0, std::string(kCapture) + "pview == NULL");
            view::Viewport* viewport = screen->GetViewport(r, c);
            if (!viewport) throw KorviaException("A required variable is NULL.", 0, std::string(kCapture) + "pviewport  == NULL");
            viewport->SetSeries(pane->GetSeries(), pane->GetSeriesSettings());
        }
    return group;
}

// A header text by tag, or (for a sequence) of the sequence's first item; empty when absent.
std::string HeaderText(DSXHeader* header, std::uint32_t tag, std::uint32_t itemTag = 0) {
    std::string value;
    if (!header) return value;
    if (itemTag) (void)header->GetSequenceTagToString(tag, itemTag, value);
    else (void)header->GetTagToString(tag, value);
    return value;
}

}  // namespace

p::ComPtr<p::XmlNodeRef> HPApplicator::CaptureCurrentPG(xmlNodePtr definitions, xmlNodePtr imageSets, bool& relatedReplaced) {
    relatedReplaced = false;
    if (!window_) throw KorviaException("A required variable is NULL.", 0, std::string(kCapture) + "mpSeriesWindow == NULL");
    try {
        p::ComPtr<p::XmlDocument> protocol;
        try {
            p::HPXMLManager::GetHangingProtocolTemplateCopy(protocol);
        } catch (const p::KorviaException& e) {
            throw KorviaException(e.GetMessage(), static_cast<int>(e.GetCode()), e.GetDetail());
        }
        if (!protocol || !protocol->Root())
            throw KorviaException("Unable to load Hanging Protocol template.", 0, std::string(kCapture) + "NULL == protocoltemplate");
        protocol->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
        xmlNodePtr group = p::SelectSingleNode(reinterpret_cast<xmlNodePtr>(protocol->Raw()),
                                               "hp:Protocol/hp:PresentationGroupSequence/hp:PresentationGroup");
        if (!group)
            throw KorviaException("Unable to load Presentation Group template.", 0,
                                  std::string(kCapture) + "NULL == presentationgroup");
        CStudyNode* primary = PrimaryStudyOf(*window_);
        serializer_.SetPrimaryStudy(primary);
        serializer_.SetDocument(window_->GetTree(), document_ ? &document_->GetLock() : window_->GetTreeLock());
        serializer_.FillImageSets(definitions, imageSets);
        serializer_.PrepareImageSets();

        view::PresentationGroupManager* groups = window_->GetPresentationGroups();
        view::PresentationGroup* shown = window_->HasPresentationGroups() && groups ? groups->GetCurrentPG() : nullptr;
        std::unique_ptr<view::PresentationGroup> panes;
        if (!shown) {
            panes = PanesAsGroup(*window_);
            shown = panes.get();
        }
        serializer_.SerializePG(group, *shown, primary);
        serializer_.SerializeImageSets(protocol.Get(), definitions, imageSets);
        return p::XmlNodeRef::Create(protocol, group);
    } catch (const p::ComError& e) {
        throw KorviaException("COM Error.", static_cast<int>(e.Error()), std::string(kCapture) + e.what());
    }
}

void HPApplicator::GetOperationFilterTagValues(xmlNodePtr values) {
    const std::string where = "HPApplicator::GetOperationFilterTagValues --> ";
    if (!window_) throw KorviaException("A required variable is NULL.", 0, where + "mpSeriesWindow == NULL");
    if (!values) throw KorviaException("The required template XML is invalid.", 0, where + "spOperationFilterTagValues == NULL");
    CStudyNode* study = PrimaryStudyOf(*window_);
    if (!study) return;
    CImage* image = nullptr;
    for (int s = 0; s < study->GetSeriesCount() && !image; ++s) {
        CSeriesNode* series = study->GetSeries(s);
        if (series && series->GetSeriesType() == CSeriesNode::SERIES_DICOM && series->GetImageCount() > 0)
            image = series->GetImage(0);
    }
    if (!image || !image->GetHeader()) return;
    image->ReadIdentifyingTags();
    image->ReadImageTags();
    image->LoadAttributes();
    DSXHeader* header = image->GetHeader();
    const std::pair<const char*, std::string> attributes[] = {
        {"Modality", image->modality},
        {"StudyDescription", image->studyDescription},
        {"SeriesDescription", image->seriesDescription},
        {"Laterality", image->laterality},
        {"ViewPosition", image->viewPosition},
        {"AnatomicRegionSequence", HeaderText(header, DSXMakeTag(0x0008, 0x2218), DSXMakeTag(0x0008, 0x0104))},
        {"ContrastBolusAgent", image->contrastAgent},
        {"ContrastBolusStartTime", HeaderText(header, DSXMakeTag(0x0018, 0x1042))},
        {"ContrastBolusStopTime", HeaderText(header, DSXMakeTag(0x0018, 0x1043))},
        {"BodyPartExamined", image->bodyPartExamined},
        {"ScanningSequence", HeaderText(header, DSXMakeTag(0x0018, 0x0020))},
        {"InterventionDrugStartTime", HeaderText(header, DSXMakeTag(0x0018, 0x0035))},
        {"EchoTime", image->echoTimeText},
        {"EchoNumber", std::to_string(image->echoNumber)},
        {"ProtocolName", image->protocolName},
        {"TriggerTime", image->triggerTime},
        {"TriggerWindow", std::to_string(std::atoi(HeaderText(header, DSXMakeTag(0x0018, 0x1094)).c_str()))},
        {"ImageTriggerDelay", HeaderText(header, DSXMakeTag(0x0018, 0x1067))},
        {"RadiopharmaceuticalStartTime", HeaderText(header, DSXMakeTag(0x0054, 0x0016), DSXMakeTag(0x0018, 0x1072))},
        {"RadiopharmaceuticalStopTime", HeaderText(header, DSXMakeTag(0x0054, 0x0016), DSXMakeTag(0x0018, 0x1073))},
        {"ImageLaterality", image->imageLaterality},
        {"SliceLocation", image->sliceLocationText},
        {"ViewCodeSequence", HeaderText(header, DSXMakeTag(0x0054, 0x0220), DSXMakeTag(0x0008, 0x0100))},
        {"PresentationIntentType", image->presentationIntentType},
        {"ImageType", image->imageType},
        {"SeriesNumber", image->seriesNumber},
        {"ImageNumber", image->instanceNumber},
        {"ConvolutionKernel", image->convolutionKernel},
        {"ViewCodeSequenceCodeMeaning", image->viewCodeMeaning},
    };
    for (const auto& [name, value] : attributes) p::SetAttribute(values, name, value);
}

}  // namespace korvia::viewer::studies::hp
