// The toolbar customisation page as a model: which items have a button on the main bar and in
// which order, a tool's mouse button, an item's accelerator, modalities, mouse-move keys and
// mouse-move lock. Every edit goes at once into the items and the bar; OK and Apply write the
// items into the configuration, Cancel reloads it. The widget shows Controls() and the trees
// and forwards the user's input. User-interface thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "korvia/viewer/customize/ToolBarTree.h"
#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::customize {

// What the page asks of the dialogs and the frame around it.
class PageHost {
public:
    virtual ~PageHost() = default;
    struct Accelerator {
        std::string keyText;  // the key's name in single quotes; empty: no key
        bool ctrl = false, alt = false, shift = false;
    };
    // The accelerator dialog; nothing when it ended without a result.
    virtual std::optional<Accelerator> AskAccelerator() = 0;
    // The mouse-move key dialog with its prompt; -1 when no key was taken.
    virtual int AskMouseMoveKey(const std::string& prompt) = 0;
    virtual void Message(const std::string& text, bool stop) = 0;
    virtual bool HasMainWindow() const { return true; }
    // The key without modifiers is one of the main frame's accelerators.
    virtual bool IsFrameAccelerator(int key) const = 0;
    virtual void RecalcLayout() {}
    // The sheet's Apply becomes available.
    virtual void SetModified() {}
    // LoadConfiguration with the frame taking the reloaded accelerators without asking.
    virtual void ReloadConfiguration(ui::CToolBarManager& manager) { manager.LoadConfiguration(); }
    // The pages' texts by number.
    virtual std::string Text(unsigned id) const = 0;
};

// The pages' texts.
inline constexpr unsigned kTextSeparator = 136, kTextKeyboardMouse = 137, kTextKeyUsed = 138, kTextKeyUsedHint = 139;
inline constexpr unsigned kTextReservedKeys = 173, kTextNotAssigned = 182, kTextSheetCaption = 150;
inline constexpr int kBlankBitmap = 155;
// Modality indexes the pages treat apart: mammography has no image filters, spine labelling is
// for CT and MR only.
inline constexpr int kMG = 14, kCT = 3, kMR = 15;
bool IsMammoFilter(int command);
// A page's image list: the blank button picture first.
ui::ImageList FreshImages();

// The fourteen modalities the pages offer, with the text ids their pages are built with.
struct PageModality {
    const char* code;
    unsigned textId;
};
inline constexpr std::array<PageModality, 14> ToolbarPageModalities = {{{"CR", 107},
                                                                         {"CT", 103},
                                                                         {"DX", 111},
                                                                         {"ES", 112},
                                                                         {"MG", 118},
                                                                         {"MR", 119},
                                                                         {"NM", 121},
                                                                         {"OT", 122},
                                                                         {"PT", 123},
                                                                         {"RF", 125},
                                                                         {"RT", 467},
                                                                         {"SC", 127},
                                                                         {"US", 133},
                                                                         {"XA", 134}}};
bool IsPageModality(int modalityIndex);

// The keys that may stand in for a mouse move (and be accelerators).
bool IsAcceptedKey(int key);
// The F2 to F12 rule: a key text of one of those keys without a modifier is refused.
bool IsReservedPresetKey(const std::string& keyText, bool ctrl, bool alt, bool shift);

// One image list for both trees of a page: image 0 the blank button, then the items' small
// images with their mouse-button marks, in bar order.
ui::Pixels MakeTreeImage(const ui::CToolBarManager& manager, const ui::CToolBarItem& item, int type);

// The arrows in the order up, down, left, right.
enum Arrow : int { kArrowUp = 0, kArrowDown = 1, kArrowLeft = 2, kArrowRight = 3 };

struct Controls {
    bool add = false, remove = false, moveUp = false, moveDown = false, set = false;
    std::string accelText;
    bool ctrl = false, alt = false, shift = false, modifiersOn = false;
    bool lockChecked = false, lockEnabled = false;
    int radioChecked = 0;  // the type whose radio is checked, 0 for none
    bool radiosOn = false;
    ui::ModalityMask modalityChecks{};
    bool allChecked = false;
    ui::ModalityMask modalityEnabled{};
    bool allEnabled = false;
    std::array<bool, 4> arrowEnabled{};
    std::array<std::string, 4> arrowLabels;  // empty: the arrow's picture
    std::array<std::string, 4> arrowTips;
};

class CToolBarCustomizeDlg {
public:
    CToolBarCustomizeDlg(ui::CToolBarManager& manager, PageHost& host);

    void OnSetActive();
    void OnSelChanged();
    void PopulateTrees();
    void UpdateControls(bool modified);
    void ApplyTreesToToolBar();

    void OnAdd();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    void OnMouseButton(int type);
    void OnSetAccelerator();
    // which: 3 Ctrl, 1 Alt, 2 Shift; the boxes as they stand after the click.
    void OnModifierCheck(int which, bool ctrl, bool alt, bool shift);
    void OnLockMouseMove();
    void MapMouseMoveKey(int direction);
    // The 31 boxes as they stand after the click.
    void OnModalityCheck(const ui::ModalityMask& boxes);
    void OnAllModalities(bool on);
    void OnOK();
    void OnApply();
    void OnCancel();

    std::string FormatMouseMoveTip(int key, int direction) const;

    ToolBarTree current, available;
    const ui::ImageList& Images() const { return images_; }
    const Controls& GetControls() const { return controls_; }
    bool IsChanged() const { return changed_; }

private:
    ui::CToolBarItem* SelectedItem() const;
    void SetModalityChecks(const ui::ModalityMask& mask);
    void EnableModalityChecks(bool on);

    ui::CToolBarManager& manager_;
    PageHost& host_;
    ui::ImageList images_;
    Controls controls_;
    bool applied_ = false, changed_ = false, busy_ = false;
};

// One modality page: which modality-related items are offered for the modality, and which of
// them are chosen automatically for it.
class CModalityToolBarPage {
public:
    CModalityToolBarPage(ui::CToolBarManager& manager, PageHost& host, unsigned modalityTextId);

    std::string Caption() const;
    const ui::ModalityMask& PageMask() const { return pageMask_; }
    void OnSetActive();
    void PopulateTrees();
    void UpdateCheckMarks();
    void UpdateButtons(bool modified);
    // A click on a check image or Space in the current tree.
    void OnToggleAutoSelect(bool currentTree, TreePath entry);
    void OnAdd();
    void OnRemove();
    void OnApply() { applied_ = true; }

    bool AppliesToPage(const ui::CToolBarItem& item) const;
    void SetItemModalityForPage(ui::CToolBarItem& item, bool value);

    ToolBarTree current, available;
    const ui::ImageList& Images() const { return images_; }
    bool AddEnabled() const { return add_; }
    bool RemoveEnabled() const { return remove_; }

private:
    bool Offered(const ui::CToolBarItem& item) const;  // counts for the page at all
    int BarIndexOf(int command) const;

    ui::CToolBarManager& manager_;
    PageHost& host_;
    unsigned textId_;
    ui::ModalityMask pageMask_{};
    int modality_ = -1;
    ui::ImageList images_;
    bool applied_ = false, add_ = false, remove_ = false;
};

// The modality of a page's text id; -1 for an id outside the table.
int PageModalityOf(unsigned textId);

}  // namespace korvia::viewer::customize
