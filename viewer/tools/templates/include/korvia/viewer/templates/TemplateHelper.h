// The templates of a series view's current tile under the mouse: the template under the cursor
// (and its joint nearest to the cursor, which the group turns about), its tooltip, moving a
// template or its label (kTemplateMove), turning it by a horizontal drag and stepping through its
// sizes by a vertical one (kTemplateTurn), the context menu and its commands, and joining two
// templates. The view hands it each mouse message and command before its own handling.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/templates/KorviaTemplate.h"

namespace korvia::viewer::templates {

// Context menu entries.
inline constexpr int kMenuFlipHorizontal = 6404, kMenuFlipVertical = 6405, kMenuLock = 6401, kMenuLabel = 6441,
                     kMenuAttach = 6438, kMenuDetach = 6439, kMenuDelete = 6403, kMenuSizeFirst = 1423,
                     kMenuPointFirst = 434;
// Cursors.
inline constexpr int kCursorTemplateMove = 431, kCursorTemplateTurn = 432, kCursorAttach = 434, kCursorTemplateLabel = 440;

struct TemplateMenuEntry {
    int id = 0;  // 0: separator
    std::string text;
    bool checked = false, enabled = true;
};

class CTemplateHelper {
public:
    struct Host {
        // The current tile's attribute set's list and removals; null: no image.
        std::function<std::vector<std::unique_ptr<TemplatePlacement>>*()> templates;
        std::function<std::vector<DeletedTemplateInfo>*()> deleted;
        std::function<bool()> hidden;
        std::function<int(int buttonType)> toolOf;  // -1 none
        std::function<void()> redrawNow;
        std::function<void(int cursor)> setCursor;  // 0 the arrow
        // Runs the menu at the client point; the chosen id, 0 none.
        std::function<int(const std::vector<TemplateMenuEntry>&, int x, int y)> trackMenu;
        std::function<void(const std::string&)> message;
        // The point names to join at; false: cancelled.
        std::function<bool(CKorviaTemplate& source, CKorviaTemplate& target, std::string& own, std::string& other)>
            chooseJoint;
        // The tooltip: lines shown after the delay at the client point; hidden.
        std::function<void(const std::vector<std::string>& lines, int x, int y, int delay)> scheduleTip;
        std::function<void()> hideTip;
    };
    explicit CTemplateHelper(Host host) : host_(std::move(host)) {}

    // Button types 1 left, 2 middle, 4 right, 32, 64; `held` the held buttons' types. True: the
    // view must not handle the message.
    bool OnButtonDown(int button, int x, int y);
    bool OnButtonUp(int button, int x, int y);
    bool OnMouseMove(int held, int x, int y);
    bool OnCommand(int id);

    CKorviaTemplate* UpdateHover(int x, int y);
    bool HitTestBody(const CKorviaTemplate& t, int x, int y) const;
    bool HitTestLabel(const CKorviaTemplate& t, int x, int y) const;
    std::vector<TemplateMenuEntry> ContextMenu(CKorviaTemplate& t) const;
    std::vector<std::string> TooltipLines(const CKorviaTemplate& t) const;
    CKorviaTemplate* Hot() const;
    bool InAttachMode() const { return attachMode_; }

private:
    std::vector<CKorviaTemplate*> Templates() const;
    bool Ready();
    void PressHandling(int tool, int x, int y);
    bool PickTarget(int x, int y);
    void Reattach(CKorviaTemplate& t, int k);
    void Redraw() {
        if (host_.redrawNow) host_.redrawNow();
    }
    void Cursor(int c) {
        if (host_.setCursor) host_.setCursor(c);
    }

    Host host_;
    CKorviaTemplate* attachSource_ = nullptr;
    CKorviaTemplate* labelTemplate_ = nullptr;
    POINT press_{}, last_{};
    int sizeDrag_ = 0;
    bool moved_ = true, menuShown_ = false, attachMode_ = false, overLabel_ = false;
};

// A group of joined templates: `t` and all joined to it, `excluded` left out of the walk.
std::vector<CKorviaTemplate*> GroupOf(CKorviaTemplate& t, const CTemplateAttachmentPoint* excluded);

}  // namespace korvia::viewer::templates
