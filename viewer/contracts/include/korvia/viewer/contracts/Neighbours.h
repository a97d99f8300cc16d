// What the shell asks of the viewer's other subsystems. Each subsystem implements its interface;
// the shell holds them through the services registry and tests hand it fakes. One line per
// operation says what the shell relies on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvia::viewer::contracts {

// ---- study model (subsystem 14): the part of a document's tree that arrivals touch

enum SeriesKind : int {
    kSeriesDICOM = 0,
    kSeriesEcho = 1,
    kSeriesSingleframe = 2,
    kSeriesMultiframe = 3,
    // 4..8: multi-phase, display set, fusion, MPR, key image
};

class SeriesRef {
public:
    virtual ~SeriesRef() = default;
    virtual int GetSeriesType() const = 0;                  // one of SeriesKind, or 4..8
    virtual std::string GetSeriesUID() const = 0;           // the series' own UID
    virtual std::string GetUID() const = 0;                 // the source series UID of derived kinds
    virtual std::string GetSourceInstanceUID() const = 0;   // multi-frame: the instance it splits
    virtual bool HasImage(const std::string& sopInstanceUID) const = 0;
    virtual int GetImageCount() const = 0;
    // Adds one stored instance of the series (DICOMSeries::LoadDICOMImage); may throw KorviaException.
    virtual void LoadDICOMImage(const std::string& sopInstanceUID) = 0;
};

class StudyRef {
public:
    virtual ~StudyRef() = default;
    virtual bool IsSeriesLoaded() const = 0;            // set once the study's series are in the tree
    virtual bool IsNewImageNoticeShown() const = 0;
    virtual void SetNewImageNoticeShown(bool shown) = 0;
    virtual SeriesRef* FindSeries(const std::string& seriesUID) = 0;  // null when not there
    // A new stored series holding its first instance; null when it cannot be made. May throw.
    virtual SeriesRef* AddNewDICOMSeriesWithFirstImage(const std::string& seriesUID,
                                                       const std::string& sopInstanceUID) = 0;
};

class StudyTree {
public:
    virtual ~StudyTree() = default;
    virtual StudyRef* FindStudy(const std::string& studyUID) = 0;  // null when not open here
};

// ---- series viewer (subsystem 18)

class SeriesView {
public:
    virtual ~SeriesView() = default;
    virtual SeriesRef* GetSeries() = 0;  // null when the view shows none
    virtual void PreloadImages() = 0;
    virtual void RefreshSeries(int how) = 0;
    virtual bool IsVolumeMode() const = 0;
    virtual std::string GetModality() const = 0;  // modality text of the view's series settings
};

class SeriesWindow {
public:
    virtual ~SeriesWindow() = default;
    virtual StudyTree* GetTree() = 0;  // the document's tree; null without a document or tree
    virtual bool IsBlank() const = 0;  // no view shows a series yet
    virtual bool HasPresentationGroups() const = 0;
    virtual int GetViewCount() const = 0;
    virtual SeriesView* GetView(int index) = 0;
    virtual SeriesView* GetLastSelectedView() = 0;  // null when none
    virtual void ShowNewSeries(SeriesRef* series) = 0;
    virtual void UpdateAfterNewSeries() = 0;
    virtual void UpdateStudyAfterNewImages(const std::string& studyUID) = 0;
    virtual bool ConfirmClose() = 0;  // false: the window refuses to close
    virtual void MarkClosedForReplacement() = 0;
    virtual void Close() = 0;
};

// ---- toolbars (subsystem 16)

class ToolBarManager {
public:
    virtual ~ToolBarManager() = default;
    // Makes the command the one checked tool of its mouse button.
    virtual void OnButtonCommand(std::uint16_t command) = 0;
    // Bits 1 enabled, 2 checked, 4 hidden; -1 when the manager has no item for the command.
    virtual int GetItemState(std::uint16_t command) const = 0;
    virtual std::string GetDescription(std::uint16_t command) const = 0;  // empty without an item
    virtual std::string GetToolTip(std::uint16_t command) const = 0;
    virtual void SetButtonSize(int size) = 0;  // 1 small, 2 medium, 3 large (33/48/64)
    virtual int GetButtonSize() const = 0;
    virtual void SetGrayscale(bool on) = 0;
    virtual bool IsGrayscale() const = 0;

    // What series windows ask. A window's handle is its view key: added when the window is
    // made, set when it is activated, removed when it goes; check marks and previous tools are
    // kept per key.
    virtual void AddViewKey(std::uintptr_t key) = 0;
    virtual void SetViewKey(std::uintptr_t key) = 0;
    virtual void RemoveViewKey(std::uintptr_t key) = 0;
    // The modality mask of the shown series (31 flags in the toolbar's modality-code order):
    // hides the buttons that do not serve it, then makes the automatic tool choice once per
    // window.
    virtual void ShowForModalities(std::array<bool, 31> mask) = 0;
    virtual void AutoSelectTools(std::array<bool, 31> mask) = 0;
    // The checked tool of a mouse button (1 left, 2 middle, 4 right, 32 X1, 64 X2); -1 when none.
    virtual int GetActiveTool(int type) const = 0;
    // Subitems of a tool, for the per-modality defaults of a view: the name of the subitem the
    // modality selects (empty when the tool or such a subitem is missing), the command id of the
    // subitem with that name (-1 when missing), and enabling one subitem (false when missing).
    virtual std::string GetDefaultSubItem(std::uint16_t command, const std::string& modality) const = 0;
    virtual int FindSubItem(std::uint16_t command, const std::string& name) const = 0;
    virtual bool EnableSubItem(std::uint16_t command, int subCommand) = 0;
};

// ---- measurement tools (subsystem 17)

class Labelling {
public:
    virtual ~Labelling() = default;
    virtual void PreTranslateCommand(std::uint16_t command) = 0;  // sees every command first
    virtual bool IsLabelling(SeriesWindow* window) const = 0;
    virtual void StopLabelMode(SeriesWindow* window, bool uncheck) = 0;
    virtual bool IsDialogVisible() const = 0;
    virtual void ShowLabelDialog() = 0;
    virtual void HideLabelDialog() = 0;
};

class Magnifier {
public:
    virtual ~Magnifier() = default;
    virtual void Close() = 0;  // destroys the magnifier window
};

// ---- preferences, profiles, login (subsystem 20)

class UserProfile {
public:
    virtual ~UserProfile() = default;
    virtual int GetModalityIntPref(const std::string& modality, int element, int defaultValue) const = 0;
};

class LoginManager {
public:
    virtual ~LoginManager() = default;
    virtual bool IsLoggedIn() const = 0;
    virtual std::string GetUserName() const = 0;  // empty when nobody is logged in
    virtual bool IsLoginDialogOpen() const = 0;
    // Shows the login dialog; true once a user logged in, false when abandoned.
    virtual bool Login(bool mayCancel) = 0;
    virtual void Logout() = 0;
};

// ---- study manager (subsystem 19)

class StudyManager {
public:
    virtual ~StudyManager() = default;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    // Queries one data source again (the local database after a new study).
    virtual void QueryDevice(const std::string& factoryIdentifier) = 0;
    virtual bool HasReportedProtocolError() const = 0;
    virtual void SetReportedProtocolError() = 0;
    virtual bool AppliesHangingProtocols() const = 0;
};

// ---- toolkit object layer (subsystem 4) and plug-in host (subsystem 13)

class DICOMLibrary {
public:
    virtual ~DICOMLibrary() = default;
    // Starts the toolkit with the dictionary of the install folder and the own AE title.
    virtual bool Initialize(const std::string& installDir, const std::string& aeTitle) = 0;
    virtual void Release() = 0;  // only after a successful Initialize
};

class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual void InitRelayLock() = 0;
    virtual void DeleteRelayLock() = 0;
    virtual void LoadDataSources(const std::string& folder) = 0;  // "<Install Dir>/DSX"
    virtual int GetDataSourceCount() const = 0;
    virtual std::string GetDataSourceName(int index) const = 0;
    virtual void LoadAnalysisPrograms(const std::string& folder, int firstCommand, int lastCommand) = 0;
    virtual void Load3D(const std::string& folder) = 0;
    virtual void PassDICOMLibrary(DICOMLibrary* library) = 0;
    virtual void PassUserName(const std::string& userName) = 0;
};

}  // namespace korvia::viewer::contracts
