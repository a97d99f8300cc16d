#include "korvia/viewer/view/window/ViewMenu.h"

#include <algorithm>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

namespace {

// Gives every series item of the tree its place in the menu's series list.
void Number(MenuItem& item, int patient, const CTree& tree, std::vector<MenuSeries>& list) {
    if (item.seriesOf) {
        CStudyNode* study = item.seriesOf;
        const int p = study->GetPatient() ? tree.GetPatientIndex(study->GetPatient()) : patient;
        const int s = study->GetPatient() ? study->GetPatient()->GetStudyIndex(study) : 0;
        for (MenuItem& entry : item.items) {
            if (entry.separator || entry.command < ids::kSelectSeriesFirst) continue;
            const int series = entry.command - ids::kSelectSeriesFirst;
            const int at = static_cast<int>(list.size());
            list.push_back({p, s, series});
            entry.command = ids::kSelectSeriesFirst + at <= ids::kSelectSeriesLast ? ids::kSelectSeriesFirst + at
                                                                                        : kTooManySeriesCommand;
        }
        return;
    }
    for (MenuItem& sub : item.items)
        if (sub.popup) Number(sub, patient, tree, list);
}

// A patient's entry: the name, or the ID of a patient without one.
std::string Label(const CPatientNode& patient) {
    return patient.GetPatientName().empty() ? patient.GetPatientID() : patient.GetPatientName();
}

}  // namespace

void BuildViewMenu(SeriesWindow& window, const SeriesView* view, ViewMenu& menu) {
    menu.root = MenuItem{};
    menu.root.popup = true;
    menu.series.clear();
    CTree* tree = window.GetDocumentTree();
    if (!tree || tree->GetPatientCount() == 0) return;
    // Where the view's series sits in the tree, so that its entry shows checked.
    int patient = -1, studyIndex = 0, seriesIndex = 0;
    if (CSeriesNode* series = view ? view->GetSeries() : nullptr)
        if (CStudyNode* study = series->GetParent(); study && study->GetPatient()) {
            patient = tree->GetPatientIndex(study->GetPatient());
            studyIndex = study->GetPatient()->GetStudyIndex(study);
            seriesIndex = study->GetSeriesIndex(series);
        }
    StudyMenuContext context = window.MakeStudyMenuContext(patient, studyIndex, seriesIndex);
    if (tree->GetPatientCount() >= 2) {
        MenuItem& root = menu.root;
        root.items.push_back({ViewerText(423).empty() ? "Close Menu" : ViewerText(423), kCloseMenuCommand});
        root.items.push_back({{}, 0, true});
        if (context.keyImageSeriesSelected) {
            root.items.push_back({"Save Key Image As", kSaveKeyImageAs});
            root.items.push_back({"Delete Key Image", kDeleteKeyImage});
            root.items.push_back({{}, 0, true});
        }
        if (context.shortMenu) {
            root.items.push_back({"Thumbnail Panel", kThumbnailPanelCommand});
            root.items.push_back({{}, 0, true});
        }
        // each patient goes before the first placed one whose text is not smaller: equal texts
        // list the later patient first
        std::vector<CPatientNode*> patients;
        for (int p = 0; p < tree->GetPatientCount(); ++p)
            if (CPatientNode* node = tree->GetPatient(p)) {
                auto at = std::find_if(patients.begin(), patients.end(),
                                       [&](const CPatientNode* placed) { return !(Label(*placed) < Label(*node)); });
                patients.insert(at, node);
            }
        for (CPatientNode* node : patients) {
            const int p = tree->GetPatientIndex(node);
            StudyMenuContext own = context;
            // Only the view's own patient shows its study and series checked.
            if (p != patient) own.patientIndex = -2, own.studyIndex = -1;
            MenuItem sub = BuildStudyMenu(node, own, menu.related, false);
            sub.text = Label(*node);
            sub.checked = p == patient;
            root.items.push_back(std::move(sub));
        }
    } else {
        CPatientNode* only = tree->GetPatient(0);
        if (!only) return;
        if (only->GetStudyCount() + only->GetSRTCount() >= 2 || only->GetStudyCount() == 0) {
            menu.root = BuildStudyMenu(only, context, menu.related, true);
        } else {
            // One study: its series straight under the root commands.
            MenuItem studyMenu = BuildStudyMenu(only, context, menu.related, true);
            MenuItem root;
            root.popup = true;
            for (MenuItem& item : studyMenu.items) {
                if (item.seriesOf) {
                    MenuItem series = std::move(item);
                    series.popup = true;
                    series.text.clear();
                    series.checked = false;
                    // the study's items take the place of its submenu
                    root.items.push_back(std::move(series));
                    continue;
                }
                root.items.push_back(std::move(item));
            }
            menu.root = std::move(root);
        }
    }
    Number(menu.root, patient, *tree, menu.series);
    // A series list standing alone under the root is flattened into it.
    std::vector<MenuItem> flat;
    for (MenuItem& item : menu.root.items) {
        if (item.seriesOf && item.text.empty()) {
            for (MenuItem& entry : item.items) flat.push_back(std::move(entry));
            continue;
        }
        flat.push_back(std::move(item));
    }
    menu.root.items = std::move(flat);
}

}  // namespace korvia::viewer::view::window
