// The manager of one toolbar: it makes the items and their buttons, keeps every item under its
// command id, routes commands to the items (one active tool per mouse button and series window,
// with the previous tool kept), shows buttons per modality, builds the button images, answers the
// lookups of the views and the frame, and reads and writes the toolbar part of the profile.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/ui/ToolBar.h"
#include "korvia/viewer/ui/ToolBarHost.h"
#include "korvia/viewer/ui/ToolBarItem.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::ui {

// The exception of the toolbar code: one message.
class CkvwsException {
public:
    // Not derived from std::exception, so a handler for that type misses it. DomError from Xml.h
    // does derive from it, which means code that touches both the items and the documents needs a
    // handler for each.
    explicit CkvwsException(std::string message) : message_(std::move(message)) {}
    virtual ~CkvwsException() = default;
    const std::string& GetMessage() const { return message_; }

private:
    std::string message_;
};

// Texts of the toolbar code.
inline constexpr unsigned kTextDuplicateId = 148;
inline constexpr unsigned kTextNoParent = 149;
inline constexpr unsigned kTextInvalidId = 152;
inline constexpr unsigned kTextErrorCaption = 154;
inline constexpr unsigned kTextBadSettings = 191;
inline constexpr unsigned kTextBadPropertiesVersion = 192;
// A plain C string: comparing it to another const char* with == compares addresses, so at least
// one side must be a std::string.
inline constexpr const char* kCurrentVersion = "3.1.0";

using ViewKey = std::uintptr_t;

class CToolBarManager : public contracts::ToolBarManager {
public:
    // Either document may be null. The bar and the host are not owned; a null host is a bare one.
    CToolBarManager(ToolBar* toolbar, XmlDocument properties, XmlDocument configuration, ToolBarHost* host = nullptr);
    // Members are destroyed in reverse order of declaration, so bareHost_ and this object's hold
    // on both documents are gone before items_ frees the items it still has. An item's own
    // destructor must not rely on them.
    ~CToolBarManager() override;
    // Items are owned through unique_ptr, and host_ can refer to the object's own bareHost_. A
    // memberwise copy would point into the other manager.
    CToolBarManager(const CToolBarManager&) = delete;
    CToolBarManager& operator=(const CToolBarManager&) = delete;

    // The frame reaches this through OnButtonCommand, whose ids have 16 bits; ids passed here
    // directly are full ints. An id of 65537 squeezed through the frame's path would arrive as 1,
    // so button ids must stay within 0 to 65535.
    virtual void OnCommand(int command);
    // The caller gives up the pointer in every case; deleting the item in a catch block would free
    // it twice.
    virtual void AddItem(CToolBarItem* item);  // takes ownership, also when it throws
    virtual bool RemoveItem(int command);
    virtual void SetAutoSelectById(int command, const ModalityMask& mask, bool on);
    virtual void SetAutoSelect(CToolBarItem* item, const ModalityMask& mask, bool on);
    virtual bool SetItemType(int command, int type);
    virtual bool SetItemAccelerator(int command, const std::string& key, bool ctrl, bool alt, bool shift);
    void ShowForModalities(ModalityMask mask) override;
    virtual void ShowOnly(const std::vector<int>& commands);
    // Does nothing at this level: no tool is selected and the flag behind IsAutoSelectDone stays
    // as it was. A derived manager that wants automatic selection overrides it.
    void AutoSelectTools(ModalityMask) override {}
    virtual bool SetItemImage(CToolBarItem* item, int resourceId, bool normal, int sizeIndex, bool colour);
    // The array always has twelve entries; a shorter brace list compiles and fills the rest with
    // zeros, so {7, 8} passes ten zeros.
    virtual void MakeItem(int command, int parent, const std::array<int, 12>& resources);
    // Reports success without touching the configuration, so a manager with nothing to convert
    // need not override it.
    virtual bool UpgradeConfig() { return true; }

    // The manager keeps ownership of the result. The pointer stays good while the item remains in
    // items_, so look it up again after a RemoveItem.
    CToolBarItem* GetItem(int command, const CToolBarItem* parent = nullptr) const;
    int GetItemStateOf(int command) const;
    bool SetItemHidden(int command, bool hidden);
    bool ActivateTool(int command);
    void RestorePreviousTool(int type);
    void AddViewKey(ViewKey key) override;
    void RemoveViewKey(ViewKey key) override;
    void SetViewKey(ViewKey key) override;
    ViewKey GetViewKey() const { return currentViewKey_; }
    bool IsAutoSelectDone() const;
    void SetAutoSelectDone(bool done);
    void AddFilterItems();

    // Button images.
    ButtonSizeInfo GetButtonSizeInfo() const;
    void BuildButtonBitmaps(const CToolBarItem* item, Pixels& normal, Pixels& disabled, Pixels& hot) const;
    void DrawButtonMark(Pixels& pixels, int mark, bool grey, int size = 0) const;
    // The bitmap is taken by value, which leaves the caller's pixels untouched; the image list is
    // the part that changes, although the method is const.
    bool ReplaceButtonImage(ImageList& list, Pixels bitmap, int index) const;
    void RefreshButtonImages(int command);

    // Lookups.
    int GetActiveTool(int type) const override;
    CToolBarItem* FindItemByMouseMoveKey(int key) const;
    int ConfirmKeyFree(int key);
    std::string GetToolTipText(int command) const;
    std::string GetStatusBarText(int command) const;
    bool IsAutoSelectedFor(int command, const std::string& code) const;

    // The documents.
    bool LoadProperties();
    bool LoadSettings();
    bool LoadConfiguration();
    bool SaveConfiguration();
    bool SaveBarSettings();
    // The item pointer is passed by reference, so the reader can set the caller's own variable;
    // use its value after the call, not a copy taken before.
    void ReadItemProperties(XmlNode element, CToolBarItem*& item, bool isSubItem, CToolBarItem* parent);
    void ReadItemState(XmlNode element, CToolBarItem*& item, bool isSubItem, CToolBarItem* parent);

    // Writing one item into the configuration.
    void XMLUpdateItemConf(CToolBarItem* item, XmlNode parent, int index);
    // This and the other static writers see only the element and values they are given, so they
    // need no manager and can't consult its state.
    static void XMLUpdateItemType(XmlNode element, int type);
    static void XMLUpdateItemAccelKey(XmlNode element, const std::string& key);
    static void XMLUpdateItemAccelFlag(XmlNode element, int flags);
    static void XMLUpdateItemHidden(XmlNode element, bool hidden);
    static void XMLUpdateItemEnableMML(XmlNode element, bool enabled);
    static void XMLUpdateItemIndex(XmlNode element, int index);
    static void XMLUpdateItemMouseMoveMap(XmlNode element, const CToolBarItem& item);
    static void XMLUpdateItemModality(XmlNode element, const ModalityMask& mask);
    static void XMLUpdateItemModality(XmlNode element, const std::string& code, bool on);
    static void XMLUpdateItemAutoSelect(XmlNode element, const ModalityMask& mask);
    // The result is narrower than the long that TypedInt gives: it holds -32768 to 32767, so a
    // stored 40000 can't come back as 40000.
    static std::int16_t XMLReadItemShort(XmlNode element, const std::string& child);
    static void XMLReadItemModalityFlags(XmlNode element, ModalityMask& mask);

    // contracts::ToolBarManager, for the frame.
    void OnButtonCommand(std::uint16_t command) override { OnCommand(command); }
    int GetItemState(std::uint16_t command) const override { return GetItemStateOf(command); }
    std::string GetDescription(std::uint16_t command) const override { return GetStatusBarText(command); }
    std::string GetToolTip(std::uint16_t command) const override { return GetToolTipText(command); }
    void SetButtonSize(int size) override;
    int GetButtonSize() const override { return buttonSize_; }
    void SetGrayscale(bool on) override;
    bool IsGrayscale() const override { return grayscale_; }
    std::string GetDefaultSubItem(std::uint16_t command, const std::string& modality) const override;
    int FindSubItem(std::uint16_t command, const std::string& name) const override;
    bool EnableSubItem(std::uint16_t command, int subCommand) override;

    // State that the frame and the derived managers read.
    ToolBar* Bar() const { return toolbar_; }
    const std::list<CToolBarItem*>& TopLevelItems() const { return topItems_; }
    // A live reference, not a copy. Anything that rebuilds the list ends a running loop's
    // iterators, so copy it first if the loop body may change what is shown.
    const std::vector<std::pair<int, std::string>>& VisibleCommands() const { return visibleCommands_; }
    bool IsAutoHide() const { return autoHide_; }
    // Stores the flag and nothing else; the bar isn't refreshed by this call.
    void SetAutoHide(bool on) { autoHide_ = on; }
    // The const covers the shared pointer, not the tree: nodes reached through it can still be
    // changed, and every holder of the document sees the change.
    const XmlDocument& PropertiesDocument() const { return properties_; }
    const XmlDocument& ConfigurationDocument() const { return configuration_; }
    std::size_t ItemCount() const { return items_.size(); }
    std::vector<std::pair<int, int>> PreviousTools(ViewKey key) const;
    // No button is shown for the current modalities.
    bool IsAllHidden() const { return allHidden_; }

protected:
    // Usable without a null test, because a null host given to the constructor is replaced by a
    // bare one.
    ToolBarHost& Host() const { return *host_; }
    void ShowCaught(const CkvwsException& e);

    // Protected, so a derived manager with its own rule for showing buttons can keep IsAllHidden
    // correct.
    bool allHidden_ = false;

private:
    void RememberPrevious(CToolBarItem* tool);
    void AppendVisible(CToolBarItem* item);

    ToolBar* toolbar_;
    ViewKey currentViewKey_ = 0;
    // Borrowed pointers to items that items_ owns. An item has to leave this list before its entry
    // in items_ is erased, or the list keeps a dangling pointer.
    std::list<CToolBarItem*> topItems_;
    std::vector<std::pair<int, std::string>> visibleCommands_;
    // Keys are plain numbers not tied to a window's lifetime; an entry left behind would hand its
    // flag to a later window given the same key.
    std::unordered_map<ViewKey, bool> autoSelectDone_;
    // The owner of the items. Growth of the map moves the unique_ptrs but not the items, so raw
    // pointers elsewhere stay valid. Iteration order is unspecified and can't serve as button
    // order.
    std::unordered_map<int, std::unique_ptr<CToolBarItem>> items_;
    std::map<ViewKey, std::vector<std::pair<int, int>>> previousTools_;
    int buttonSize_ = 1;
    bool autoHide_ = true;
    bool grayscale_ = false;
    int buttonCount_ = 0;
    std::uint32_t maskColour_ = kMaskColour;
    XmlDocument properties_;
    XmlDocument configuration_;
    // Held as a member so that it lives as long as host_, which may point to it.
    ToolBarHost bareHost_;
    ToolBarHost* host_;
};

}  // namespace korvia::viewer::ui
