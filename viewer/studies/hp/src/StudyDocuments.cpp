#include "StudyDocuments.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/studies/hp/HPSerialization.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

p::ComPtr<p::XmlDocument> Empty(const char* text, const char* selection) {
    auto document = p::XmlDocument::FromText(text);
    if (!document) throw KorviaException("Unable to create XML document.", 0, "HPApplicator --> XmlDocument::FromText");
    if (selection) document->SetSelectionNamespaces(selection);
    return document;
}

void SetIfAny(xmlNodePtr element, const char* name, const std::string& value) {
    if (!value.empty()) p::SetAttribute(element, name, value);
}

// The leading digits, at most `count` of them ("101530.25" -> "101530").
std::string Digits(const std::string& text, std::size_t count) {
    std::string out;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || out.size() == count) break;
        out += c;
    }
    return out;
}

template <typename F>
void ForEachStudy(const CTree& tree, F&& f) {
    for (int pi = 0; pi < tree.GetPatientCount(); ++pi)
        for (int si = 0; si < tree.GetStudyCount(pi); ++si)
            if (CStudyNode* study = tree.GetStudy(pi, si)) f(study);
}

CStudyNode* FindStudy(const CTree& tree, const std::string& uid) {
    CStudyNode* found = nullptr;
    ForEachStudy(tree, [&](CStudyNode* study) {
        if (!found && study->GetStudyUID() == uid) found = study;
    });
    return found;
}

std::string First(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

int Number(xmlNodePtr element, const char* name) {
    auto text = p::GetAttribute(element, name);
    try {
        return text ? std::stoi(*text) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace

p::ComPtr<p::XmlDocument> BuildStudyInfoList(const CTree& tree) {
    auto document = Empty("<StudyInfoList xmlns='studies'/>", "xmlns:hpst='studies'");
    std::vector<CStudyNode*> current, priors;
    ForEachStudy(tree, [&](CStudyNode* study) { (study->IsPrevious() ? priors : current).push_back(study); });
    current.insert(current.end(), priors.begin(), priors.end());
    for (CStudyNode* study : current) {
        xmlNodePtr info = p::AppendElement(document->Root(), "StudyInfo");
        p::SetAttribute(info, "StudyInstanceUID", study->GetStudyUID());
        SetIfAny(info, "StudyDate", Digits(study->GetStudyDate(), 8));
        SetIfAny(info, "StudyTime", Digits(study->GetStudyTime(), 6));
        SetIfAny(info, "Modality", First(study->GetModality(), study->GetRecordModality()));
        SetIfAny(info, "StudyDescription", study->GetStudyDescription());
        SetIfAny(info, "AccessionNumber", study->GetAccessionNumber());
    }
    return document;
}

p::ComPtr<p::XmlDocument> BuildImageSetList(const CTree& tree, const std::vector<SelectedImageSet>& records,
                                            SeriesBySop& seriesBySop) {
    auto document = Empty("<ImageSetList/>", nullptr);
    for (const SelectedImageSet& record : records) {
        xmlNodePtr imageSet = p::AppendElement(document->Root(), "ImageSet");
        p::SetAttribute(imageSet, "StudyInstanceUID", record.studyUID);
        p::SetAttribute(imageSet, "ImageSetNumber", record.imageSetNumber);
        CStudyNode* study = FindStudy(tree, record.studyUID);
        if (!study) continue;
        for (int s = 0; s < study->GetSeriesCount(); ++s) {
            CSeriesNode* series = study->GetSeries(s);
            // derived series (key images, reformats, display sets) are not the engine's to choose
            if (!series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM || series->GetImageCount() == 0) continue;
            auto* dicom = dynamic_cast<DICOMSeries*>(series);
            const std::string seriesUID = series->GetSeriesUID(), modality = series->GetModality(),
                              seriesNumber = series->GetSeriesNumberText(),
                              description = dicom ? dicom->GetSeriesDescription() : std::string(),
                              bodyPart = dicom ? dicom->GetBodyPartExamined() : std::string(),
                              laterality = dicom ? dicom->GetLaterality() : std::string();
            xmlNodePtr seriesElement = p::AppendElement(imageSet, "Series");
            for (int i = 0; i < series->GetImageCount(); ++i) {
                CImage* image = series->GetImage(i);
                if (!image || image->sopInstanceUID.empty()) continue;
                xmlNodePtr info = p::AppendElement(seriesElement, "ImageInfo");
                // a new element: its attributes are appended, not looked for first
                auto add = [info](const char* name, const std::string& value) {
                    if (!value.empty()) p::AddNewAttribute(info, name, value);
                };
                p::AddNewAttribute(info, "SOPInstanceUID", image->sopInstanceUID);
                p::AddNewAttribute(info, "SeriesDescription", First(description, image->seriesDescription));
                add("SeriesInstanceUID", seriesUID);
                add("Modality", First(modality, image->modality));
                add("SeriesNumber", First(seriesNumber, image->seriesNumber));
                add("BodyPartExamined", First(bodyPart, image->bodyPartExamined));
                add("Laterality", First(laterality, image->laterality));
                add("ViewPosition", image->viewPosition);
                add("InstanceNumber", image->instanceNumber);
                seriesBySop.emplace(image->sopInstanceUID, series);
            }
        }
    }
    return document;
}

int ReadPresentationGroups(xmlNodePtr protocol, const SeriesBySop& seriesBySop, view::PresentationGroupManager& groups) {
    int shown = 0, number = 0;
    for (xmlNodePtr groupElement : p::SelectNodes(protocol, p::hp::kPresentationGroups)) {
        view::PresentationGroup* group =
            groups.AddNewPG(p::GetAttribute(groupElement, "Description").value_or(""), ++number);
        group->residual = p::HasLocalName(groupElement, "ResidualPresentationGroup");
        for (xmlNodePtr screenElement : p::SelectNodes(groupElement, p::hp::kScreens)) {
            const long long rows = std::max(1, Number(screenElement, "Rows"));
            const long long columns = std::max(1, Number(screenElement, "Columns"));
            // The window shows a screen's top-left block of panes only: a screen of thousands of
            // rows keeps just that block rather than millions of viewports.
            view::Screen* screen = group->AddNewScreen(static_cast<int>(std::min<long long>(rows, view::window::kPaneRows)),
                                                       static_cast<int>(std::min<long long>(columns, view::window::kPaneColumns)));
            long long position = 0;
            for (xmlNodePtr entry : p::SelectNodes(screenElement, p::hp::kDisplaySetEntries)) {
                if (position >= rows * columns) break;
                const long long row = position / columns, column = position % columns;
                ++position;
                if (row >= screen->GetRows()) break;
                if (column >= screen->GetColumns()) continue;
                view::Viewport* viewport = screen->GetViewport(static_cast<int>(row), static_cast<int>(column));
                if (!viewport) continue;
                viewport->SetDescription(p::GetAttribute(entry, "Description").value_or(""));
                if (p::HasLocalName(entry, "BlankDisplaySet")) {
                    viewport->blank = true;
                    continue;
                }
                xmlNodePtr first = p::SelectSingleNode(entry, "hp:MatchingImages/hp:SOPInstanceUID");
                auto found = first ? seriesBySop.find(p::NodeText(first)) : seriesBySop.end();
                if (found == seriesBySop.end()) continue;
                CSeriesNode* series = found->second;
                CSeriesSettings* settings = nullptr;
                if (xmlNodePtr intent = p::SelectSingleNode(entry, "hp:PresentationIntent")) {
                    // The display set's look on settings of its own, from the defaults; the
                    // viewport keeps a copy for a reset of the layout.
                    CSeriesSettings defaults(series);
                    settings = series->AddCopySeriesSettings(&defaults, true);
                    if (settings) {
                        HPSerialization::DeserializePresentationIntent(intent, *settings);
                        viewport->GetOwnSettings()->CopyFrom(*settings);
                    }
                }
                viewport->SetSeries(series, settings);
                ++shown;
            }
        }
    }
    return shown;
}

void LogXML(const p::XmlDocument* document, const std::string& fileName) {
    if (!document) return;
    if (sitebase::GetRegLocalMachineInt("Hanging Protocol XML Logging", 0) == 0) return;
    std::string folder = sitebase::GetRegLocalMachineStr("Log Dir", 0);
    std::error_code ec;
    if (folder.empty()) folder = platform::EnsureFolder(platform::Folder::Log).string();
    if (!std::filesystem::is_directory(folder, ec)) {
        // The warning a desktop program shows goes to the log here.
        sitebase::Log("HPBridge: Failed to log XML file.  Log directory does not exist.\n\nLog dir = " + folder +
                          "\nLog file = " + fileName,
                      sitebase::MISC);
        return;
    }
    std::filesystem::path file = std::filesystem::path(folder) / fileName;
    if (!document->Save(file))
        throw KorviaException("Failed to log XML file.", 0, "HPApplicator::LogXML --> cannot write " + file.string());
}

}  // namespace korvia::viewer::studies::hp
