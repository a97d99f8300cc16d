// The protocol manager without its window: the search filter and how it becomes a server search,
// the protocol list with its columns, sorting and selection, the rules that enable the actions,
// and the actions themselves (preview, apply, delete, associate, edit, export, import, builder).
// The window shows what the controller holds and answers its questions through ManagerView.
// User-interface thread only; server calls block it.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/manager/HpManager.h"

namespace korvia::protocols::desk {

// The manager's texts by id, from the satellite of the user's language.
std::string DeskText(unsigned id);

enum : unsigned {
    kTextRangeInvalid = 3002, kTextDeleteQuestion = 3023, kTextNotYourProtocol = 3017, kTextUpdateFailed = 3025,
    kTextUpdateUnknown = 3026, kTextBuilderActive = 3027,
};
enum : HRESULT { kCodeCancelled = 1280, kCodeNoBridge = 1282, kCodeNoSelection = 1283, kCodeFilter = 1290 };
enum IconKind : int { kIconStop = 16, kIconQuestion = 32, kIconWarning = 48, kIconInformation = 64 };
enum ConflictAnswer : int { kAnswerNew = 3041, kAnswerModify = 3039, kAnswerCancel = 2 };

// A day of a date picker.
struct Day {
    int year = 1970, month = 1, day = 1;
    auto operator<=>(const Day&) const = default;
};

// The filter fields as the window shows them; -1 in a number field means no criterion ("NA").
struct Filter {
    std::string name, createdBy, anatomicRegion, modality, studyDescription, laterality;
    bool fromChecked = false, toChecked = false;
    Day from, to;
    int priors = -1, grayscaleScreens = -1, colourScreens = -1;
    bool operator==(const Filter&) const = default;
};

// A number field's text: "NA" (any case) or nothing is -1, digits are their value (up to 32767);
// nullopt for anything else.
std::optional<int> ReadNumberField(const std::string& text);
std::string NumberFieldText(int value);

// A day in local time as the server's UTC bound: the start of the day, or with `endOfDay` its
// last second. The zone's rules for that day decide the offset.
CalendarTime LocalDayToUtc(const Day& day, bool endOfDay);
// A stored date and time (UTC, or with an offset such as "-05:30") as local time:
// "YYYY-MM-DD HH:MM:SS", the date alone at midnight; "Invalid DateTime" for impossible parts; a
// text without its six parts stays as it is.
std::string UtcTextToLocalText(const std::string& text);

enum Column : int {
    kColUid, kColValid, kColName, kColAssociated, kColModality, kColCreatedBy, kColCreated, kColModified,
    kColStudyDescription, kColAnatomicRegion, kColPriors, kColGrayscale, kColColour, kColDescription,
    kColLaterality, kColLevel, kColumnCount
};
inline constexpr std::array<int, 3> kHiddenColumns{kColUid, kColGrayscale, kColColour};
// The header text ids of the columns, in order.
inline constexpr std::array<unsigned, kColumnCount> kColumnTitles{3003, 3024, 3005, 3004, 3006, 3007, 3008, 3009,
                                                                  3022, 3010, 3011, 3012, 3013, 3014, 3015, 3016};

struct Row {
    std::array<std::string, kColumnCount> cells;
    bool operator==(const Row&) const = default;
};

// Writes the text to the file, replacing it; throws KorviaException "Open File Error." with the
// system's reason when it cannot.
void WriteTextFile(const std::string& path, const std::string& text);

// The value of a protocol element's field as the list shows it (before the date conversion);
// nullopt when the element has none.
std::optional<std::string> ReadProtocolField(xmlNodePtr protocol, Column column);

struct ButtonStates {
    bool preview = false, apply = false, del = false, exportHp = false, edit = false, associate = false,
         dissociate = false, builder = false;
    bool operator==(const ButtonStates&) const = default;
};

// What the controller asks of the window it serves.
class ManagerView {
public:
    virtual ~ManagerView() = default;
    // The exception dialog; with `retry` it offers Retry and tells whether it was pressed.
    virtual bool ShowException(const KorviaException& exception, const std::string& context, int icon,
                               const std::string& caption, bool retry = false) = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // The edit dialog on `text`; true for Update, with `text` as the user left it.
    virtual bool EditProtocolText(std::string& text) = 0;
    virtual int AskImportConflict(const std::string& message, const std::string& protocolName) = 0;
    virtual std::optional<std::string> ChooseExportFile() = 0;
    // The files and folders to import (folders are searched for ".xml" files); empty: cancelled.
    virtual std::vector<std::string> ChooseImportPaths() = 0;
    virtual void HideWindow() = 0;
    virtual WindowHandle Handle() = 0;
    // The rows, the buttons or the filter changed.
    virtual void Refresh() = 0;
};

using ServerSettingReader = std::function<void(std::string& setting, bool& tcp)>;
using BridgeMaker = std::function<std::unique_ptr<HPServerBridge>(const std::string& setting, bool tcp)>;

class ManagerController {
public:
    ManagerController(std::string currentUser, HPSubscriber* subscriber, ManagerView& view,
                      ServerSettingReader readSetting = HPServerBridge::ReadServerSetting, BridgeMaker makeBridge = {});
    ~ManagerController();

    // The window's opening: the server connection and the list for the user, by name.
    void Open();

    // ---- the interface's operations
    void StoreCurrentUser(const std::string& name);
    bool IsUserChanged() const { return userChanged_; }
    void SetSubscriber(HPSubscriber* subscriber) { subscriber_ = subscriber; }
    void SetServerSettingChanged() { serverChangePending_ = true; }
    void EnableApply(bool enable);
    void RefreshList();
    void UpdateBuilderButton();

    // ---- the window's events
    // Find with the window's filter. A refused filter or a failed search is shown; the list stays.
    void Search(const Filter& filter);
    // Empties the filter (the list and the last criteria stay).
    void ClearFilter();
    // The reload for a changed user (command 1025).
    void ReloadForUser();
    // The window became active: a pending server-setting check runs.
    void Activated();
    void ChildDestroyed(WindowHandle child);
    // The list's selection (row indices) after a click; the filter shows the last search again.
    void Select(std::vector<int> rows);
    void HeaderClicked(int column);
    void DoubleClicked();

    // ---- the actions
    void Preview();
    void Apply();
    void Delete();
    void Associate(bool associate);
    void Edit();
    void Export();
    void Import();
    void StartBuilderCommand();

    // ---- what the window shows
    const Filter& ShownFilter() const { return filter_; }
    const std::vector<Row>& Rows() const { return rows_; }
    const std::vector<int>& Selection() const { return selected_; }
    const ButtonStates& Buttons() const { return buttons_; }
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }
    const ProtocolSearchCriteria& Criteria() const { return criteria_; }
    bool HasBridge() const { return bridge_ != nullptr; }
    const std::string& ServerSetting() const { return serverSetting_; }
    const std::string& CurrentUser() const { return currentUser_; }
    XmlDocument* ListDocument() const { return list_.Get(); }

    // ---- parts, for the window and the tests
    // The criteria of a filter (throws KorviaException 1290 for a refused range).
    ProtocolSearchCriteria CriteriaOf(const Filter& filter) const;
    // The protocol's own XML, indented, without its creator when asked.
    std::string GetProtocolXml(const std::string& uid, bool withoutCreator) const;
    static std::string IndentXml(const std::string& text);
    // The import of these paths (folders searched), with the report shown at the end.
    void ImportPaths(const std::vector<std::string>& paths);

private:
    void CreateServerBridge();
    ComPtr<XmlDocument> QueryProtocols(const ProtocolSearchCriteria& criteria);
    void ShowProtocolList(ComPtr<XmlDocument> document);
    void FillProtocolList(XmlDocument* document);
    void ResetSearchCriteria();
    void EnableProtocolButtons(bool enable);
    void DisableSingleProtocolButtons();
    void SortRows(int column, bool ascending);
    xmlNodePtr FindProtocolByUID(const std::string& uid) const;
    xmlNodePtr SelectedByName(const char* verb) const;
    void ApplyProtocol(bool apply);
    bool EditProtocol(std::string& text);
    ComPtr<XmlDocument> LoadProtocolDocument(const std::string& source, bool sourceIsText);
    void AssociateSelected(bool associate);
    void StartBuilder();
    void CheckServerSetting();
    bool RowValid(int row) const;
    void ShowFailure(const std::string& context, const std::function<void()>& action);

    std::string currentUser_;
    HPSubscriber* subscriber_;
    ManagerView& view_;
    ServerSettingReader readSetting_;
    BridgeMaker makeBridge_;

    std::string serverSetting_;
    bool isTcpServer_ = false;
    std::unique_ptr<HPServerBridge> bridge_;
    Filter filter_;
    ProtocolSearchCriteria criteria_;
    ComPtr<XmlDocument> list_;
    InvalidProtocolList invalid_;
    bool allValid_ = true;
    std::vector<Row> rows_;
    std::vector<xmlNodePtr> rowNodes_;
    std::vector<int> selected_;
    ButtonStates buttons_;
    int sortColumn_ = -1;
    bool ascending_ = true;
    bool userChanged_ = false;
    bool serverChangePending_ = false;
    bool builderLaunched_ = false;
};

}  // namespace korvia::protocols::desk
