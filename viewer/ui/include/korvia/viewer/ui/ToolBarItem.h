// One command of the viewer as the toolbars know it: a button of a bar or an entry of a button's
// drop-down list, with its texts, kind, accelerator, states, modality sets, mouse-move keys and
// its button images in three sizes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::ui {

// The kinds of item. Tools are bound to one mouse button each.
enum ToolBarItemType : int {
    kToolLeft = 1,
    kToolMiddle = 2,
    kToolRight = 4,
    kToggle = 8,
    kToolX1 = 32,
    kToolX2 = 64,
    kCommand = 256,
    kExclusive = 264,
};
bool IsMouseTool(int type);

// The DICOM modality codes that index the per-item modality and auto-select flags.
inline constexpr int kModalityCount = 31;
inline constexpr std::array<const char*, kModalityCount> ModalityCodeList = {
    "BI", "CD", "CR", "CT", "DD", "DG", "DR", "DX", "ES", "GM", "HC", "IO", "LS", "MA", "MG", "MR",
    "MS", "NM", "OT", "PT", "PX", "RF", "RG", "RT", "SC", "SM", "ST", "TG", "US", "XA", "XC"};
using ModalityMask = std::array<bool, kModalityCount>;
// Index of a two-letter code in ModalityCodeList; -1 when it is not there.
int ModalityIndex(const std::string& code);
ModalityMask MaskOf(std::initializer_list<const char*> codes);
bool AnySet(const ModalityMask& mask);

// Mouse-move directions.
enum MouseMoveDirection : int { kMoveLeft = 3, kMoveRight = 4, kMoveDown = 5, kMoveUp = 6 };

// A button image: width x height pixels 0x00RRGGBB, rows top down.
using Pixels = std::vector<std::uint32_t>;
struct ButtonSizeInfo {
    int width;
    int height;
};
// Size index 0, 1, 2: 33, 48, 64 pixels square.
ButtonSizeInfo ImageSizeOfIndex(int sizeIndex);
// The transparent colour of every button image.
inline constexpr std::uint32_t kMaskColour = 0xC0C0C0;

// The program's bitmap resources: (resource id, width, height) -> pixels of exactly that size, or
// nothing when there is no such bitmap. The program installs its loader at start; until then no
// resource loads.
using BitmapLoader = std::function<std::optional<Pixels>(int resourceId, int width, int height)>;
void SetBitmapLoader(BitmapLoader loader);
std::optional<Pixels> LoadBitmapResource(int resourceId, int width, int height);

class CToolBarItem {
public:
    CToolBarItem(std::string name, std::string menuText, std::string toolTip, std::string statusText,
                 std::uint32_t accelFlags, std::string accelKey, bool enabled, bool checked, bool hidden,
                 bool mainItem);
    virtual ~CToolBarItem();
    CToolBarItem(const CToolBarItem&) = delete;
    CToolBarItem& operator=(const CToolBarItem&) = delete;

    virtual int GetState() const;
    // Called by the manager after it handled the item's command.
    virtual void Execute() {}

    bool SetId(int id);
    bool SetParentId(int id);
    bool SetType(int type);
    bool SetName(const std::string& text);
    bool SetMenuText(const std::string& text);
    bool SetToolTip(const std::string& text);
    bool SetStatusText(const std::string& text);
    bool SetAccelKey(const std::string& key);
    bool SetAccelFlags(std::uint32_t flags);
    std::string GetName() const { return name; }
    std::string GetToolTip() const { return toolTip; }
    std::string GetStatusText() const { return statusText; }
    // Flags: 1 last menu level only, 2 mouse-button suffix, 4 accelerator suffix, 8 no menu text.
    std::string GetMenuText(unsigned flags) const;

    void SetMouseMoveMap(int left, int right, int up, int down);
    std::array<int, 4> GetMouseMoveMap() const { return {keyLeft, keyRight, keyUp, keyDown}; }
    void SetMouseMoveKey(int direction, int key);

    bool HasSubItems() const { return !subItems.empty(); }
    CToolBarItem* FindSubItem(int id) const;
    CToolBarItem* FindSubItemByName(const std::string& text) const;

    void SetChecked(bool on);
    bool IsChecked() const;

    bool SharesAutoSelect(const ModalityMask& mask) const;
    void SetAutoSelect(const ModalityMask& mask, bool on);
    bool IsAutoSelectFor(const std::string& code) const;
    CToolBarItem* FindSubItemAutoSelectedFor(const ModalityMask& mask) const;
    CToolBarItem* FindSubItemAutoSelectedForModality(const std::string& code) const;
    bool HasOwnAutoSelect() const;
    bool SharesModality(const ModalityMask& mask) const;

    void AddViewKey(std::uintptr_t key);
    void RemoveViewKey(std::uintptr_t key);

    bool LoadImage(int resourceId, bool normal, int sizeIndex, bool colour);
    // Buffer 0..11 in the order colour small normal, colour small disabled, …, grey large disabled.
    static int ImageSlot(bool normal, int sizeIndex, bool colour);
    // Made when first asked for (items are read on the interface thread only).
    const Pixels& Image(bool normal, int sizeIndex, bool colour) const;
    // The twelve buffers' resources (0: none, or stretched from the small one), loaded by the
    // loader of now when each is first asked for: a bar made hidden draws none of them.
    void DeferImages(const std::array<int, 12>& resources);

    // The manager and the Parts that build on items read and write these directly.
    std::vector<CToolBarItem*> subItems;  // not owned
    int commandId = -1;
    int parentId = -1;
    int type = -1;
    bool mainItem;
    std::string name, menuText, toolTip, statusText;
    std::uint32_t accelFlags;
    std::string accelKey;
    bool enabled, checked, hidden;
    bool mouseMoveLockEnabled = false;
    bool canLockMouseMove = false;
    std::unordered_map<std::uintptr_t, bool> viewChecks;
    std::uintptr_t currentViewKey = 0;
    mutable std::array<Pixels, 12> images;  // through Image(): a buffer not asked for yet is empty
    ModalityMask modalities{};
    ModalityMask autoSelect{};
    bool modalityRelated = true;
    int keyLeft = 0, keyRight = 0, keyUp = 0, keyDown = 0;
    int moveUpEnabled = 0, moveDownEnabled = 0, moveLeftEnabled = 0, moveRightEnabled = 0;

private:
    bool ChecksPerView() const;
    void Make(int slot) const;
    void MakeAll() const;

    mutable std::uint32_t unmade_ = 0xFFF;  // slots whose buffer is still to be made
    std::array<int, 12> deferred_{};
    mutable std::shared_ptr<const BitmapLoader> deferredLoader_;
};

// An item with a button of its own on a bar.
class CToolBarItemMain : public CToolBarItem {
public:
    CToolBarItemMain(std::string name, std::string menuText, std::string toolTip, std::string statusText,
                     std::uint32_t accelFlags, std::string accelKey, bool enabled, bool checked, bool hidden,
                     bool mainItem);
};

// The menu and tooltip suffixes of a type; empty for types without one.
const char* MenuSuffix(int type);
const char* ToolTipSuffix(int type);

}  // namespace korvia::viewer::ui
