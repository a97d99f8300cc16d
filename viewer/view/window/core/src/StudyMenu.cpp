/*
 * Builds the menu tree of one patient's studies, latest date first. BuildStudyMenu gathers live
 * studies and retrieval records into one list, sorts it and turns the entries into items: a loaded
 * study gets a series submenu, a record or an offline study can get a retrieve submenu. Series
 * items carry their index within the study as an offset from kSelectSeriesFirst; BuildViewMenu
 * finds them through seriesOf and renumbers them over all studies. Retrieve items take their
 * commands from the pool passed in, which collects the matching records, so one pool serves the
 * whole menu.
 */
#include "korvia/viewer/view/window/StudyMenu.h"

#include <algorithm>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Utilities.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

namespace {

// Each "%s" of the pattern takes the next text.
std::string Format(const std::string& pattern, std::initializer_list<std::string> texts) {
    std::string out;
    // Inserted texts are not scanned again, so a study description that itself holds "%s" comes
    // out as it is.
    auto next = texts.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            // With the texts used up, a further "%s" yields nothing; texts left over at the end
            // are dropped.
            if (next != texts.end()) out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The fallback covers an ID for which the viewer's text table gives an empty string.
std::string Text(unsigned id, const char* fallback) {
    std::string t = ViewerText(id);
    return t.empty() ? fallback : t;
}

// A null study marks a retrieval record. Date and time are copied here for both kinds, so that the
// sort need not tell them apart.
struct Entry {
    CStudyNode* study = nullptr;  // live study, or
    std::string studyUID, date, time;  // a record's
};

std::string Date(const std::string& d) { return app::FormatDicomDate(d); }
std::string Time(const std::string& t) { return app::FormatDicomTime(t, false); }

// The series a study's menu lists, in menu order: the originals that derived series stand for
// are left out as the profile says, the others ordered by series type and then number.
std::vector<std::pair<int, CSeriesNode*>> MenuSeriesOf(CStudyNode* study) {
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    // The int is the series' index in the study, not its place in the menu; SeriesMenu builds the
    // command from it, so it has to survive the reordering.
    std::vector<std::pair<int, CSeriesNode*>> kept;
    for (int j = 0; j < study->GetSeriesCount(); ++j) {
        CSeriesNode* s = study->GetSeries(j);
        if (!s) continue;
        const std::string modality = s->GetModality();
        // a series split into phases stands in the menu by its phases unless the original is kept
        if (s->GetPhaseCounter() > 0 &&
            profile.GetModalityIntPref(modality, kPrefKeepOriginal, kPrefKeepOriginal) != kPrefKeepOriginal)
            continue;
        const bool dicom = dynamic_cast<DICOMSeries*>(s) != nullptr;
        std::vector<std::string> derived;
        // An MR series gives way only when echo series made from it are really in the study;
        // without them it stays listed, whatever the preference.
        if (dicom && modality == "MR" && profile.GetModalityIntPref("MR", kPrefSeparateEchoes, 1) != 0) {
            study->FindSeriesByType(CSeriesNode::SERIES_ECHO, s->GetSeriesUID(), derived);
            if (!derived.empty()) continue;
        }
        if (dicom && modality == "US" && profile.GetModalityIntPref("US", kPrefKeepOriginal, 0) == kPrefKeepOriginal) {
            study->FindSeriesByType(CSeriesNode::SERIES_MULTIFRAME, s->GetSeriesUID(), derived);
            if (!derived.empty()) continue;
        }
        const int type = s->GetSeriesType(), number = s->GetSeriesNumber();
        const bool us = modality == "US";
        // Insertion before the first kept series that must follow this one; if none must, at the
        // end. Numbers 3, 5, 3 of one type end as 3, 3, 5: for ultrasound the first 3 leads, for
        // other modalities the second one does.
        auto at = std::find_if(kept.begin(), kept.end(), [&](const std::pair<int, CSeriesNode*>& k) {
            const int t = k.second->GetSeriesType(), n = k.second->GetSeriesNumber();
            // ultrasound keeps the arrival order of equal numbers, the others put the later first
            return t > type || (t == type && (us ? n > number : n >= number));
        });
        kept.insert(at, {j, s});
    }
    return kept;
}

// A series without a modality counts as ultrasound for its menu text, while the order in
// MenuSeriesOf asks for "US" itself.
bool IsUltrasoundItem(const CSeriesNode& s) { return s.GetModality() == "US" || s.GetModality().empty(); }

MenuItem SeriesMenu(CStudyNode* study, const StudyMenuContext& context, bool checkedStudy) {
    MenuItem menu;
    menu.popup = true;
    // Number in the view menu recognises a series list by this pointer, so it is set even when the
    // list holds nothing but the error line.
    menu.seriesOf = study;
    if (!study->IsRetrievalOK()) {
        menu.items.push_back({Text(816, "The series information of the study could not be retrieved ..."), 0});
        return menu;
    }
    const bool keepOriginal = prefs::TheUserProfile().GetModalityIntPref("US", kPrefKeepOriginal, 0) == kPrefKeepOriginal;
    // The starting number is never compared: firstUltrasound settles the first ultrasound item
    // before it is read.
    std::string previousNumber = "1", previousText;
    bool firstUltrasound = true, displaySetSeparated = false;
    for (const auto& [j, s] : MenuSeriesOf(study)) {
        MenuItem item;
        item.text = s->GetDisplayName();
        if (IsUltrasoundItem(*s)) {
            // The part before the colon, "3" for "3: Multiframe". Without a colon the whole text
            // serves as the number.
            const std::string number = item.text.substr(0, item.text.find(':'));
            const bool marked = firstUltrasound || (number != previousNumber && previousText.find("Multiframe") == std::string::npos &&
                                                    previousText.find("Singleframe") == std::string::npos);
            const std::size_t multiframe = item.text.find("Multiframe");
            // The word and all that follows it are replaced: "4: Multiframe 20" turns into "4:
            // Original".
            if (keepOriginal && marked && multiframe != std::string::npos && item.text.find("Singleframe") == std::string::npos)
                item.text = item.text.substr(0, multiframe) + "Original";
            // The text is remembered after the replacement. After "1: Original" an item "2:
            // Multiframe" is marked as well, since the previous text no longer holds "Multiframe".
            previousNumber = number, previousText = item.text;
            firstUltrasound = false;
        }
        item.command = ids::kSelectSeriesFirst + j;
        item.checked = checkedStudy && j == context.seriesIndex;
        // the display sets stand apart from the series before them
        if (s->GetSeriesType() == CSeriesNode::SERIES_DISPLAY_SET && !displaySetSeparated) {
            displaySetSeparated = true;
            // No separator is put at the top of a menu that starts with display sets.
            if (!menu.items.empty()) menu.items.push_back({{}, 0, true});
        }
        menu.items.push_back(std::move(item));
    }
    return menu;
}

}  // namespace

// Offers either the retrieval already running for the study or the records it can be retrieved
// from. No value means there is nothing to offer, and the callers then leave their item without a
// submenu.
std::optional<MenuItem> BuildRetrieveSubmenu(const CPatientNode* patient, const StudyMenuContext& context,
                                             SRTResourceManager& pool, const StudyRootTags& record, int index) {
    if (context.retrievalFor)
        if (std::optional<StudyRootTags> running = context.retrievalFor(record.StudyInstanceUID)) {
            try {
                // The ID is taken before the record goes in, here and in the loop below, so that
                // the item carries the number handed out for that record.
                const int command = pool.GetNextID();
                pool.Add(*running);
                MenuItem menu;
                menu.popup = true;
                menu.items.push_back({Format(Text(534, "'%s' is being retrieved from the server"), {running->SourceText}),
                                      command});
                return menu;
            } catch (const KorviaException&) {
                return std::nullopt;
            }
        }
    // An index of -1 is a valid call: it asks for a running retrieval and nothing more.
    if (!patient || index < 0 || index >= patient->GetSRTCount()) return std::nullopt;
    MenuItem menu;
    menu.popup = true;
    // The limit is tested before each record, so a full pool cuts the list short; a record that
    // throws is skipped and the rest still get their items.
    for (int j = 0; j < patient->GetNumberSRTs(index) && !pool.IsOverLimit(); ++j) {
        try {
            StudyRootTags r = patient->GetSRT(index, j);
            const int command = pool.GetNextID();
            pool.Add(r);
            menu.items.push_back({Format(Text(533, "Retrieve '%s' from the server"), {r.SourceText}), command});
        } catch (const KorviaException&) {
        }
    }
    if (menu.items.empty()) return std::nullopt;
    return menu;
}

MenuItem BuildStudyMenu(const CPatientNode* patient, const StudyMenuContext& context, SRTResourceManager& pool,
                        bool root) {
    MenuItem menu;
    menu.popup = true;
    if (!patient) return menu;
    std::vector<Entry> entries;
    for (int i = 0; i < patient->GetStudyCount(); ++i)
        if (CStudyNode* s = patient->GetStudy(i)) entries.push_back({s, s->GetStudyUID(), s->GetStudyDate(), s->GetStudyTime()});
    // Record 0 stands for its whole group here; the others of the group show up in the retrieve
    // submenu. A group whose record throws gets no entry.
    for (int i = 0; i < patient->GetSRTCount(); ++i) {
        try {
            StudyRootTags r = patient->GetSRT(i, 0);
            entries.push_back({nullptr, r.StudyInstanceUID, r.StudyDate, r.StudyTime});
        } catch (const KorviaException&) {
        }
    }
    // DICOM dates are written year first, so comparing them as text orders them by time. The loop
    // below walks backwards: 20210101 is listed before 20200101, empty dates come last, and on a
    // full tie records precede live studies because they were added later.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.date != b.date ? a.date < b.date : a.time < b.time;
    });
    const int checkedPatient = context.patientIndex < 0 ? 0 : context.patientIndex;
    if (root) {
        menu.items.push_back({Text(423, "Close Menu"), kCloseMenuCommand});
        menu.items.push_back({{}, 0, true});
        // Without a main frame the menu ends after the close command, with no studies.
        if (!context.hasMainFrame) return menu;
        if (context.keyImageSeriesSelected) {
            menu.items.push_back({"Save Key Image As", kSaveKeyImageAs});
            menu.items.push_back({"Delete Key Image", kDeleteKeyImage});
            menu.items.push_back({{}, 0, true});
        }
        if (context.shortMenu) {
            menu.items.push_back({"Thumbnail Panel", kThumbnailPanelCommand});
            menu.items.push_back({{}, 0, true});
        }
    }
    const std::string offline = Text(531, "Offline");
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->study) {
            if (pool.IsOverLimit()) continue;
            // Sorting lost the record's group index, which the retrieve submenu needs, so the
            // group is looked up again by its study UID.
            for (int i = 0; i < patient->GetSRTCount(); ++i) {
                StudyRootTags r;
                try {
                    r = patient->GetSRT(i, 0);
                } catch (const KorviaException&) {
                    continue;
                }
                if (r.StudyInstanceUID != it->studyUID) continue;
                MenuItem item;
                item.text = Format("%s - %s, %s, A#%s [%s]: %s", {offline, Date(r.StudyDate), Time(r.StudyTime),
                                                                 r.AccessionNumber, r.Modality, r.StudyDescription});
                if (auto sub = BuildRetrieveSubmenu(patient, context, pool, r, i)) {
                    item.popup = true;
                    item.items = std::move(sub->items);
                }
                menu.items.push_back(std::move(item));
                break;
            }
            continue;
        }
        CStudyNode* s = it->study;
        const std::string prefix = s->IsOffline() ? offline + " - " : std::string();
        if (!s->IsSeriesLoaded()) {
            // Before its series are loaded a study may have no modality of its own; the one from
            // its record fills in.
            const std::string modality = s->GetModality().empty() ? s->GetRecordModality() : s->GetModality();
            MenuItem item;
            item.text = Format("%s%s, %s, A#%s [%s]: %s", {prefix, Date(s->GetStudyDate()), Time(s->GetStudyTime()),
                                                          s->GetAccessionNumber(), modality, s->GetStudyDescription()});
            if (s->IsOffline()) {
                // The UID is enough, because with index -1 the record is used just to look up a
                // running retrieval and does not enter the pool.
                StudyRootTags r;
                r.StudyInstanceUID = s->GetStudyUID();
                if (auto sub = BuildRetrieveSubmenu(patient, context, pool, r, -1)) {
                    item.popup = true;
                    item.items = std::move(sub->items);
                }
            }
            menu.items.push_back(std::move(item));
            continue;
        }
        const int studyIndex = patient->GetStudyIndex(s);
        // A negative patient index was turned into 0 above and so cannot equal itself here: with
        // -1 or -2 in the context no study is checked.
        const bool checked = studyIndex == context.studyIndex && checkedPatient == context.patientIndex;
        MenuItem item = SeriesMenu(s, context, checked);
        // Different modalities in order of first appearance, taken from all DICOM series,
        // including those the menu leaves out: CT, SR, CT gives "CT/SR".
        std::vector<std::string> modalities;
        for (int i = 0; i < s->GetSeriesCount(); ++i)
            if (auto* d = dynamic_cast<DICOMSeries*>(s->GetSeries(i)))
                if (std::find(modalities.begin(), modalities.end(), d->GetModality()) == modalities.end())
                    modalities.push_back(d->GetModality());
        std::string modality;
        for (const std::string& m : modalities) modality += (modality.empty() ? "" : "/") + m;
        if (s->IsOffline() && modality.empty()) modality = s->GetRecordModality();
        const std::string label = Format("%s%s, %s, A#%s [%s]: %s", {prefix, Date(s->GetStudyDate()), Time(s->GetStudyTime()),
                                                                    s->GetAccessionNumber(), modality, s->GetStudyDescription()});
        // The mark in the label goes with the single error line that SeriesMenu puts into the
        // submenu of such a study.
        item.text = s->IsRetrievalOK() ? label : "(" + Text(154, "Error") + ") " + label;
        item.checked = checked;
        menu.items.push_back(std::move(item));
    }
    if (!patient->IsSelected()) {
        menu.items.push_back({{}, 0, true});
        // Command 0, as for the other lines that merely inform.
        menu.items.push_back({Text(504, "Searching for related studies..."), 0});
    }
    return menu;
}

}  // namespace korvia::viewer::view::window
