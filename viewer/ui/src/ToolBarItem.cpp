#include "korvia/viewer/ui/ToolBarItem.h"

#include <memory>
#include <mutex>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/ButtonImages.h"

namespace korvia::viewer::ui {

namespace {
std::mutex loaderLock;
std::shared_ptr<const BitmapLoader>& Loader() {
    static std::shared_ptr<const BitmapLoader> loader;
    return loader;
}

std::shared_ptr<const BitmapLoader> CurrentLoader() {
    std::lock_guard lock(loaderLock);
    return Loader();
}

std::optional<Pixels> LoadWith(const std::shared_ptr<const BitmapLoader>& loader, int resourceId, int width, int height) {
    if (!loader || !*loader) return std::nullopt;
    std::optional<Pixels> pixels = (*loader)(resourceId, width, height);
    if (pixels && pixels->size() != static_cast<std::size_t>(width * height)) return std::nullopt;
    return pixels;
}
}  // namespace

void SetBitmapLoader(BitmapLoader loader) {
    auto shared = loader ? std::make_shared<const BitmapLoader>(std::move(loader)) : nullptr;
    std::lock_guard lock(loaderLock);
    Loader() = std::move(shared);
}

std::optional<Pixels> LoadBitmapResource(int resourceId, int width, int height) {
    return LoadWith(CurrentLoader(), resourceId, width, height);
}

bool IsMouseTool(int type) {
    return type == kToolLeft || type == kToolMiddle || type == kToolRight || type == kToolX1 || type == kToolX2;
}

int ModalityIndex(const std::string& code) {
    for (int i = 0; i < kModalityCount; ++i)
        if (code == ModalityCodeList[static_cast<std::size_t>(i)]) return i;
    return -1;
}

ModalityMask MaskOf(std::initializer_list<const char*> codes) {
    ModalityMask mask{};
    for (const char* code : codes)
        if (int i = ModalityIndex(code); i >= 0) mask[static_cast<std::size_t>(i)] = true;
    return mask;
}

bool AnySet(const ModalityMask& mask) {
    for (bool b : mask)
        if (b) return true;
    return false;
}

ButtonSizeInfo ImageSizeOfIndex(int sizeIndex) {
    switch (sizeIndex) {
    case 1: return {48, 48};
    case 2: return {64, 64};
    default: return {33, 33};
    }
}

const char* MenuSuffix(int type) {
    switch (type) {
    case kToolLeft: return "\tLBtn";
    case kToolMiddle: return "\tMBtn";
    case kToolRight: return "\tRBtn";
    case kToolX1: return "\tX1Btn";
    case kToolX2: return "\tX2Btn";
    default: return "";
    }
}

const char* ToolTipSuffix(int type) {
    switch (type) {
    case kToolLeft: return " (Left Mouse)";
    case kToolMiddle: return " (Middle Mouse)";
    case kToolRight: return " (Right Mouse)";
    case kToolX1: return " (X1 Mouse)";
    case kToolX2: return " (X2 Mouse)";
    default: return "";
    }
}

CToolBarItem::CToolBarItem(std::string name_, std::string menuText_, std::string toolTip_, std::string statusText_,
                           std::uint32_t accelFlags_, std::string accelKey_, bool enabled_, bool checked_,
                           bool hidden_, bool mainItem_)
    : mainItem(mainItem_), name(std::move(name_)), menuText(std::move(menuText_)), toolTip(std::move(toolTip_)),
      statusText(std::move(statusText_)), accelFlags(accelFlags_), accelKey(std::move(accelKey_)), enabled(enabled_),
      checked(checked_), hidden(hidden_) {}

CToolBarItem::~CToolBarItem() = default;

CToolBarItemMain::CToolBarItemMain(std::string name_, std::string menuText_, std::string toolTip_,
                                   std::string statusText_, std::uint32_t accelFlags_, std::string accelKey_,
                                   bool enabled_, bool checked_, bool hidden_, bool)
    : CToolBarItem(std::move(name_), std::move(menuText_), std::move(toolTip_), std::move(statusText_), accelFlags_,
                   std::move(accelKey_), enabled_, checked_, hidden_, true) {}

bool CToolBarItem::SetId(int id) {
    if (commandId != -1 || id < 1) return false;
    commandId = id;
    return true;
}

bool CToolBarItem::SetParentId(int id) {
    parentId = id;
    return true;
}

bool CToolBarItem::SetType(int value) {
    if ((value & 0x6F) == 0 && (value & 0x100) == 0) return false;
    type = value;
    return true;
}

bool CToolBarItem::SetName(const std::string& text) { return name = text, true; }
bool CToolBarItem::SetMenuText(const std::string& text) { return menuText = text, true; }
bool CToolBarItem::SetToolTip(const std::string& text) { return toolTip = text, true; }
bool CToolBarItem::SetStatusText(const std::string& text) { return statusText = text, true; }
bool CToolBarItem::SetAccelKey(const std::string& key) { return accelKey = key, true; }
bool CToolBarItem::SetAccelFlags(std::uint32_t flags) { return accelFlags = flags, true; }

std::string CToolBarItem::GetMenuText(unsigned flags) const {
    std::string text = menuText;
    if (flags & 1) {
        if (auto last = text.rfind('\\'); last != std::string::npos) text.erase(0, last + 1);
    }
    if (flags & 8) text.clear();
    bool mouseSuffix = false;
    if ((flags & 2) && IsMouseTool(type)) {
        text += MenuSuffix(type);
        mouseSuffix = true;
    }
    if ((flags & 4) && !accelKey.empty()) {
        text += mouseSuffix ? ", " : "\t";
        if (accelFlags & 1) text += "Ctrl+";
        if (accelFlags & 2) text += "Alt+";
        if (accelFlags & 4) text += "Shift+";
        text += accelKey;
    }
    return text;
}

void CToolBarItem::SetMouseMoveMap(int left, int right, int up, int down) {
    keyLeft = left;
    keyRight = right;
    keyUp = up;
    keyDown = down;
}

void CToolBarItem::SetMouseMoveKey(int direction, int key) {
    int* slot = nullptr;
    switch (direction) {
    case kMoveLeft: slot = &keyLeft; break;
    case kMoveRight: slot = &keyRight; break;
    case kMoveDown: slot = &keyDown; break;
    case kMoveUp: slot = &keyUp; break;
    default: return;
    }
    if (*slot != -1) *slot = key;
}

CToolBarItem* CToolBarItem::FindSubItem(int id) const {
    for (CToolBarItem* sub : subItems)
        if (sub->commandId == id) return sub;
    return nullptr;
}

CToolBarItem* CToolBarItem::FindSubItemByName(const std::string& text) const {
    for (CToolBarItem* sub : subItems)
        if (sub->name == text) return sub;
    return nullptr;
}

bool CToolBarItem::ChecksPerView() const {
    return parentId != ids::kThumbnailPanel && currentViewKey != 0 && modalityRelated;
}

void CToolBarItem::SetChecked(bool on) {
    if (ChecksPerView()) viewChecks[currentViewKey] = on;
    else checked = on;
}

bool CToolBarItem::IsChecked() const {
    if (!ChecksPerView()) return checked;
    auto it = viewChecks.find(currentViewKey);
    return it != viewChecks.end() && it->second;
}

int CToolBarItem::GetState() const {
    int state = 0;
    if (enabled) state += 1;
    if (IsChecked() && type != kCommand) state += 2;
    if (hidden) state += 4;
    return state;
}

bool CToolBarItem::SharesAutoSelect(const ModalityMask& mask) const {
    for (int i = 0; i < kModalityCount; ++i)
        if (autoSelect[static_cast<std::size_t>(i)] && mask[static_cast<std::size_t>(i)]) return true;
    return false;
}

bool CToolBarItem::SharesModality(const ModalityMask& mask) const {
    for (int i = 0; i < kModalityCount; ++i)
        if (modalities[static_cast<std::size_t>(i)] && mask[static_cast<std::size_t>(i)]) return true;
    return false;
}

void CToolBarItem::SetAutoSelect(const ModalityMask& mask, bool on) {
    for (int i = 0; i < kModalityCount; ++i)
        if (mask[static_cast<std::size_t>(i)]) {
            autoSelect[static_cast<std::size_t>(i)] = on;
            return;
        }
}

bool CToolBarItem::IsAutoSelectFor(const std::string& code) const {
    int i = ModalityIndex(code);
    return i >= 0 && autoSelect[static_cast<std::size_t>(i)];
}

CToolBarItem* CToolBarItem::FindSubItemAutoSelectedFor(const ModalityMask& mask) const {
    for (CToolBarItem* sub : subItems)
        if (sub->SharesAutoSelect(mask)) return sub;
    return nullptr;
}

CToolBarItem* CToolBarItem::FindSubItemAutoSelectedForModality(const std::string& code) const {
    for (CToolBarItem* sub : subItems)
        if (sub->IsAutoSelectFor(code)) return sub;
    return nullptr;
}

bool CToolBarItem::HasOwnAutoSelect() const {
    if (commandId == ids::kOverlayLevel || commandId == ids::kInvert) return true;
    if (parentId == ids::kStackTool || parentId == ids::kZoomTool) return commandId != ids::kGotoImage;
    return parentId == -1 && type != kCommand;
}

void CToolBarItem::AddViewKey(std::uintptr_t key) { viewChecks.try_emplace(key, false); }

void CToolBarItem::RemoveViewKey(std::uintptr_t key) { viewChecks.erase(key); }

int CToolBarItem::ImageSlot(bool normal, int sizeIndex, bool colour) {
    return (colour ? 0 : 6) + sizeIndex * 2 + (normal ? 0 : 1);
}

const Pixels& CToolBarItem::Image(bool normal, int sizeIndex, bool colour) const {
    const int slot = ImageSlot(normal, sizeIndex, colour);
    if (unmade_ & (1u << slot)) Make(slot);
    return images[static_cast<std::size_t>(slot)];
}

void CToolBarItem::DeferImages(const std::array<int, 12>& resources) {
    deferred_ = resources;
    deferredLoader_ = CurrentLoader();
    unmade_ = 0xFFF;
}

void CToolBarItem::MakeAll() const {
    for (int slot = 0; slot < 12; ++slot)
        if (unmade_ & (1u << slot)) Make(slot);
    deferredLoader_.reset();
}

void CToolBarItem::Make(int slot) const {
    unmade_ &= ~(1u << slot);
    // Buffers that never get an image stay transparent.
    const int sizeIndex = (slot % 6) / 2;
    const ButtonSizeInfo size = ImageSizeOfIndex(sizeIndex);
    Pixels& target = images[static_cast<std::size_t>(slot)];
    target.assign(static_cast<std::size_t>(size.width * size.height), kMaskColour);
    const int resourceId = deferred_[static_cast<std::size_t>(slot)];
    if (resourceId != 0) {
        if (std::optional<Pixels> pixels = LoadWith(deferredLoader_, resourceId, size.width, size.height))
            target = std::move(*pixels);
    } else if (mainItem && sizeIndex > 0) {
        const bool normal = slot % 2 == 0, colour = slot < 6;
        target = StretchPixels(Image(normal, 0, colour), 33, 33, size.width, size.height);
    }
}

bool CToolBarItem::LoadImage(int resourceId, bool normal, int sizeIndex, bool colour) {
    if (sizeIndex < 0 || sizeIndex > 2) return false;
    MakeAll();  // the deferred pictures first: a stretched one is of the small one as it was
    ButtonSizeInfo size = ImageSizeOfIndex(sizeIndex);
    Pixels& target = images[static_cast<std::size_t>(ImageSlot(normal, sizeIndex, colour))];
    if (resourceId != 0) {
        std::optional<Pixels> pixels = LoadBitmapResource(resourceId, size.width, size.height);
        if (!pixels) return false;
        target = std::move(*pixels);
        return true;
    }
    if (!mainItem) return true;
    if (sizeIndex == 0) return false;
    target = StretchPixels(Image(normal, 0, colour), 33, 33, size.width, size.height);
    return true;
}

}  // namespace korvia::viewer::ui
