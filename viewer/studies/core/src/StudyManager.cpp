// The study manager, headless: its tabs, filter, study status, series rows, keys, context menu,
// commands and disk check. Its siblings: StudyManagerSearch.cpp (the queries of a tab's source),
// StudyManagerOpen.cpp (opening studies into windows), StudyManagerPriors.cpp (priors) and
// StudyManagerShared.h (what they share).
#include "korvia/viewer/studies/StudyManager.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <algorithm>

#include <libxml/parser.h>

#include "StudyManagerShared.h"
#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

namespace {

constexpr const char* kCommandContext = "CStudyManagerDlg::SendButtonMessage";

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// clock is copied into ignored_ and moved into clock_, so ignored_ has to be declared ahead of
// clock_ or it would copy a clock already moved from.
StudyManager::StudyManager(StudyPrompts& prompts, StudyWindows& windows, StudyManagerSettings settings,
                           TickClock clock, std::function<CivilDate()> today, DiskUsageMonitor::SpaceQuery space)
    : prompts_(prompts), windows_(windows), settings_(settings), today_(std::move(today)),
      ignored_(clock), disk_(std::move(space)), clock_(std::move(clock)) {
    // Null picks the inline loader, so loader_ points at something from construction on.
    // LoadStudies uses it without a check.
    SetRelatedStudiesLoader(nullptr);
}

// Sets query and add itself, replacing whatever the caller put there, and wraps patientDone and
// windowDone so the window's selection is made before the host hears of it. The returned thread
// belongs to the manager; the reference goes stale when this is called again or the manager is
// destroyed.
RelatedStudiesThread& StudyManager::UseRelatedStudiesThread(RelatedStudiesThread::Hooks hooks) {
    hooks.query = [this](const RelatedStudyRequest& request, RelatedStudiesThread& thread) {
        return QueryPriors(request.patientID, request.factory, request.devices ? &request.deviceNumbers : nullptr, thread);
    };
    // Studies found offline go to the patient's related-study records, which the view menu
    // offers for retrieval.
    hooks.add = [this](const RelatedStudyRequest& request, const std::vector<DSXStudyRecord>& found,
                       std::vector<DSXStudyRecord>& collection) {
        const int added = AddPriors(request.window, request.factory, found, collection, true);
        if (!found.empty()) AddOfflinePriors(std::vector<std::string>{request.patientID}, request.window);
        return added;
    };
    // the patient's node is chosen once its searches are done, and every patient of the window
    // once all of them are
    hooks.patientDone = [host = std::move(hooks.patientDone)](StudyWindow* window, const std::string& patientID) {
        if (window) window->SelectPatient(patientID);
        if (host) host(window, patientID);
    };
    // The capture takes the host's hook out before the assignment overwrites the member, so the
    // wrapper calls the host's function and not itself. Both wrappers accept a null window and an
    // unset host hook.
    hooks.windowDone = [host = std::move(hooks.windowDone)](StudyWindow* window) {
        if (window) window->SelectAllPatients();
        if (host) host(window);
    };
    // The former thread's hooks call into this manager, so it is stopped before the new one
    // replaces it. loader_ still points at the old object until it is set again two steps down.
    if (ownThread_) ownThread_->Stop();
    ownThread_ = std::make_unique<RelatedStudiesThread>(std::move(hooks));
    loader_ = ownThread_.get();
    return *ownThread_;
}

// A loader passed in is borrowed: it has to outlive its use here or be replaced by another call.
// Null returns to the manager's own inline loader, which is made once and kept for later. Neither
// case stops a thread made by UseRelatedStudiesThread.
void StudyManager::SetRelatedStudiesLoader(RelatedStudiesLoader* loader) {
    if (loader) {
        loader_ = loader;
        return;
    }
    if (!ownLoader_)
        ownLoader_ = std::make_unique<InlineRelatedStudiesLoader>(
            [this](RelatedStudyRequest& request, std::vector<DSXStudyRecord>& collection) {
                SearchPriors(request.window, request.patientID, request.factory, collection,
                             request.devices ? &request.deviceNumbers : nullptr);
            });
    loader_ = ownLoader_.get();
}

StudyManager::~StudyManager() { StopRelatedStudies(); }  // its searches use this manager

// ---- tabs --------------------------------------------------------------------------------------

int StudyManager::AddTab(DSXObjectFactory* factory) {
    // The tab is built whole before it goes into tabs_. A null factory is accepted and leaves the
    // name empty and the device unset.
    Tab tab;
    tab.factory = factory;
    tab.filter = NewTabFilter(today_());
    tab.options = NewFilterOptions(today_());
    bool local = IsSource(factory, dsx_source::kLocalDatabase);
    tab.list = std::make_unique<StudyListModel>(LayoutForLanguage(settings_.languageId), local);
    if (factory) {
        Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
        if (config) {
            tab.name = config->GetName();
            tab.device.reset(config->CreateDeviceCtrl());
        }
    }
    tabs_.push_back(std::move(tab));
    // While no tab is selected, SelectTab has nothing to save from fields_, so the new tab's
    // default filter is simply loaded into it.
    if (current_ < 0) SelectTab(0);
    return TabCount() - 1;
}

// Tabs are matched by the factory's address, not by name or source type. The first match wins, a
// null factory finds a tab added without one, and -1 means no tab.
int StudyManager::FindTab(const DSXObjectFactory* factory) const {
    for (int i = 0; i < TabCount(); ++i)
        if (tabs_[static_cast<std::size_t>(i)].factory == factory) return i;
    return -1;
}

// Acts only when relayout is set, the factory has a tab and that tab has a device; otherwise the
// call does nothing. The list is not queried again here.
void StudyManager::RefreshSource(DSXObjectFactory* factory, bool relayout) {
    const int index = FindTab(factory);
    if (index < 0 || !relayout) return;
    if (DSXDeviceCtrl* device = GetTab(index).device.get()) device->Refresh(0);
}

// fields_ is the one set of search fields that all tabs share, and each tab keeps its own record
// of modalities, dates and read status. This copies those from fields_ to the current tab and
// LoadFilter copies them back; anything else in fields_ is not kept per tab.
void StudyManager::SaveFilter() {
    if (current_ < 0) return;
    TabFilterRecord& r = GetTab(current_).filter;
    r.modalities = fields_.modalities;
    r.useFromDate = fields_.useFromDate;
    r.useToDate = fields_.useToDate;
    r.fromDate = fields_.fromDate;
    r.toDate = fields_.toDate;
    // The index has to match the order of kRead in LoadFilter: 0 Any, 1 Read, 2 Unread. Text that
    // is neither Read nor Unread is stored as 0.
    r.readStatusIndex = fields_.readStatus == "Read" ? 1 : fields_.readStatus == "Unread" ? 2 : 0;
}

void StudyManager::LoadFilter() {
    if (current_ < 0) return;
    const TabFilterRecord& r = GetTab(current_).filter;
    fields_.modalities = r.modalities;
    fields_.useFromDate = r.useFromDate;
    fields_.useToDate = r.useToDate;
    fields_.fromDate = r.fromDate;
    fields_.toDate = r.toDate;
    // Only the local index knows whether a study was read.
    bool local = IsSource(GetTab(current_).factory, dsx_source::kLocalDatabase);
    static const char* kRead[] = {"Any", "Read", "Unread"};
    // An index outside 0 to 2 reads as Any. On a tab that is not local a stored 2 also shows as
    // Any, and the next SaveFilter then writes 0 over it.
    fields_.readStatus = local && r.readStatusIndex >= 0 && r.readStatusIndex < 3 ? kRead[r.readStatusIndex] : "Any";
}

// The order matters: SaveFilter has to run while current_ still names the old tab, and LoadFilter
// after it names the new one. Swapped, the old tab's filter would land in the new tab. An index
// out of range changes nothing.
void StudyManager::SelectTab(int index) {
    if (index < 0 || index >= TabCount()) return;
    SaveFilter();
    current_ = index;
    LoadFilter();
}

DSXObjectFactory* StudyManager::CurrentFactory() { return current_ < 0 ? nullptr : GetTab(current_).factory; }
// The model is held through a unique_ptr, so its address stays the same when tabs_ grows and moves
// its tabs.
StudyListModel* StudyManager::CurrentList() { return current_ < 0 ? nullptr : GetTab(current_).list.get(); }

// Asks the source anew at each call and keeps nothing. A null factory, or one without a config
// manager, gives a default DSXSOURCEINFO, so callers can read Fields without a check.
DSXSOURCEINFO StudyManager::SourceInfo(DSXObjectFactory* factory) const {
    DSXSOURCEINFO info;
    if (!factory) return info;
    Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
    if (config) config->GetSourceInfo(info);
    return info;
}

// Fills each entry with defaults first, so a source that defines fewer buttons, or none, still
// leaves readable entries. A commandId of -1 is what RunUserButton and ContextMenu take as no
// command; the default 0 does not count as that.
std::array<DSXCommandEntry, kUserButtons> StudyManager::UserButtons(DSXObjectFactory* factory) const {
    std::array<DSXCommandEntry, kUserButtons> entries;
    for (auto& e : entries) {
        e.commandId = 0;
        e.reserved2 = 1;  // a new definition may act on several studies
    }
    if (!factory) return entries;
    Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
    if (config) config->GetCommands(entries.data(), kUserButtons);
    return entries;
}

std::string StudyManager::Title() const {
    if (current_ < 0) return {};
    const Tab& tab = tabs_[static_cast<std::size_t>(current_)];
    std::string name = tab.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold for bytes above 127. Each byte is converted on its own.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string format = Text(5122, "Study Manager - Found %d studies in %s");
    char text[512];
    // A translated format has to keep the number first and the name second, as the arguments are
    // passed in that order. With 3 rows and a tab named Local the default gives "Study Manager -
    // Found 3 studies in LOCAL". Longer text is cut at 511 characters.
    std::snprintf(text, sizeof text, format.c_str(), tab.list->RowCount(), name.c_str());
    return text;
}

// ---- filter ------------------------------------------------------------------------------------

void StudyManager::ReloadFilterSettings(_xmlDoc* profile) {
    // The reader gets full arrays of kStoredFilterOptions places, filled with the tabs' present
    // values, or with defaults where there is no tab.
    std::array<FilterOptionRecord, kStoredFilterOptions> options;
    std::vector<TabFilterRecord> filters;
    for (int i = 0; i < kStoredFilterOptions; ++i) {
        options[static_cast<std::size_t>(i)] = i < TabCount() ? GetTab(i).options : NewFilterOptions(today_());
        filters.push_back(i < TabCount() ? GetTab(i).filter : NewTabFilter(today_()));
    }
    try {
        ReadFilterSettingsFromXML(profile, options, filters);
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, "CStudyManagerDlg::ReadFilterSettingsFromXML");
    }
    // Runs after a failed read too, so whatever was read before the exception is kept. Tabs beyond
    // kStoredFilterOptions keep their settings, and stored places beyond the last tab are dropped.
    for (int i = 0; i < kStoredFilterOptions && i < TabCount(); ++i) {
        GetTab(i).options = options[static_cast<std::size_t>(i)];
        GetTab(i).filter = filters[static_cast<std::size_t>(i)];
    }
    // The fields are loaded without a SaveFilter first, since saving would put the old dialog
    // values over the filter just read.
    LoadFilter();
}

void StudyManager::SaveFilterSettings(_xmlDoc* profile) {
    // Only the options are written, not the tabs' current filters. Places without a tab are
    // written with default options, so the profile gets the same number of entries however many
    // tabs exist.
    std::array<FilterOptionRecord, kStoredFilterOptions> options;
    for (int i = 0; i < kStoredFilterOptions; ++i)
        options[static_cast<std::size_t>(i)] = i < TabCount() ? GetTab(i).options : NewFilterOptions(today_());
    try {
        WriteFilterSettingsToXML(profile, options);
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, "CStudyManagerDlg::WriteFilterSettingsToXML");
    }
}

FilterOptionRecord StudyManager::CurrentFilterOptions() const {
    return current_ >= 0 ? tabs_[static_cast<std::size_t>(current_)].options : NewFilterOptions(today_());
}

void StudyManager::ApplyFilterOptions(const FilterOptionRecord& options) {
    if (current_ < 0) return;
    SaveFilter();  // what the dialog shows now, the read status with it
    Tab& tab = GetTab(current_);
    tab.options = options;
    tab.filter.modalities = options.modalities;
    // With dates disabled the tab keeps its former dates and only the two switches go off, so the
    // earlier range is still there when dates are switched on again.
    if (options.dateEnabled) {
        tab.filter.fromDate = options.fromDate;
        tab.filter.toDate = options.toDate;
    }
    tab.filter.useFromDate = tab.filter.useToDate = options.dateEnabled;
    // BuildQuery reads fields_ and not the tab's record, so the new options have to be loaded into
    // the fields before the query is sent.
    LoadFilter();
    QueryDevice(tab.factory, true);
}

void StudyManager::SetModality(int box, bool checked) {
    if (box < 0 || box >= kModalityBoxes) return;
    // A nonzero Fields[5] means the source takes several modalities at once. Otherwise the boxes
    // act as a single choice: with box 2 checked, checking box 4 leaves only box 4. Unchecking
    // clears just its own box, so none may remain.
    bool several = SourceInfo(CurrentFactory()).Fields[5] != 0;
    if (!several && checked) fields_.modalities.fill(false);
    fields_.modalities[static_cast<std::size_t>(box)] = checked;
    SaveFilter();
}

void StudyManager::ClearFilter() {
    CivilDate today = today_();
    bool several = SourceInfo(CurrentFactory()).Fields[5] != 0;
    fields_ = SearchFields{};
    // A source that takes several modalities starts with all boxes checked, the others with none.
    // This has to follow the reset of fields_, which would wipe it.
    fields_.modalities.fill(several);
    fields_.fromDate = fields_.toDate = today;
    fields_.readStatus = "Any";
    SaveFilter();
}

DSXStudyRecord StudyManager::BuildQuery() const {
    // The studies:: prefix is needed: inside the class the plain name finds this member, which
    // hides the free function.
    return studies::BuildQuery(fields_, {settings_.languageId, settings_.dicomWildcards});
}

// ---- study status -----------------------------------------------------------------------------

StudyInfo BuildStudyInfo(const DSXStudyRecord& r, DSXWindow activeWindow) {
    // The password is left at its default. The username comes from the record, that is from the
    // last status answer, so a caller acting for the logged-in user has to set it, as
    // ChangeStudyStatus does.
    StudyInfo i;
    i.window = activeWindow;
    i.patientID = r.PatientID;
    i.patientName = r.PatientsName;
    i.patientSex = r.PatientsSex;
    i.accessionNumber = r.AccessionNumber;
    i.modality = r.Modality;
    i.studyDate = r.StudyDate;
    i.studyTime = r.StudyTime;
    i.studyDescription = r.StudyDescription;
    i.referringPhysician = r.ReferringPhysiciansName;
    i.readingPhysician = r.NameOfPhysicianReadingStudy;
    i.studyUID = r.StudyInstanceUID;
    i.username = User(r);
    return i;
}

void StudyManager::RefreshStudyStatus(DSXStudyRecord& record) {
    // Cleared first, so without an interface or after a failed call the record ends with no status
    // instead of an old one. It also means the request goes out with an empty username.
    Status(record).clear();
    User(record).clear();
    if (!studyInterface) return;
    StudyWindow* active = windows_.Active();
    std::string status, user;
    if (!studyInterface->GetStudyStatus(BuildStudyInfo(record, active ? active->Handle() : 0), status, user)) return;
    // Both texts are kept to 63 characters: an answer of 80 is stored as its first 63. Anything
    // compared with a stored status has to be cut the same way.
    Status(record) = status.substr(0, 63);
    User(record) = user.substr(0, 63);
}

bool StudyManager::RefreshRow(StudyListModel& list, const std::string& uid) {
    int row = list.FindStudyRow(uid);
    if (row < 0) return false;
    // Works on a copy, and Refill puts it back with the new status. The return value says only
    // that the row exists, not that the status changed.
    DSXStudyRecord record = list.Row(row).Record();
    RefreshStudyStatus(record);
    list.Refill(row, record);
    return true;
}

// Looks only in the current tab's list; the same study in another tab keeps its old status.
// listChanged is called only when a row was found.
void StudyManager::RefreshStudyRow(const std::string& uid) {
    StudyListModel* list = CurrentList();
    if (!list) return;
    // a study opened from a list still coming in: its row there is refreshed again once whole
    if (filling_ && FindTab(filling_->factory) == current_) refreshedWhileFilling_.push_back(uid);
    if (!RefreshRow(*list, uid)) return;
    if (listChanged) listChanged(current_);
}

// Reads each selected study's status again and asks about those that changed since they were
// listed. The accepted ones are opened with the status interface, changed in one call, and closed
// again unless this user held them before.
void StudyManager::ChangeStudyStatus() {
    SettleList();
    StudyListModel* list = CurrentList();
    if (!list || list->Selection().empty()) return;
    StudyWindow* active = windows_.Active();
    DSXWindow window = active ? active->Handle() : 0;
    std::vector<DSXStudyRecord> chosen;
    std::vector<std::string> refuse;
    for (int row : list->Selection()) {
        DSXStudyRecord record = list->Row(row).Record();
        std::string before = Status(record);
        RefreshStudyStatus(record);
        if (Status(record) != before) {
            char text[1024];
            // The string made by Text lives until the whole call ends, so its c_str stays valid
            // while the text is formatted.
            std::snprintf(text, sizeof text,
                          "The status of this study has changed from %s to %s since the last time your study list was "
                          "refreshed. Do you still wish to change the status of this study?",
                          before.empty() ? Text(5123, "none").c_str() : before.c_str(), Status(record).c_str());
            if (!prompts_.AskYesNo(text)) {
                refuse.push_back(record.StudyInstanceUID);
                list->Refill(row, record);
                continue;
            }
        }
        chosen.push_back(record);
    }
    // Done after the loop because RefreshStudyRow calls listChanged, which is host code, and the
    // loop is still walking the list's selection.
    for (const auto& uid : refuse) RefreshStudyRow(uid);
    if (chosen.empty() || !studyInterface) return;
    std::vector<StudyInfo> infos;
    for (const auto& r : chosen) {
        StudyInfo info = BuildStudyInfo(r, window);
        info.username = loggedInUser;
        info.password.clear();
        infos.push_back(info);
    }
    std::string inUse = Text(5124, "In Use");
    std::vector<bool> heldAlready;
    for (const auto& info : infos) {
        std::string status, user;
        // Asked before OnStudyOpen, so the answer tells who held the study before this command and
        // not the hold taken just below.
        studyInterface->GetStudyStatus(info, status, user);
        // Held by this user means the viewer's login, not the account the program runs under.
        heldAlready.push_back(status.substr(0, 63) == inUse && !loggedInUser.empty() &&
                              user.substr(0, 63) == loggedInUser);
        studyInterface->OnStudyOpen(info);
    }
    studyInterface->SetStudyStatus(infos);
    // Closes only what was opened here. With two studies of which the second was held already,
    // heldAlready is {false, true} and only the first is closed; closing the second would end a
    // hold the user still has.
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (!heldAlready[i]) studyInterface->OnStudyClose(infos[i]);
    for (const auto& info : infos) RefreshStudyRow(info.studyUID);
}

// ---- series, keys, menu -----------------------------------------------------------------------

std::vector<CSeriesData> StudyManager::LoadSeriesRows(int studyRow) {
    std::vector<CSeriesData> rows;
    StudyListModel* list = CurrentList();
    DSXObjectFactory* source = CurrentFactory();
    if (!list || !source || studyRow < 0 || studyRow >= list->RowCount()) return rows;
    // This is a reference into the list, and the lambda below captures it by reference along with
    // rows. AskSeries therefore has to finish asking before it returns.
    const DSXStudyRecord& study = list->Row(studyRow).Record();
    Owned<DSXSeriesQuery> query(source->CreateDSXSeriesQuery(SourceInfo(source).Fields[17]));
    if (!query) return rows;
    AskSeries(source, *query, study.DeviceID, [&] {
        if (!query->Open(study.StudyInstanceUID, "", study.DeviceID, nullptr)) return;
        DSXSeriesRecord r;
        r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";  // asks the source to count each series' images
        r.Leading = study.DeviceID;
        while (query->GetNext(r)) {
            // Set again after each answer, so the row carries the study's device number whatever
            // the source left in the field.
            r.Leading = study.DeviceID;
            rows.emplace_back().SetSeries(r);
            // The slot now holds the last series' count, so the request has to be put back before
            // the next GetNext.
            r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
        }
    });
    return rows;
}

void StudyManager::ExpandRow(int studyRow) {
    StudyListModel* list = CurrentList();
    if (!list) return;
    std::vector<CSeriesData> rows = LoadSeriesRows(studyRow);
    // A row out of range gives an empty UID and no rows, so the call also serves to take away the
    // series shown.
    list->SetSeriesRows(studyRow >= 0 && studyRow < list->RowCount() ? list->Row(studyRow).Record().StudyInstanceUID : "",
                        std::move(rows));
}

void StudyManager::OnKey(int virtualKey) {
    if (virtualKey == 13) {
        OnView();
        return;
    }
    auto buttons = UserButtons(CurrentFactory());
    // Every button with this key runs, so two buttons sharing a key both act. Key 0 is left out
    // because it would match entries that have no key set.
    for (int i = 0; i < kUserButtons; ++i)
        if (buttons[static_cast<std::size_t>(i)].reserved1 == virtualKey && virtualKey != 0) RunUserButton(i);
}

// Has to accept the same keys as OnKey, Enter (13) included and 0 excluded; a rule changed in one
// needs changing in the other.
bool StudyManager::AnswersKey(int virtualKey) {
    if (virtualKey == 13) return true;
    if (virtualKey == 0) return false;
    auto buttons = UserButtons(CurrentFactory());
    return std::any_of(buttons.begin(), buttons.end(), [&](const DSXCommandEntry& e) { return e.reserved1 == virtualKey; });
}

std::vector<StudyManager::MenuItem> StudyManager::ContextMenu(bool viewEnabled) {
    std::vector<MenuItem> items{{1001, -1, Text(909, "View"), viewEnabled}};
    auto buttons = UserButtons(CurrentFactory());
    StudyListModel* list = CurrentList();
    std::size_t selected = list ? list->Selection().size() : 0;
    // The ids go by button position and are not in sequence, so an id cannot be worked out from
    // the index. The item's second field carries the index, and -1 marks View, which is no user
    // button.
    static constexpr int kIds[kUserButtons] = {1497, 1498, 1499, 1500, 1501, 1523, 1502};
    for (int i = 0; i < kUserButtons; ++i) {
        const DSXCommandEntry& e = buttons[static_cast<std::size_t>(i)];
        if (e.caption.empty() || e.commandId == -1) continue;
        // switches[0] lets a button work without a selection, switches[1] with one, and reserved2
        // of 0 limits it to one study. With switches {0, 1} and reserved2 0 it is enabled for 1
        // selected study and disabled for 0 or 2. The last two buttons skip these tests.
        bool enabled = i >= 5 || ((e.switches[0] != 0 || (e.switches[1] != 0 && selected > 0)) &&
                                  (e.reserved2 != 0 || selected <= 1));
        items.push_back({kIds[i], i, e.caption, enabled});
    }
    return items;
}

// ---- commands ----------------------------------------------------------------------------------

void StudyManager::RunUserButton(int index) {
    SettleList();
    if (index < 0 || index >= kUserButtons) return;
    DSXObjectFactory* source = CurrentFactory();
    if (!source) return;
    auto buttons = UserButtons(source);
    const DSXCommandEntry& entry = buttons[static_cast<std::size_t>(index)];
    if (entry.commandId == -1) return;
    if (index == 0 && IsSource(source, dsx_source::kTrellis)) {
        ChangeStudyStatus();
        return;
    }
    if (index == 0 && IsSource(source, dsx_source::kStreaming)) {
        // The flag makes OpenSelectedStudies preload the flagged images and is handed to a new
        // window. It stays set after this call until OnView, OnDoubleClick or OpenAdjacentStudy
        // clears it.
        streamingCommand_ = true;
        OpenSelectedStudies(false, false, true);
        return;
    }
    // The button is recognised by its exact caption, so a source that words or translates it
    // differently gets the ordinary command message below.
    if (index == 4 && IsSource(source, dsx_source::kLocalDatabase) && entry.caption == "Change Status") {
        ChangeStudyStatus();
        if (listChanged) listChanged(current_);
        return;
    }
    SendButtonMessage(index, entry.switches[0] != 0);
}

// The index is used unchecked, so callers have to pass one from 0 to kUserButtons - 1, as
// RunUserButton does. A direct command goes out with no items and returns at once, without the new
// search that may follow a command on selected studies.
void StudyManager::SendButtonMessage(int index, bool direct) {
    SettleList();
    DSXObjectFactory* source = CurrentFactory();
    StudyListModel* list = CurrentList();
    if (!source) return;
    auto buttons = UserButtons(source);
    int command = buttons[static_cast<std::size_t>(index)].commandId;
    if (direct) {
        if (Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()})
            handler->NotifyItems(command, nullptr, 0, 1, nullptr, 0);
        return;
    }
    if (!list || list->Selection().empty()) return;
    Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()};
    if (!handler) return;
    bool remote = IsSource(source, dsx_source::kRemoteDevices);
    bool separate = remote && (command == kCommandRetrieve || command == kCommandQueue) &&
                    settings_.retrieveSeparateSeries;
    StudyWindow* active = windows_.Active();
    int answered = 0;
    try {
        // The key-image command reads key images through a window nobody sees; it goes with the
        // command.
        struct Hidden {
            StudyWindows& windows;
            StudyWindow* window = nullptr;
            // Runs on each way out of the try block, early returns and exceptions included, and so
            // before the OnFind at the end.
            ~Hidden() {
                if (window) windows.Destroy(window);
            }
        } hidden{windows_};
        if (command == kCommandKeyImages) hidden.window = windows_.Create(true);

        std::vector<DSXStudyRecord> kept;
        std::vector<SharePatient> patients;
        for (int row : list->Selection()) {
            DSXStudyRecord record = list->Row(row).Record();
            patients.push_back({WithoutCarets(record.PatientsName), record.PatientID});  // as the list shows it
            // Refusing to wait for one offline study leaves out that study only; the rest of the
            // selection goes on.
            if (remote && command == kCommandRetrieve && !ConfirmOfflineStudy(source, record, false)) continue;
            record.Reserved = active && active->HasStudy(record.StudyInstanceUID) ? 1 : 0;
            KeyImages* keys = hidden.window ? hidden.window->KeyImageManager() : nullptr;
            if (command == kCommandKeyImages && keys) {
                try {
                    keys->Load(record.StudyInstanceUID, false);
                    // If loading or this text fails, the window is told and the study is still
                    // sent, with its reserved text as it was.
                    ReservedText(record) = keys->StoreText();
                } catch (const KorviaException&) {
                    hidden.window->KeyImagesFailed();
                } catch (const std::exception&) {
                    hidden.window->KeyImagesFailed();
                }
            }
            kept.push_back(record);
        }
        if (kept.empty()) return;
        if (command == kCommandShare) {
            prompts_.ShowShareDialog(patients);
            return;
        }
        std::vector<DSXSeriesRecord> series;
        if (separate)
            for (const auto& study : kept) {
                auto more = SeriesOf(source, study, true);
                series.insert(series.end(), more.begin(), more.end());
            }
        std::vector<void*> items;
        // When no study gave any series, the command falls back to whole studies. The fourth
        // argument tells the handler which record type the pointers have: 2 for series, 1 for
        // studies. The pointers refer into series or kept, so neither vector may grow after this.
        if (separate && !series.empty()) {
            for (auto& s : series) items.push_back(&s);
            answered = handler->NotifyItems(command, items.data(), static_cast<int>(items.size()), 2, nullptr, 0);
        } else {
            for (auto& k : kept) items.push_back(&k);
            answered = handler->NotifyItems(command, items.data(), static_cast<int>(items.size()), 1, nullptr, 0);
        }
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, kCommandContext);
        // An error counts as an answer of 1, so the list is searched again: the command may have
        // done part of its work before it failed.
        answered = 1;
    } catch (const std::exception& e) {
        prompts_.ShowException(KorviaException(e.what()), kCommandContext);
        answered = 1;
    }
    if (answered == 1) OnFind();
}

bool StudyManager::CanStepStudy(int step) {
    StudyListModel* list = CurrentList();
    if (!list || list->RowCount() == 0 || list->Selection().empty()) return false;
    // Counts from the first selected row. In a list of 5 rows with row 4 selected, a step of 1
    // gives 5, which is allowed only while rows are still coming in; a step of -1 from row 0 is
    // refused.
    int target = list->Selection().front() + step;
    // rows still coming in follow those shown: the step itself waits for them
    return target >= 0 && (target < list->RowCount() || filling_);
}

bool StudyManager::OpenAdjacentStudy(int step) {
    // The list is settled first, so the CanStepStudy check below is made against its final rows.
    // The window's three questions come before that check, and the first refusal leaves selection
    // and window as they are.
    SettleList();
    streamingCommand_ = false;
    StudyWindow* active = windows_.Active();
    if (!active || !active->ClosePlugins()) return false;
    if (!active->RemoveGraphics()) return false;
    if (!active->ConfirmClose()) return false;
    if (!CanStepStudy(step)) return false;
    StudyListModel* list = CurrentList();
    int row = list->Selection().front();
    list->Select(row, false);
    list->Select(row + step, true);
    active->MarkReplaced();
    // The user has already been asked through ConfirmClose, so the open closes the current window
    // without another question. The true returned below means the step was tried, not that the
    // study opened.
    OpenSelectedStudies(false, true, false);
    return true;
}

// ---- disk --------------------------------------------------------------------------------------

DiskGauge StudyManager::CheckDiskUsage() {
    return disk_.Check([this] { return prompts_.ShowDiskWarning(); });
}

}  // namespace korvia::viewer::studies
