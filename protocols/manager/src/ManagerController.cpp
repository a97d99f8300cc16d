#include "korvia/protocols/manager/ManagerController.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/LocaleKit.h"
#include "korvia/protocols/ProtocolValidation.h"
#include "korvia/protocols/XmlLog.h"

namespace korvia::protocols::desk {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kOwnLanguage = 2052;
constexpr const char* kCaption = "Korvia Exception";

std::string LowerText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return LowerText(a) == LowerText(b); }

std::string Format(const char* pattern, const std::string& a, const std::string& b = {}) {
    std::string out;
    const std::string* args[] = {&a, &b};
    int next = 0;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < 2) {
            out += *args[next++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string CheckParseError(const XmlParseError& e) {
    char location[96];
    if (e.line != 0)
        std::snprintf(location, sizeof location, "Source = Line : %d; Char : %d", e.line, e.linepos);
    else
        std::snprintf(location, sizeof location, "Fatal error:");
    char code[32];
    std::snprintf(code, sizeof code, "Code = 0x%lx\n", static_cast<unsigned long>(e.errorCode));
    return std::string(code) + location + "\nReason:" + e.reason;
}

std::string DumpComError(const ComError& e) {
    char code[24];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(e.Error())));
    return std::string("Error\n\a\tCode = ") + code + "\n\a\tCode meaning = " + e.what() + "\a\tSource = ProtocolDesk\n\a\tDescription = " +
           e.Description() + "\n";
}

// Any failure of an action as the KorviaException the manager shows.
KorviaException AsKorviaException(std::exception_ptr failure, const char* unknown = "Unknown Error!") {
    try {
        std::rethrow_exception(failure);
    } catch (const KorviaException& e) {
        return e;
    } catch (const XmlParseError& e) {
        return KorviaException(CheckParseError(e), static_cast<HRESULT>(e.errorCode));
    } catch (const ComError& e) {
        return KorviaException(DumpComError(e), e.Error());
    } catch (...) {
        return KorviaException(unknown);
    }
}

ComPtr<XmlDocument> CreateEmptyProtocolList() {
    auto list = XmlDocument::FromText(hp::kEmptyProtocolList);
    if (!list) throw KorviaException("Unknown Error");
    list->SetSelectionNamespaces(hp::kSelectionNamespaces);
    return list;
}

void AppendProtocol(XmlDocument* list, xmlNodePtr protocol) {
    xmlNodePtr copy = xmlDocCopyNode(protocol, list->Raw(), 1);
    xmlAddChild(list->Root(), copy);
    xmlReconciliateNs(list->Raw(), copy);
}

bool EndsWithXml(const std::string& path) {
    return path.size() >= 4 && LowerText(path.substr(path.size() - 4)) == ".xml";
}

}  // namespace

std::string DeskText(unsigned id) {
    static const ResourceModule module = ResourceModule::Choose("ProtocolDesk", kOwnLanguage);
    return module.Text(id);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        const int cause = errno;
        throw KorviaException("Open File Error.", cause,
                              ("The file could not be opened because: " + std::string(std::strerror(cause))).substr(0, 294));
    }
    out << text;
    if (!out.flush()) throw KorviaException("Open File Error.", errno, "The file could not be written.");
}

std::optional<int> ReadNumberField(const std::string& text) {
    if (text.empty() || LowerText(text) == "na") return -1;
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (value > 32767) return std::nullopt;
    return value;
}

std::string NumberFieldText(int value) { return value < 0 ? std::string("NA") : std::to_string(value); }

CalendarTime LocalDayToUtc(const Day& day, bool endOfDay) {
    std::tm local{};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day;
    local.tm_hour = endOfDay ? 23 : 0;
    local.tm_min = endOfDay ? 59 : 0;
    local.tm_sec = endOfDay ? 59 : 0;
    local.tm_isdst = -1;  // the zone's own rules for that day
    const std::time_t moment = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

std::string UtcTextToLocalText(const std::string& text) {
    if (text.empty()) return text;
    int y, mo, d, h, mi, s, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return text;
    const char* rest = text.c_str() + used;
    if (*rest == '.') {
        ++rest;
        while (std::isdigit(static_cast<unsigned char>(*rest))) ++rest;
    }
    long offset = 0;
    if (*rest == '+' || *rest == '-') {
        int oh = 0, om = 0;
        if (std::sscanf(rest + 1, "%2d:%2d", &oh, &om) >= 1) offset = (*rest == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return "Invalid DateTime";
    std::tm parts{};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    const std::time_t moment = timegm(&parts) - offset;
    std::tm local{};
    if (!localtime_r(&moment, &local)) return "Invalid DateTime";
    char out[32];
    std::strftime(out, sizeof out, local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S",
                  &local);
    return out;
}

std::optional<std::string> ReadProtocolField(xmlNodePtr protocol, Column column) {
    if (!IsElement(protocol)) return std::nullopt;
    auto definition = [&]() -> xmlNodePtr {
        xmlNodePtr d = SelectSingleNode(protocol, hp::kDefinitions);
        return IsElement(d) ? d : nullptr;
    };
    switch (column) {
    case kColUid: return GetAttribute(protocol, "UID");
    case kColName: return GetAttribute(protocol, "Name");
    case kColDescription: return GetAttribute(protocol, "Description");
    case kColCreatedBy: return GetAttribute(protocol, "CreatedBy");
    case kColCreated: return GetAttribute(protocol, "CreationDateAndTime");
    case kColModified: return GetAttribute(protocol, "ModifiedDateAndTime");
    case kColColour: return GetAttribute(protocol, "NumberOfColourScreens");
    case kColGrayscale: return GetAttribute(protocol, "NumberOfGrayscaleScreens");
    case kColLevel: return GetAttribute(protocol, "Level");
    case kColModality:
        if (xmlNodePtr d = definition()) return GetAttribute(d, "Modality");
        return std::nullopt;
    case kColStudyDescription:
        if (xmlNodePtr d = definition()) return GetAttribute(d, "StudyDescription");
        return std::nullopt;
    case kColLaterality:
        if (xmlNodePtr d = definition()) return GetAttribute(d, "Laterality");
        return std::nullopt;
    case kColAnatomicRegion:
        if (xmlNodePtr d = definition())
            if (xmlNodePtr region = SelectSingleNode(d, "hp:AnatomicRegion"); IsElement(region))
                return GetAttribute(region, "CodeMeaning");
        return std::nullopt;
    case kColPriors: return std::to_string(SelectNodes(protocol, hp::kPriorTimeBasedImageSets).size());
    default: return std::nullopt;
    }
}

ManagerController::ManagerController(std::string currentUser, HPSubscriber* subscriber, ManagerView& view,
                                     ServerSettingReader readSetting, BridgeMaker makeBridge)
    : currentUser_(std::move(currentUser)),
      subscriber_(subscriber),
      view_(view),
      readSetting_(std::move(readSetting)),
      makeBridge_(std::move(makeBridge)) {
    if (!makeBridge_)
        makeBridge_ = [](const std::string& setting, bool tcp) { return std::make_unique<HPServerBridge>(setting, tcp); };
    ResetSearchCriteria();
}

ManagerController::~ManagerController() = default;

void ManagerController::ShowFailure(const std::string& context, const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        view_.ShowException(AsKorviaException(std::current_exception()), context, kIconWarning, kCaption);
    }
}

void ManagerController::Open() {
    ShowFailure("CHpManagerDlg::OnInitDialog -->", [&] {
        EnableProtocolButtons(false);
        CreateServerBridge();
        ComPtr<XmlDocument> document = QueryProtocols(criteria_);
        ShowProtocolList(document);
        // Ordered by name at first, without making the name the sort column: later lists keep the
        // server's order until the user picks a column.
        SortRows(kColName, ascending_);
    });
    view_.Refresh();
}

void ManagerController::CreateServerBridge() {
    std::string setting;
    bool tcp = false;
    if (readSetting_) readSetting_(setting, tcp);
    std::unique_ptr<HPServerBridge> made;
    try {
        made = makeBridge_(setting, tcp);
    } catch (const KorviaException&) {
        throw;
    } catch (...) {
        throw KorviaException("Unknown Error!");
    }
    // Only a working connection takes the new setting's place: after a failure the old one (and
    // its setting) stays, and the next check of the setting asks again.
    if (made) made->SetRequester(currentUser_);
    bridge_ = std::move(made);
    serverSetting_ = setting;
    isTcpServer_ = tcp;
}

void ManagerController::ResetSearchCriteria() {
    criteria_ = ProtocolSearchCriteria{};
    criteria_.CurrentUser = currentUser_;
    criteria_.AssociatedProtocolsOnly = false;
}

ProtocolSearchCriteria ManagerController::CriteriaOf(const Filter& f) const {
    ProtocolSearchCriteria c;
    c.CurrentUser = currentUser_;
    if (f.fromChecked && f.toChecked && f.to < f.from) throw KorviaException(DeskText(kTextRangeInvalid), kCodeFilter);
    const bool any = f.fromChecked || f.toChecked || f.priors != -1 || f.grayscaleScreens != -1 || f.colourScreens != -1 ||
                     !f.name.empty() || !f.createdBy.empty() || !f.anatomicRegion.empty() || !f.modality.empty() ||
                     !f.laterality.empty() || !f.studyDescription.empty();
    if (!any) return c;
    // The whole of the last day counts (not up to 23:00), in the zone's offset of each day.
    if (f.fromChecked) c.CreationFrom = LocalDayToUtc(f.from, false);
    if (f.toChecked) c.CreationTo = LocalDayToUtc(f.to, true);
    c.AnatomicRegion = f.anatomicRegion;
    c.Modality = f.modality;
    c.Name = f.name;
    c.CreatedBy = f.createdBy;
    c.Laterality = f.laterality;
    c.StudyDescription = f.studyDescription;
    auto number = [](int v) { return v == -1 ? std::string() : std::to_string(v); };
    c.NumberOfPriors = number(f.priors);
    c.NumberOfColourScreens = number(f.colourScreens);
    c.NumberOfGrayscaleScreens = number(f.grayscaleScreens);
    return c;
}

ComPtr<XmlDocument> ManagerController::QueryProtocols(const ProtocolSearchCriteria& criteria) {
    try {
        if (!bridge_) throw KorviaException("mpHpServerBridge == NULL");
        invalid_.clear();
        ComPtr<XmlDocument> document;
        invalid_ = bridge_->GetProtocolsByCriteria(criteria, document, false, false, false, false);
        allValid_ = invalid_.empty();
        if (!document) throw KorviaException("Invalid Hanging Protocol list xml object");
        LogXML(document.Get(), "queriedhplist.xml");
        return document;
    } catch (KorviaException& e) {
        e.SetMessage("Query Hanging Protocol Error:" + e.GetMessage());
        throw;
    } catch (const XmlParseError& e) {
        throw KorviaException("Query Hanging Protocol Error", 0, CheckParseError(e));
    } catch (const ComError& e) {
        throw KorviaException("Query Hanging Protocol Error", 0, DumpComError(e));
    } catch (...) {
        throw KorviaException("Query Hanging Protocol Error", 0, "Unknown");
    }
}

void ManagerController::ShowProtocolList(ComPtr<XmlDocument> document) {
    rows_.clear();
    rowNodes_.clear();
    selected_.clear();
    list_ = nullptr;
    EnableProtocolButtons(false);
    FillProtocolList(document.Get());
    list_ = std::move(document);
}

void ManagerController::FillProtocolList(XmlDocument* document) {
    if (!document || !document->Root()) throw KorviaException("Invalid protocol list xml object");
    document->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr root = document->Root();
    std::vector<std::string> associated;
    for (xmlNodePtr uid : SelectNodes(root, hp::kAssociatedUids)) associated.push_back(NodeText(uid));
    for (xmlNodePtr protocol : SelectNodes(root, "hp:Protocol")) {
        const std::string uid = GetAttribute(protocol, "UID").value_or("");
        if (uid.empty()) continue;
        Row row;
        for (int c = 0; c < kColumnCount; ++c) row.cells[c] = ReadProtocolField(protocol, static_cast<Column>(c)).value_or("");
        bool valid = allValid_;
        if (!valid) {
            valid = std::none_of(invalid_.begin(), invalid_.end(), [&](const ComPtr<XmlNodeRef>& n) { return n->Node() == protocol; });
        }
        row.cells[kColValid] = valid ? "OK" : "";
        const bool isAssociated =
            std::any_of(associated.begin(), associated.end(), [&](const std::string& a) { return SameIgnoringCase(a, uid); });
        row.cells[kColAssociated] = isAssociated ? "Y" : "";
        row.cells[kColCreated] = UtcTextToLocalText(row.cells[kColCreated]);
        row.cells[kColModified] = UtcTextToLocalText(row.cells[kColModified]);
        rows_.push_back(std::move(row));
        rowNodes_.push_back(protocol);
    }
    if (sortColumn_ >= 0) SortRows(sortColumn_, ascending_);
}

void ManagerController::SortRows(int column, bool ascending) {
    if (column < 0 || column >= kColumnCount) return;
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string& x = rows_[a].cells[static_cast<std::size_t>(column)];
        const std::string& y = rows_[b].cells[static_cast<std::size_t>(column)];
        int c = LowerText(x).compare(LowerText(y));
        if (c == 0) c = x.compare(y);
        return ascending ? c < 0 : c > 0;
    });
    std::vector<Row> rows;
    std::vector<xmlNodePtr> nodes;
    std::vector<int> selected;
    for (std::size_t i = 0; i < order.size(); ++i) {
        rows.push_back(std::move(rows_[order[i]]));
        nodes.push_back(rowNodes_[order[i]]);
        if (std::find(selected_.begin(), selected_.end(), static_cast<int>(order[i])) != selected_.end())
            selected.push_back(static_cast<int>(i));
    }
    rows_ = std::move(rows);
    rowNodes_ = std::move(nodes);
    selected_ = std::move(selected);
}

void ManagerController::HeaderClicked(int column) {
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    SortRows(sortColumn_, ascending_);
    view_.Refresh();
}

bool ManagerController::RowValid(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(row)].cells[kColValid] == "OK";
}

void ManagerController::EnableProtocolButtons(bool enable) {
    buttons_.apply = buttons_.preview = enable && subscriber_ && subscriber_->CanApply();
    buttons_.associate = buttons_.dissociate = buttons_.del = buttons_.exportHp = buttons_.edit = enable;
    UpdateBuilderButton();
}

void ManagerController::DisableSingleProtocolButtons() {
    buttons_.apply = buttons_.preview = buttons_.exportHp = buttons_.edit = false;
}

void ManagerController::UpdateBuilderButton() {
    buttons_.builder = subscriber_ && subscriber_->HasBuilder() && selected_.size() < 2 && !subscriber_->GetBuilderParent();
}

void ManagerController::EnableApply(bool enable) { buttons_.apply = buttons_.preview = enable && !selected_.empty(); }

void ManagerController::Select(std::vector<int> rows) {
    selected_.clear();
    for (int r : rows)
        if (r >= 0 && r < static_cast<int>(rows_.size()) && std::find(selected_.begin(), selected_.end(), r) == selected_.end())
            selected_.push_back(r);
    std::sort(selected_.begin(), selected_.end());
    if (selected_.empty()) {
        EnableProtocolButtons(false);
    } else {
        EnableProtocolButtons(true);
        if (selected_.size() > 1) DisableSingleProtocolButtons();
        if (selected_.size() == 1 && !allValid_ && !RowValid(selected_.front())) buttons_.apply = buttons_.preview = false;
    }
    view_.Refresh();
}

void ManagerController::DoubleClicked() {
    if (buttons_.apply) Apply();
}

void ManagerController::StoreCurrentUser(const std::string& name) {
    currentUser_ = name;
    if (bridge_) bridge_->SetRequester(currentUser_);
    userChanged_ = true;
}

void ManagerController::RefreshList() {
    try {
        ShowProtocolList(QueryProtocols(criteria_));
    } catch (...) {
        // the list stays as it was
    }
    view_.Refresh();
}

void ManagerController::Search(const Filter& filter) {
    ResetSearchCriteria();
    filter_ = filter;
    try {
        criteria_ = CriteriaOf(filter);
        ShowProtocolList(QueryProtocols(criteria_));
    } catch (...) {
        KorviaException e = AsKorviaException(std::current_exception());
        if (e.GetCode() == kCodeFilter) ResetSearchCriteria();
        // A refused filter or a failed search is told, never shown as an empty answer.
        view_.ShowException(e, "CHpManagerDlg::OnSearch -->", kIconWarning, kCaption);
    }
    view_.Refresh();
}

void ManagerController::ClearFilter() {
    filter_ = Filter{};
    view_.Refresh();
}

void ManagerController::ReloadForUser() {
    userChanged_ = false;
    filter_ = Filter{};
    ResetSearchCriteria();
    ShowFailure("CHpManagerDlg::SetCurrentUser -->", [&] {
        criteria_ = CriteriaOf(filter_);
        ShowProtocolList(QueryProtocols(criteria_));
    });
    view_.Refresh();
}

void ManagerController::Activated() {
    if (!serverChangePending_) return;
    serverChangePending_ = false;
    CheckServerSetting();
}

void ManagerController::CheckServerSetting() {
    std::string setting;
    bool tcp = false;
    if (readSetting_) readSetting_(setting, tcp);
    if (setting == serverSetting_ && tcp == isTcpServer_) return;
    if (!view_.AskYesNo("The hanging protocol server setting has been modified.\nDo you want to reload it?", "Server Changes"))
        return;
    try {
        CreateServerBridge();
    } catch (...) {
        view_.ShowException(AsKorviaException(std::current_exception()), "CHpManagerDlg::CheckServerSetting -->", kIconWarning,
                            kCaption);
        return;
    }
    rows_.clear();
    rowNodes_.clear();
    selected_.clear();
    list_ = nullptr;
    EnableProtocolButtons(false);
    Search(filter_);
}

void ManagerController::ChildDestroyed(WindowHandle child) {
    // only while a builder this manager started may be open (message boxes come and go too)
    if (!subscriber_ || !builderLaunched_) return;
    subscriber_->OnBuilderClosed(child, false, true);
    builderLaunched_ = false;
}

xmlNodePtr ManagerController::FindProtocolByUID(const std::string& uid) const {
    xmlNodePtr protocol = nullptr;
    if (list_ && list_->Root()) {
        list_->SetSelectionNamespaces(hp::kSelectionNamespaces);
        protocol = SelectSingleNode(list_->Root(), hp::kProtocolByUid, {{"uid", uid}});
    }
    if (!protocol) throw KorviaException("Cannot find the protocol: " + uid);
    return protocol;
}

std::string ManagerController::GetProtocolXml(const std::string& uid, bool withoutCreator) const {
    ComPtr<XmlDocument> copy = CopyToNewDocument(FindProtocolByUID(uid));
    if (withoutCreator) RemoveAttribute(copy->Root(), "CreatedBy");
    return copy->Xml();
}

std::string ManagerController::IndentXml(const std::string& text) {
    std::string error;
    ComPtr<XmlDocument> document = XmlDocument::FromText(text, &error);
    if (!document) throw XmlParseError{1, error, 0, 0};
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    xmlSaveDoc(save, document->Raw());
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

xmlNodePtr ManagerController::SelectedByName(const char* verb) const {
    if (selected_.size() > 1) throw KorviaException("Multiple items have been selected!");
    if (selected_.empty()) throw KorviaException("An item has not been selected!");
    const int row = selected_.front();
    if (!allValid_ && !RowValid(row)) throw KorviaException(std::string("Trying to ") + verb + " invalid hanging protocol");
    const std::string name = rows_[static_cast<std::size_t>(row)].cells[kColName];
    if (name.empty()) throw KorviaException("strProtocolName.empty()");
    if (!list_ || !list_->Root()) throw KorviaException("spDOMRoot == NULL");
    list_->SetSelectionNamespaces(hp::kSelectionNamespaces);
    // By name, bound as a value: a quote in a name cannot change the selection.
    xmlNodePtr protocol = SelectSingleNode(list_->Root(), hp::kProtocolByName, {{"name", name}});
    if (!protocol) throw KorviaException("spProtocol == NULL");
    return protocol;
}

void ManagerController::ApplyProtocol(bool apply) {
    xmlNodePtr protocol = SelectedByName(apply ? "apply" : "preview");
    if (!subscriber_) throw KorviaException("mpSubscriber == NULL");
    subscriber_->ApplyHP(protocol, false, -1);
}

void ManagerController::Preview() {
    try {
        ApplyProtocol(false);
    } catch (const KorviaException& e) {
        view_.ShowMessage("CHpManagerDlg::OnPreview --> " + e.GetMessage(), "Korvia");
    } catch (...) {
        view_.ShowMessage("CHpManagerDlg::OnPreview --> Unknown Error!", "Korvia");
    }
    view_.Refresh();
}

void ManagerController::Apply() {
    try {
        ApplyProtocol(true);
        view_.HideWindow();
    } catch (const KorviaException& e) {
        view_.ShowMessage("CHpManagerDlg::OnApply --> " + e.GetMessage(), "Korvia");
    } catch (...) {
        view_.ShowMessage("CHpManagerDlg::OnApply --> Unknown Error!", "Korvia");
    }
    view_.Refresh();
}

void ManagerController::Delete() {
    try {
        if (selected_.empty()) throw KorviaException("No Hanging Protocol has been selected!");
        if (!bridge_) throw KorviaException("mpHpServerBridge == NULL");
        if (view_.AskYesNo(DeskText(kTextDeleteQuestion), "Korvia")) {
            while (!selected_.empty()) {
                const std::size_t row = static_cast<std::size_t>(selected_.front());
                const std::string uid = rows_[row].cells[kColUid];
                const std::optional<std::string> creator = GetAttribute(FindProtocolByUID(uid), "CreatedBy");
                // A first check for the user; the server decides again whatever this one says.
                if (!creator || !SameIgnoringCase(*creator, currentUser_)) throw KorviaException(DeskText(kTextNotYourProtocol));
                bridge_->DeleteProtocolByUID(uid);
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
                rowNodes_.erase(rowNodes_.begin() + static_cast<std::ptrdiff_t>(row));
                selected_.erase(selected_.begin());
                for (int& s : selected_) --s;
            }
            EnableProtocolButtons(false);
        }
    } catch (const KorviaException& e) {
        view_.ShowMessage(e.GetMessage(), "Delete Hanging Protocol Error");
    } catch (const ComError& e) {
        view_.ShowMessage(DumpComError(e), "Delete Hanging Protocol Error");
    } catch (...) {
        view_.ShowMessage("Unknown Error.", "Delete Hanging Protocol Error");
    }
    view_.Refresh();
}

void ManagerController::AssociateSelected(bool associate) {
    if (selected_.empty()) throw KorviaException("No Hanging Protocol has been selected!", kCodeNoSelection);
    for (int row : selected_) {
        if (!bridge_) throw KorviaException("No Hanging Protocol Server Bridge!", kCodeNoBridge);
        const std::string& uid = rows_[static_cast<std::size_t>(row)].cells[kColUid];
        if (associate)
            bridge_->AssociateUserWithProtocol(currentUser_, uid);
        else
            bridge_->DissociateUserFromProtocol(currentUser_, uid);
    }
    ShowProtocolList(QueryProtocols(criteria_));
}

void ManagerController::Associate(bool associate) {
    ShowFailure(associate ? "Associate -->" : "Dissociate -->", [&] { AssociateSelected(associate); });
    view_.Refresh();
}

ComPtr<XmlDocument> ManagerController::LoadProtocolDocument(const std::string& source, bool sourceIsText) {
    try {
        ComPtr<XmlDocument> document = XmlDocument::Create();
        // No external entities, DTDs or network: the layer parses every document that way.
        const bool loaded = sourceIsText ? document->LoadXml(source) : document->Load(source);
        if (!loaded) throw XmlParseError{1, document->ParseError(), 0, 0};
        document->SetSelectionNamespaces(hp::kSelectionNamespaces);
        ProtocolValidation().Validate(document.Get());
        if (!GetAttribute(document->Root(), "CreatedBy")) SetAttribute(document->Root(), "CreatedBy", currentUser_);
        return document;
    } catch (const KorviaException&) {
        throw;
    } catch (const XmlParseError& e) {
        throw KorviaException(CheckParseError(e), static_cast<HRESULT>(e.errorCode), sourceIsText ? source : "");
    } catch (const ComError& e) {
        throw KorviaException(DumpComError(e), e.Error());
    } catch (...) {
        throw KorviaException("Unknown Error");
    }
}

bool ManagerController::EditProtocol(std::string& text) {
    ComPtr<XmlDocument> list = CreateEmptyProtocolList();
    if (!view_.EditProtocolText(text)) throw KorviaException("Cancelled By User", kCodeCancelled);
    KorviaException shown("");
    try {
        ComPtr<XmlDocument> document = LoadProtocolDocument(text, true);
        AppendProtocol(list.Get(), document->Root());
        XSDProtocolValidation().Validate(list.Get());
        if (!bridge_) throw KorviaException("mpHpServerBridge == NULL");
        bridge_->SaveProtocols(list.Get());
        return true;
    } catch (const KorviaException& e) {
        shown = KorviaException(DeskText(kTextUpdateFailed), 0,
                                "Description:\n" + e.GetMessage() + "\n\nDetails:\n" + e.GetDetail());
    } catch (const XmlParseError& e) {
        shown = KorviaException(DeskText(kTextUpdateFailed), 0, "Description:\n" + CheckParseError(e) + "\n\nDetails:\n" + text);
    } catch (const ComError& e) {
        shown = KorviaException(DeskText(kTextUpdateFailed), 0, DumpComError(e));
    } catch (...) {
        shown = KorviaException(DeskText(kTextUpdateUnknown), 0, "Unknown.");
    }
    if (view_.ShowException(shown, "CHpManagerDlg::EditProtocol", kIconWarning, "Update Hanging Protocol Error", true))
        return false;
    throw KorviaException("Cancelled By User", kCodeCancelled);
}

void ManagerController::Edit() {
    try {
        if (selected_.size() > 1) throw KorviaException("Multiple items have been selected!");
        if (selected_.empty()) throw KorviaException("An item has not been selected!");
        std::string text = IndentXml(GetProtocolXml(rows_[static_cast<std::size_t>(selected_.front())].cells[kColUid], true));
        while (!EditProtocol(text)) {
        }
        ShowProtocolList(QueryProtocols(criteria_));
    } catch (const KorviaException& e) {
        if (e.GetCode() != kCodeCancelled)
            view_.ShowException(e, "CHpManagerDlg::OnBnClickedButtonEdit -->", kIconWarning, kCaption);
    } catch (...) {
        view_.ShowException(KorviaException("Unknown Error!"), "CHpManagerDlg::OnBnClickedButtonEdit -->", kIconWarning, kCaption);
    }
    view_.Refresh();
}

void ManagerController::Export() {
    try {
        if (selected_.empty()) throw KorviaException("No Hanging Protocol has been selected!");
        if (!list_) throw KorviaException("No Hanging Protocol list exists, mspHpListXml == NULL!");
        const std::optional<std::string> path = view_.ChooseExportFile();
        if (!path) return;
        const std::string text = IndentXml(GetProtocolXml(rows_[static_cast<std::size_t>(selected_.front())].cells[kColUid], true));
        WriteTextFile(*path, text);
    } catch (const KorviaException& e) {
        view_.ShowException(e, "CHpManagerDlg::OnBnClickedButtonExporthp", kIconWarning, kCaption);
    } catch (const XmlParseError& e) {
        view_.ShowMessage(CheckParseError(e), "Export Hanging Protocol Error");
    } catch (const ComError& e) {
        view_.ShowMessage(DumpComError(e), "Export Hanging Protocol Error");
    } catch (...) {
        view_.ShowMessage("Unknown Error.", "Export Hanging Protocol Error");
    }
}

void ManagerController::Import() {
    ImportPaths(view_.ChooseImportPaths());
    view_.Refresh();
}

void ManagerController::ImportPaths(const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    // Folders stand for the ".xml" files beneath them.
    std::vector<std::string> paths;
    for (const std::string& p : chosen) {
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            paths.push_back(p);
            continue;
        }
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && EndsWithXml(it->path().string())) found.push_back(it->path().string());
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    }
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    std::vector<std::string> imported, failed;
    std::string details;
    for (const std::string& path : paths) {
        if (path.empty() || !EndsWithXml(path)) continue;
        try {
            ComPtr<XmlDocument> list = CreateEmptyProtocolList();
            ComPtr<XmlDocument> document = LoadProtocolDocument(path, false);
            xmlNodePtr root = document->Root();
            if (std::optional<std::string> uid = GetAttribute(root, "UID")) {
                const std::string message = Format(
                    "The protocol UID, %s,\nexists in the imported file -- %s.\n\nPlease press:\n\n'New' to create a new one\n\n"
                    "'Modify' to modify the protocol in the database\n\n'Cancel' to cancel importing the protocol.",
                    *uid, path);
                const int answer = view_.AskImportConflict(message, GetAttribute(root, "Name").value_or(""));
                // A new protocol still needs a UID (the schema asks for one): a fresh one, which
                // the server stores as a new protocol.
                if (answer == kAnswerNew)
                    SetAttribute(root, "UID", NewGuid().ToString().substr(1, 36));
                else if (answer != kAnswerModify)
                    continue;
            }
            AppendProtocol(list.Get(), root);
            if (bridge_) LogXML(list.Get(), "ImportedHpList.xml");
            XSDProtocolValidation().Validate(list.Get());
            if (!bridge_) throw KorviaException("mpHpServerBridge == NULL");
            bridge_->SaveProtocols(list.Get());
            ShowProtocolList(QueryProtocols(criteria_));
            imported.push_back(path);
        } catch (const KorviaException& e) {
            failed.push_back(path);
            details += "---> " + path + ":\n";
            if (!e.GetMessage().empty()) details += e.GetMessage() + "\n\n";
            if (!e.GetDetail().empty()) details += e.GetDetail() + "\n\n";
        } catch (const XmlParseError& e) {
            failed.push_back(path);
            details += "---> " + path + ":\n" + CheckParseError(e) + "\n\n";
        } catch (const ComError& e) {
            failed.push_back(path);
            details += "---> " + path + ":\n" + DumpComError(e) + "\n\n";
        } catch (...) {
            failed.push_back(path);
            details += "---> " + path + ":\nUnknown Error.\n\n";
        }
    }

    const std::string bar = "============================\n";
    std::string full = bar + "== Beginning of the file list\n" + bar;
    std::string summary;
    auto list = [&](const std::vector<std::string>& files, const char* heading) {
        char text[96];
        std::snprintf(text, sizeof text, heading, static_cast<int>(files.size()));
        summary += text;
        full += text;
        for (std::size_t i = 0; i < files.size(); ++i) {
            full += files[i] + "\n";
            if (files.size() <= 5 || i < 4) summary += files[i] + "\n";
        }
        if (files.size() > 5) summary += "...\n";
    };
    if (imported.empty()) {
        summary = "*****Successfully imported file:*****\nNone\n";
        full += summary;
    } else {
        list(imported, "*****Successfully imported %d file(s):*****\n");
    }
    if (!failed.empty()) list(failed, "*****Unsuccessfully imported %d file(s):*****\n");
    full += bar + "== End of the file list \n" + bar + "\n" + bar + "== Details \n" + bar;
    view_.ShowException(KorviaException(summary, 0, full + details), "CHpManagerDlg::OnBnClickedButtonImporthp",
                        kIconInformation, "Import Hanging Protocols");
}

void ManagerController::StartBuilder() {
    if (!subscriber_) throw KorviaException("mpSubscriber == NULL");
    if (!subscriber_->HasBuilder()) throw KorviaException("The hanging protocol builder is not available.");
    WindowHandle open = subscriber_->GetBuilderParent();
    if (open && open != view_.Handle()) {
        view_.ShowMessage(DeskText(kTextBuilderActive), "Korvia");
        return;
    }
    if (selected_.empty()) {
        subscriber_->EditHP(nullptr, view_.Handle(), true);
        builderLaunched_ = true;
        return;
    }
    xmlNodePtr protocol = SelectedByName("edit");
    ComPtr<XmlDocument> copy = CopyToNewDocument(protocol);
    copy->SetSelectionNamespaces(hp::kSelectionNamespaces);
    subscriber_->EditHP(copy->Root(), view_.Handle(), false);
    builderLaunched_ = true;
    EnableProtocolButtons(true);
}

void ManagerController::StartBuilderCommand() {
    try {
        StartBuilder();
    } catch (const KorviaException& e) {
        view_.ShowMessage(e.GetMessage(), "Korvia");
    } catch (...) {
        view_.ShowMessage("CHpManagerDlg::OnHPWizard --> Unknown Error!", "Korvia");
    }
    view_.Refresh();
}

}  // namespace korvia::protocols::desk
