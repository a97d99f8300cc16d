// The Qt view of one toolbar model: a QToolBar whose buttons are QActions made from the
// manager's items, laid out in rows that end at the model's wrap marks, at the model's button
// size, with the drop-down list of sub-items on buttons that have them and the items' tool tips
// and status texts. A button with a picture has its caption under it, in one font for all, and
// is as wide as its caption needs. With a row limit, the buttons past the last row go into the
// list of the » button at the end of that row. The view holds no state of its own: it is rebuilt
// when the model changes and takes check marks and greys from the items after every command.
// User-interface thread only.
#pragma once

#include <QToolBar>
#include <QMenu>
#include <QToolButton>
#include <functional>
#include <map>
#include <unordered_map>

#include "korvia/viewer/ui/ToolBar.h"
#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

class CToolBarView : public QToolBar {
public:
    // The bar and the manager are not owned and must outlive the view. `buildNow` false: the
    // buttons are made on the event loop's next pass (or when first asked for), for a bar that
    // is wrapped before it is shown.
    CToolBarView(ToolBar* bar, CToolBarManager* manager, QWidget* parent = nullptr, bool buildNow = true);
    ~CToolBarView() override;

    // Where the commands of the buttons and their lists go; without one, to the manager.
    void SetCommandHandler(std::function<void(int)> handler) { handler_ = std::move(handler); }
    // What a button shows, from the command and its item's state (bits 1 enabled, 2 checked);
    // without one, the item's state alone.
    struct ButtonState {
        bool enabled, checked;
    };
    void SetStateQuery(std::function<ButtonState(int command, int itemState)> query) { query_ = std::move(query); }
    // Fills the drop-down list of a button each time it opens, in place of its sub-items; false
    // leaves the sub-items shown. The entries it adds go at the next opening.
    void SetDropDownBuilder(std::function<bool(int command, QMenu* menu)> builder) { dropDown_ = std::move(builder); }
    // Builds the buttons from the model now (changes of the model are shown on the next pass of
    // the event loop).
    void Rebuild();
    // Check marks and greys of every button and list entry from the items.
    void SyncStates();

    QAction* ActionOf(int command) const;
    QToolButton* ButtonOf(int command) const;  // null for a hidden button or a list entry
    int RowCount() const {
        Built();
        return rows_;
    }
    // At most this many rows (0: as many as the wrap marks make).
    void SetRowLimit(int rows);
    // The » button's list of the buttons past the last row; null when all have room.
    QToolButton* OverflowButton() const {
        Built();
        return overflow_;
    }

protected:
    bool event(QEvent* e) override;

private:
    void ScheduleRebuild();
    void Built() const;  // the buttons not yet made at all are made now
    void Trigger(int command);
    QAction* MakeAction(const CToolBarItem& item, QObject* owner);
    QIcon IconOf(const CToolBarItem& item, int image);
    // Whether the face is the item's bitmap (not its drawn name).
    bool HasPicture(const CToolBarItem& item, int image) const;
    QFont Caption() const;
    int FaceWidth(const CToolBarItem& item, int image) const;  // without the arrow
    int CaptionLines() const;
    int MeasureRows();  // the bar's row height from its captions; the captions' lines

    ToolBar* bar_;
    CToolBarManager* manager_;
    QWidget* content_;
    std::function<void(int)> handler_;
    std::function<ButtonState(int, int)> query_;
    std::function<bool(int, QMenu*)> dropDown_;
    std::map<int, QAction*> actions_;
    std::map<int, QToolButton*> buttons_;
    // Drawn faces by what they are drawn from, so a rebuild after a wrap draws nothing again.
    std::unordered_map<std::size_t, QIcon> icons_;
    int rows_ = 0, rowLimit_ = 0;
    QToolButton* overflow_ = nullptr;
    bool pending_ = false;
    bool unbuilt_ = false;
};

}  // namespace korvia::viewer::ui
