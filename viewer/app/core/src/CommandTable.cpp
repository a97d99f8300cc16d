#include "korvia/viewer/app/CommandTable.h"

#include <vector>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

namespace {

using U = UpdateKind;

// Window messages of the table.
constexpr unsigned kWmCreate = 0x0001, kWmSize = 0x0005, kWmPaint = 0x000F, kWmClose = 0x0010,
                   kWmQueryEndSession = 0x0011, kWmShowWindow = 0x0018, kWmSettingChange = 0x001A,
                   kWmActivateApp = 0x001C, kWmGetMinMaxInfo = 0x0024, kWmCopyData = 0x004A, kWmNotify = 0x004E,
                   kWmSysCommand = 0x0112, kWmTimer = 0x0113, kWmInitMenuPopup = 0x0117, kWmMenuSelect = 0x011F,
                   kWmParentNotify = 0x0210, kWmDropFiles = 0x0233, kWmQueryNewPalette = 0x030F,
                   kWmPaletteChanged = 0x0311, kIdleUpdate = 0x0363;

struct Builder {
    std::vector<TableEntry> entries;
    // A command row: its command entry, then its update entry when it has one.
    void Row(std::uint16_t first, std::uint16_t last, bool handler, bool update, U kind = U::Own, bool empty = false) {
        if (handler) entries.push_back({EntryKind::Command, 0, first, last, U::Own, empty});
        if (update) entries.push_back({EntryKind::Update, 0, first, last, kind, false});
    }
    void Cmd(std::uint16_t id) { Row(id, id, true, false); }
    void Cmds(std::initializer_list<std::uint16_t> list) {
        for (auto id : list) Cmd(id);
    }
    void Own(std::uint16_t id) { Row(id, id, true, true); }
    void Owns(std::initializer_list<std::uint16_t> list) {
        for (auto id : list) Own(id);
    }
    void Msg(unsigned message) { entries.push_back({EntryKind::Message, message, 0, 0, U::Own, false}); }
};

std::vector<TableEntry> BuildTable() {
    Builder b;
    b.Cmds({6394, 6395, 6365, 6300, 6334, 6352});
    b.Owns({6382, 6410});
    b.Cmd(6411);
    b.Cmd(6340);
    b.Own(6132);
    b.Cmds({6412, 6388, 6387, 6389, 6362, 6359});
    b.Row(57601, 57601, true, true, U::AlwaysEnabled);
    b.Cmds({6364, 6398, 6400, 6396, 6355, 6306, 6305, 6123});
    b.Own(57670);
    b.Cmds({6332, 6354, 6384});
    b.Owns({6318, 6317, 6321});
    b.Cmds({6346, 6331});
    b.Row(8500, 8502, true, false);
    b.Row(6466, 6466, true, true, U::AlwaysEnabled);
    b.Owns({6319, 6314, 6320});
    b.Cmds({6345, 6399});
    b.Owns({6335, 6326, 6324});
    b.Cmds({6397, 6408, 6409, 6330, 6313, 6316, 6310, 6301, 6322, 6323, 33106, 6373});
    b.Owns({6419, 6381, 6336, 6312, 6308, 6442, 6443});
    for (std::uint16_t id : {32823, 32820, 32821, 32825}) b.Row(id, id, true, true, U::Empty);
    b.Own(32829);
    b.Own(6371);
    b.Cmd(6372);
    b.Owns({6436, 6431, 6430, 6449, 6422});
    b.Row(6427, 6427, true, true, U::Own, true);
    b.Owns({6429, 6424, 6432, 6500});
    b.Cmds({8050, 6350, 6349, 6348, 6347});
    for (unsigned m : {kWmActivateApp, kWmClose, kWmCreate, kWmGetMinMaxInfo, kWmPaint, kWmQueryEndSession,
                       kWmSettingChange, kWmShowWindow, kWmSize, kWmTimer})
        b.Msg(m);
    b.Own(6446);
    b.Row(6447, 6447, true, true, U::AlwaysEnabled);
    b.Own(6344);
    b.Owns({6342, 6341, 6343});
    b.Row(6457, 6457, false, true);
    b.Own(33072);
    b.Cmds({6353, 6356, 6357});
    b.Msg(kWmSysCommand);
    b.Cmds({6337, 6386, 6122, 6303});
    b.Msg(ids::kNewImage);
    b.Msg(ids::kNewStudy);
    b.Cmds({6338, 6378});
    b.Row(8121, 8137, true, false);
    b.Cmds({6124, 6473});
    b.Own(6445);
    b.Cmd(6360);
    b.Row(139, 139, false, true);
    b.Cmds({6415, 6416, 6420, 6421, 6417, 6418, 6127, 6128, 6129, 6131, 6130});
    b.Msg(kIdleUpdate);
    b.Row(8116, 8120, true, false);
    b.Row(8773, 8783, true, false);
    b.Row(8000, 8009, true, false, U::Own, true);
    b.Row(8100, 8109, true, false);
    b.Row(8400, 8403, true, false);
    b.Row(8140, 8155, true, false);
    b.Msg(kWmNotify);  // the drop-down of control 12809 and the tool-tip requests
    b.Owns({8790, 8791});
    b.Msg(ids::kFusionBlend);
    b.Row(ids::kToolFirst, ids::kToolLast, false, true, U::ToolItemState);
    b.Msg(kWmQueryNewPalette);
    b.Msg(kWmPaletteChanged);
    b.Row(7001, 7050, true, false);
    b.Row(65000, 65150, true, false);
    b.Own(225);
    b.Row(10000, 12500, true, false);
    b.Owns({599, 598});
    b.Msg(kWmInitMenuPopup);
    b.Msg(kWmMenuSelect);
    b.Msg(ids::kMarkThumbnails);
    b.Msg(ids::kScheduleThumbnails);
    b.Own(227);
    b.Cmd(6464);
    b.Row(59531, 59560, true, false);
    b.Msg(kWmCopyData);
    b.Msg(ids::kCopyDataRelay);
    b.Cmd(335);
    b.Own(6550);
    b.Msg(kWmDropFiles);
    for (unsigned m : {ids::kCloseRequest, ids::kLoginRequest, ids::kLogoutRequest, ids::kLogoutDone, ids::kLock})
        b.Msg(m);
    b.Msg(kWmParentNotify);
    for (unsigned m : {ids::kLabelStart, ids::kLabelStop, ids::kLabelStopKeepCheck}) b.Msg(m);
    b.Cmds({33112, 8139, 33113});
    // The second entry of 6432 stands behind the first and is never reached.
    b.Cmd(6432);
    return b.entries;
}

const std::vector<TableEntry>& Table() {
    static const std::vector<TableEntry> table = BuildTable();
    return table;
}

const TableEntry* Find(EntryKind kind, std::uint16_t command) {
    for (const TableEntry& e : Table())
        if (e.kind == kind && command >= e.first && command <= e.last) return &e;
    return nullptr;
}

bool IsTool(std::uint16_t command) { return command >= ids::kToolFirst && command <= ids::kToolLast; }

}  // namespace

std::span<const TableEntry> FrameTable() { return Table(); }
const TableEntry* FindCommandEntry(std::uint16_t command) { return Find(EntryKind::Command, command); }
const TableEntry* FindUpdateEntry(std::uint16_t command) { return Find(EntryKind::Update, command); }
const TableEntry* FindMessageEntry(unsigned message) {
    for (const TableEntry& e : Table())
        if (e.kind == EntryKind::Message && e.message == message) return &e;
    return nullptr;
}

int CommandRouter::GetToolState(std::uint16_t command) const {
    auto it = flags_.find(command);
    return it == flags_.end() ? 0 : it->second;
}

void CommandRouter::SetSelectionEntry(int value) {
    if (selectionCount_ >= 0 && selectionCount_ < kSelectionHistory)
        selection_[static_cast<std::size_t>(selectionCount_)] = value;
}

void CommandRouter::SetSelectionCount(int count) { selectionCount_ = count; }

int CommandRouter::GetSelectionEntry(int index) const {
    return index >= 0 && index < kSelectionHistory ? selection_[static_cast<std::size_t>(index)] : -1;
}

std::string CommandRouter::LastSelectedModality() const {
    contracts::SeriesWindow* window = c_.activeSeriesWindow ? c_.activeSeriesWindow() : nullptr;
    contracts::SeriesView* view = window ? window->GetLastSelectedView() : nullptr;
    return view ? view->GetModality() : std::string();
}

bool CommandRouter::OnCommand(std::uint16_t command, const std::function<bool(std::uint16_t)>& route) {
    if (c_.labelling) c_.labelling->PreTranslateCommand(command);
    auto done = [&] { return route ? route(command) : false; };
    if (!IsTool(command)) return done();

    contracts::SeriesWindow* active = c_.activeSeriesWindow ? c_.activeSeriesWindow() : nullptr;
    if (command == ids::kHangingProtocolBuilder && c_.labelling && active && c_.labelling->IsLabelling(active)) {
        c_.labelling->StopLabelMode(active, true);
        c_.labelling->HideLabelDialog();
    }
    if (!c_.mainToolBar) return done();
    c_.mainToolBar->OnButtonCommand(command);
    if (c_.miniToolBar) c_.miniToolBar->OnButtonCommand(command);
    int state = c_.mainToolBar->GetItemState(command);
    int checked = state >= 0 && (state & 2) ? 1 : 0;

    if (command > ids::kThumbnailDocking) return done();
    if (command == ids::kThumbnailDocking) {
        if (c_.toggleThumbnailDocking) c_.toggleThumbnailDocking();
        return done();
    }
    auto closeMagnifier = [&] {
        if (c_.closeMagnifier) c_.closeMagnifier();
    };
    auto stackWithZoom = [&] {
        return c_.profile && c_.profile->GetModalityIntPref(LastSelectedModality(), ids::kPrefStackWithZoom, 0) != 0;
    };
    switch (command) {
    case ids::kPanTool:
        if (checked) {
            closeMagnifier();
            if (stackWithZoom() && GetToolState(ids::kZoomTool) == 0 && c_.postCommand) c_.postCommand(ids::kZoomTool);
        }
        flags_[command] = checked;
        break;
    case ids::kZoomTool:
        if (checked) {
            flags_[command] = 1;
            if (stackWithZoom() && GetToolState(ids::kPanTool) == 0 && c_.postCommand) c_.postCommand(ids::kPanTool);
        }
        break;
    case ids::kProbeTool:
    case ids::kStackTool:
    case 6380:
    case ids::kVolumeSelectTool:
        if (checked) closeMagnifier();
        flags_[command] = checked;
        break;
    case ids::kWindowLevelTool:
    case 6327:
    case 6333:
    case 6383:
    case 6413:
    case 6440:
    case 6444:
    case 6466:
        flags_[command] = checked;
        break;
    case 6406:
        if (c_.veterinaryEdition) {
            if (checked) closeMagnifier();
            flags_[command] = checked;
        }
        break;
    case 6407:
        if (c_.veterinaryEdition) flags_[command] = checked;
        break;
    case ids::kCropTool:
        flags_[command] = checked;
        if (c_.commandStep) c_.commandStep(command);
        break;
    case ids::kVolumeReset:
        if (c_.commandStep) c_.commandStep(command);
        if (checked) closeMagnifier();
        flags_[ids::kVolumeSelectTool] = checked;
        break;
    case ids::kLoginAsOther:
    case ids::kSpineLabelling:
        if (c_.commandStep) c_.commandStep(command);
        break;
    default:
        break;
    }
    return done();
}

}  // namespace korvia::viewer::app
