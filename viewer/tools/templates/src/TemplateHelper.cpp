/*
 * Turns mouse and menu events into actions on the templates laid over an image. UpdateHover marks
 * the template under the cursor as hot, and drags and commands find it again through Hot, often
 * acting on its attached group as well. The mouse handlers pass through Ready first and share
 * press_, last_ and moved_ to measure a drag. Attaching takes two steps: OnCommand stores the
 * source and sets attachMode_, and the next press of button 1 goes to PickTarget.
 */
#include "korvia/viewer/templates/TemplateHelper.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::templates {

// The casts rely on every linked template being a CKorviaTemplate. t itself comes first in the
// result.
std::vector<CKorviaTemplate*> GroupOf(CKorviaTemplate& t, const CTemplateAttachmentPoint* excluded) {
    std::vector<CTemplate*> list;
    t.CollectAttachedGroup(list, excluded);
    std::vector<CKorviaTemplate*> group;
    for (CTemplate* m : list) group.push_back(static_cast<CKorviaTemplate*>(m));
    return group;
}

namespace {

bool AnyLocked(const std::vector<CKorviaTemplate*>& group) {
    return std::any_of(group.begin(), group.end(), [](const CKorviaTemplate* t) { return t->locked != 0; });
}

CDPoint ImagePoint(const CKorviaTemplate& t, int x, int y) {
    const POINT p = t.CTransform::ScreenToImage(x, y);
    return CDPoint(p.x, p.y);
}

}  // namespace

// Built afresh on each call, skipping null records and those without a model. The pointers are not
// owned here, so don't keep them across a delete.
std::vector<CKorviaTemplate*> CTemplateHelper::Templates() const {
    std::vector<CKorviaTemplate*> list;
    if (auto* records = host_.templates ? host_.templates() : nullptr)
        for (auto& r : *records)
            if (CKorviaTemplate* t = r ? ModelOf(*r) : nullptr) list.push_back(t);
    return list;
}

// Hiding the templates also drops a pending attach, so a later click doesn't finish it.
bool CTemplateHelper::Ready() {
    if (Templates().empty()) return false;
    if (host_.hidden && host_.hidden()) {
        attachMode_ = false;
        attachSource_ = nullptr;
        return false;
    }
    return true;
}

CKorviaTemplate* CTemplateHelper::Hot() const {
    for (CKorviaTemplate* t : Templates())
        if (t->hot) return t;
    return nullptr;
}

// Tests in the template's own coordinates, where the body runs from 0 to width and 0 to height;
// the border itself doesn't hit.
bool CTemplateHelper::HitTestBody(const CKorviaTemplate& t, int x, int y) const {
    const CDPoint p = t.ScreenToTemplate(CDPoint(x, y));
    return p.x > 0 && p.x < t.width && p.y > 0 && p.y < t.height;
}

// labelOffset is the label's centre, measured from translation. The label's size is converted from
// screen lengths first: a half width of 20 around offset 100 hits between 80 and 120.
bool CTemplateHelper::HitTestLabel(const CKorviaTemplate& t, int x, int y) const {
    if (!t.labelShown) return false;
    const CDPoint p = t.ScreenToImage(CDPoint(x, y)) - t.translation;
    const double hw = t.ScreenToImageLength(t.labelWidth) / 2, hh = t.ScreenToImageLength(t.labelHeight) / 2;
    return std::fabs(p.x - t.labelOffset.x) < hw && std::fabs(p.y - t.labelOffset.y) < hh;
}

// The first template hit becomes hot and the flag is cleared on the rest, so at most one is hot
// afterwards. A redraw happens only on a change, since this runs on plain mouse moves.
CKorviaTemplate* CTemplateHelper::UpdateHover(int x, int y) {
    bool changed = false;
    CKorviaTemplate* hot = nullptr;
    const std::vector<CKorviaTemplate*> all = Templates();
    for (CKorviaTemplate* t : all) {
        if (!hot && HitTestBody(*t, x, y)) {
            hot = t;
            if (!t->hot) t->hot = 1, changed = true;
            // the group turns about the joint nearest to the cursor
            const CDPoint at = t->ScreenToTemplate(CDPoint(x, y));
            CTemplateAttachmentPoint* nearest = nullptr;
            double best = 0;
            for (const auto& p : t->modelPoints) {
                if (p->links.empty()) continue;
                const double d = std::hypot(p->position.x - at.x, p->position.y - at.y);
                if (!nearest || d < best) nearest = p.get(), best = d;
            }
            if (nearest) {
                if (t->axis != nearest->position || t->pivot != nearest) {
                    t->SetRotationAxis(nearest->position, nearest);
                    changed = true;
                }
                // The joint goes to image coordinates and from there into each member's own, so
                // the whole group gets its axis at one spot on the image.
                const CDPoint joint = t->TemplateToImage(nearest->position);
                for (CKorviaTemplate* u : GroupOf(*t, nullptr)) {
                    if (u == t) continue;
                    const CDPoint ju = u->ImageToTemplate(joint);
                    // Converted coordinates carry rounding errors, so an equality test could
                    // report a change, and redraw, on every move.
                    if (std::fabs(u->axis.x - ju.x) > 1e-9 || std::fabs(u->axis.y - ju.y) > 1e-9) {
                        u->SetRotationAxis(ju, nullptr);
                        changed = true;
                    }
                }
            }
        } else if (t->hot) {
            t->hot = 0;
            changed = true;
        }
    }
    if (changed) {
        for (CKorviaTemplate* t : all) t->groupHighlight = 0;
        // Highlights what a turn would move: the hot template and those reached without passing
        // its pivot.
        if (hot)
            for (CKorviaTemplate* g : GroupOf(*hot, hot->pivot)) g->groupHighlight = 1;
        Redraw();
    }
    return hot;
}

// Starts a drag from a fresh state. Clearing attachMode_ means that a press with a button other
// than 1 gives up a pending attach. Where labels overlap, the last in the list wins.
void CTemplateHelper::PressHandling(int tool, int x, int y) {
    moved_ = overLabel_ = attachMode_ = false;
    labelTemplate_ = nullptr;
    attachSource_ = nullptr;
    for (CKorviaTemplate* t : Templates())
        if (HitTestLabel(*t, x, y)) overLabel_ = true, labelTemplate_ = t;
    if (UpdateHover(x, y)) {
        if (tool == ids::kTemplateMove) Cursor(overLabel_ ? kCursorTemplateLabel : kCursorTemplateMove);
        else if (tool == ids::kTemplateTurn) Cursor(kCursorTemplateTurn);
    }
    press_ = last_ = POINT{x, y};
}

bool CTemplateHelper::OnButtonDown(int button, int x, int y) {
    if (!Ready()) return false;
    if (host_.hideTip) host_.hideTip();
    if (button == 1 && attachMode_) return PickTarget(x, y);
    PressHandling(host_.toolOf ? host_.toolOf(button) : -1, x, y);
    return false;
}

// Only the release of button 4 with a hot template is consumed. Its menu opens if the cursor
// stayed within 2 pixels of the press, and not after a drag.
bool CTemplateHelper::OnButtonUp(int button, int x, int y) {
    if (!Ready()) return false;
    if (host_.hideTip) host_.hideTip();
    CKorviaTemplate* hot = Hot();
    overLabel_ = false;
    labelTemplate_ = nullptr;
    Cursor(0);
    last_ = POINT{x, y};
    if (button != 4 || !hot) return false;
    if (!moved_ && host_.trackMenu) {
        // Set before the menu runs, so that the next mouse move is swallowed rather than taken for
        // a hover or drag.
        menuShown_ = true;
        // An id of 0 runs no command. The command may delete hot, so hot isn't used after this.
        if (const int id = host_.trackMenu(ContextMenu(*hot), x, y)) OnCommand(id);
    }
    Redraw();
    return true;
}

bool CTemplateHelper::OnMouseMove(int held, int x, int y) {
    if (!Ready()) return false;
    if (menuShown_) {
        menuShown_ = false;
        if (attachMode_) Cursor(kCursorAttach);
        return true;
    }
    int tool = -1;
    for (int b : {1, 2, 4, 32, 64})
        if (held & b) {
            tool = host_.toolOf ? host_.toolOf(b) : -1;
            break;
        }
    if (attachMode_) Cursor(kCursorAttach);
    if (!moved_ && std::hypot(x - press_.x, y - press_.y) > 2) moved_ = true;
    bool changed = false;
    if (tool != ids::kTemplateMove && tool != ids::kTemplateTurn) {
        // Hover is updated only with no button held; during a drag the hot template stays the same
        // even if the cursor runs ahead of it.
        if (held == 0)
            if (CKorviaTemplate* t = UpdateHover(x, y); t && host_.scheduleTip) host_.scheduleTip(TooltipLines(*t), x + 4, y + 23, 500);
    } else if (tool == ids::kTemplateTurn) {
        if (CKorviaTemplate* t = Hot()) {
            Cursor(kCursorTemplateTurn);
            const int dx = x - last_.x, dy = y - last_.y;
            // Reversing direction throws away the distance gathered so far, so each size step
            // takes a pull one way.
            if ((dy > 0 && sizeDrag_ < 0) || (dy < 0 && sizeDrag_ > 0)) sizeDrag_ = 0;
            if (std::abs(dx) <= std::abs(dy)) {
                sizeDrag_ += dy;
                // The size stays as it is while other templates would turn along with this one.
                if (!t->locked && (!t->attached || t->sizesSharePoints) && GroupOf(*t, t->pivot).size() == 1) {
                    // 31 pixels down give the next size and 31 up the previous one; then counting
                    // starts again at 0.
                    if (sizeDrag_ >= 31) t->NextSize(), sizeDrag_ = 0;
                    else if (sizeDrag_ < -30) t->PreviousSize(), sizeDrag_ = 0;
                }
            } else {
                // 5 pixels make one degree, so a dx of 12 turns by 2.4.
                const double a = dx / 5.0;
                const std::vector<CKorviaTemplate*> group = GroupOf(*t, t->pivot);
                // One locked member stops the whole group. A template with exactly one flip gets
                // -a, because Place mirrors after rotating and would otherwise turn it the other
                // way; two flips cancel out.
                if (!AnyLocked(group))
                    for (CKorviaTemplate* g : group) g->Rotate((g->flipHorizontal != 0) != (g->flipVertical != 0) ? -a : a);
                sizeDrag_ = 0;
            }
            Redraw();
            changed = true;
        }
    } else if (overLabel_ && labelTemplate_) {
        Cursor(kCursorTemplateLabel);
        const CDPoint d = ImagePoint(*labelTemplate_, x, y) - ImagePoint(*labelTemplate_, last_.x, last_.y);
        labelTemplate_->MoveLabelBy(d.x, d.y);
        Redraw();
        changed = true;
    } else if (CKorviaTemplate* t = Hot()) {
        Cursor(kCursorTemplateMove);
        // Both positions are converted and then subtracted, so the steps of a drag add up to the
        // difference between its two ends and rounding doesn't pile up.
        const CDPoint d = ImagePoint(*t, x, y) - ImagePoint(*t, last_.x, last_.y);
        // The full group moves, across the pivot too, so joints stay together; a turn leaves out
        // what is reached through the pivot.
        const std::vector<CKorviaTemplate*> group = GroupOf(*t, nullptr);
        if (!AnyLocked(group))
            for (CKorviaTemplate* g : group) g->MoveBy(d.x, d.y);
        Redraw();
        changed = true;
    }
    last_ = POINT{x, y};
    return changed;
}

std::vector<std::string> CTemplateHelper::TooltipLines(const CKorviaTemplate& t) const {
    std::string size = ViewerText(5160) + t.size;
    if (t.attached) {
        std::string names;
        for (const auto& p : t.modelPoints)
            if (!p->links.empty()) names += (names.empty() ? "" : ", ") + p->name;
        size += ", Attached: " + names;
    }
    std::vector<std::string> lines{t.manufacturer, t.location + " (" + t.view + ")", t.name, size};
    if (t.locked) lines.push_back("LOCKED");
    return lines;
}

std::vector<TemplateMenuEntry> CTemplateHelper::ContextMenu(CKorviaTemplate& t) const {
    const bool groupLocked = AnyLocked(GroupOf(t, t.pivot));
    const int attachedPoints = t.CountAttachedPoints();
    std::vector<TemplateMenuEntry> menu{
        {kMenuFlipHorizontal, "Flip Horizontally", false, !groupLocked},
        {kMenuFlipVertical, "Flip Vertically", false, !groupLocked},
        {},
        {kMenuLock, "Lock", t.locked != 0, true},
        {},
        {kMenuLabel, "Label", t.labelShown != 0, true},
        {},
        {kMenuAttach, "Attach", false, !groupLocked},
        {kMenuDetach, "Detach", false, t.attached && !t.locked},
        {},
        {kMenuDelete, "Delete", false, true},
        {},
    };
    const bool sizesOff = t.locked || (t.attached && !t.sizesSharePoints) || attachedPoints >= 2;
    // The id carries the index, and OnCommand gets it back by subtracting kMenuSizeFirst.
    for (std::size_t i = 0; i < t.sizes.size(); ++i)
        menu.push_back({kMenuSizeFirst + static_cast<int>(i), t.sizes[i].size, t.sizes[i].size == t.size, !sizesOff});
    if (t.attached) {
        auto detach = std::find_if(menu.rbegin(), menu.rend(), [](const auto& e) { return e.text == "Detach"; });
        if (detach != menu.rend()) {
            // base() of the reverse iterator is the place just after Detach, so the empty entry
            // and the point names land directly below it.
            auto at = menu.insert(detach.base(), TemplateMenuEntry{});
            ++at;
            for (std::size_t k = 0; k < t.modelPoints.size(); ++k) {
                const bool only = attachedPoints == 1 && !t.modelPoints[k]->links.empty();
                // An insert can reallocate the vector, so the loop goes on from the iterator it
                // returns.
                at = menu.insert(at, {kMenuPointFirst + static_cast<int>(k), t.modelPoints[k]->name, only,
                                      !t.locked && attachedPoints < 2});
                ++at;
            }
        }
    }
    return menu;
}

// Acts on whichever template is hot when the command arrives. The fixed entries return true even
// if nothing was done; size, point and unknown ids return false.
bool CTemplateHelper::OnCommand(int id) {
    CKorviaTemplate* hot = Hot();
    switch (id) {
    case kMenuFlipHorizontal:
    case kMenuFlipVertical:
        if (!hot) return true;
        for (CKorviaTemplate* g : GroupOf(*hot, hot->pivot)) id == kMenuFlipHorizontal ? g->ToggleFlipHorizontal() : g->ToggleFlipVertical();
        Redraw();
        return true;
    case kMenuLock:
        if (hot) hot->locked = !hot->locked, Redraw();
        return true;
    case kMenuLabel:
        if (hot) hot->labelShown = !hot->labelShown, Redraw();
        return true;
    case kMenuAttach:
        if (Templates().size() < 2) {
            if (host_.message)
                host_.message("Only one template has been applied to this image.  You need at least two templates in order to "
                              "attach them.");
            return true;
        }
        if (!hot) return true;
        attachSource_ = hot;
        attachMode_ = true;
        Cursor(kCursorAttach);
        return true;
    case kMenuDetach:
        if (hot) hot->Detach(hot);
        Redraw();
        return true;
    case kMenuDelete: {
        if (!hot) return true;
        auto* records = host_.templates ? host_.templates() : nullptr;
        if (!records) return true;
        if (hot->databaseIndex != -1)
            if (auto* deleted = host_.deleted ? host_.deleted() : nullptr)
                deleted->push_back({hot->sopInstanceUID, hot->seriesInstanceUID, hot->studyInstanceUID, hot->databaseIndex});
        // Links are plain pointers, so joints are undone before the record goes away. hot must not
        // be used after the erase.
        if (hot->attached) hot->Detach(hot);
        std::erase_if(*records, [&](const auto& r) { return r && ModelOf(*r) == hot; });
        Redraw();
        return true;
    }
    default: break;
    }
    if (hot && id >= kMenuSizeFirst && id < kMenuSizeFirst + static_cast<int>(hot->sizes.size())) {
        if (!hot->locked && (!hot->attached || hot->sizesSharePoints)) {
            hot->ChangeSize(id - kMenuSizeFirst);
            Redraw();
        }
        return false;
    }
    if (hot && id >= kMenuPointFirst && id < kMenuPointFirst + static_cast<int>(hot->modelPoints.size())) {
        Reattach(*hot, id - kMenuPointFirst);
        return false;
    }
    return false;
}

// The source is copied and the mode cleared before the checks, so every outcome, a miss included,
// ends attach mode and consumes the press.
bool CTemplateHelper::PickTarget(int x, int y) {
    moved_ = overLabel_ = false;
    labelTemplate_ = nullptr;
    CKorviaTemplate* source = attachSource_;
    CKorviaTemplate* target = UpdateHover(x, y);
    attachMode_ = false;
    attachSource_ = nullptr;
    Cursor(0);
    press_ = last_ = POINT{x, y};
    if (!target || !source) return true;
    // This group contains source itself, so the comparison with source has to come before the
    // group search to give its own message.
    const std::vector<CKorviaTemplate*> group = GroupOf(*source, nullptr);
    auto say = [&](const char* text) {
        if (host_.message) host_.message(text);
    };
    if (target->modelPoints.empty()) say("This template has no attachment points.  Please select another.");
    else if (target == source) say("A template cannot be attached to itself.  Please select another.");
    else if (std::find(group.begin(), group.end(), target) != group.end())
        say("A template cannot be attached to another in the same group.  Please select a different template.");
    else {
        std::string own, other;
        if (host_.chooseJoint && host_.chooseJoint(*source, *target, own, other) && !own.empty() && !other.empty() &&
            !source->Attach(target, own, other))
            say("Failed to attach templates.");
        Redraw();
    }
    return true;
}

// Moves the joints of the one linked point to point k. The conditions are checked before anything
// is undone, so a refusal leaves the joints as they were.
void CTemplateHelper::Reattach(CKorviaTemplate& t, int k) {
    if (!t.attached || t.locked || t.CountAttachedPoints() > 1 || k < 0 || k >= static_cast<int>(t.modelPoints.size()))
        return;
    const int s = t.FindAttachedPointFrom(0);
    if (s < 0) return;
    // Partners and their point names are noted before Detach undoes the links they are read from.
    // If A was joined to a partner's B and k names C, Attach then gets C and B. One point can hold
    // several partners, hence the list.
    std::vector<std::pair<CKorviaTemplate*, std::string>> joints;
    for (CTemplate* o : t.modelPoints[static_cast<std::size_t>(s)]->links)
        for (const auto& q : o->modelPoints)
            if (std::find(q->links.begin(), q->links.end(), &t) != q->links.end())
                joints.emplace_back(static_cast<CKorviaTemplate*>(o), q->name);
    t.Detach(&t);
    for (auto& [o, name] : joints) t.Attach(o, t.modelPoints[static_cast<std::size_t>(k)]->name, name);
    Redraw();
}

}  // namespace korvia::viewer::templates
