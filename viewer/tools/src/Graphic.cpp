/*
 * Gives interactive graphics their common behaviour: identity, transform, state flags, events,
 * copying and the context menu, along with the texts and number formats they show. A graphic takes
 * its transform from an image through Set or SetTransformFrom, and a stamp tells the cached screen
 * points when it has changed. The flag setters fire an event only on a real change. All graphics
 * share one menu, which is filled anew for the graphic that shows it.
 */
#include "korvia/viewer/tools/Graphic.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::tools {

namespace {

// Both counters are shared by all graphics and have no lock, so graphics need to be created and
// destroyed on one thread.
std::uint32_t nextGroupId = 0;
int liveGraphics = 0;

}  // namespace

ToolSettings& Tools() {
    static ToolSettings settings;
    return settings;
}

// Reads three sizes separated by commas. Empty text leaves sizes as it was; a piece below 1 or
// fewer than three pieces brings back the defaults, and pieces after the third are ignored.
// "10,20,30,40" gives 10, 20, 30, while "10,20" and "10,x,30" give 8, 15, 22.
void ParseHighlightWidthOverride(const std::string& text, std::array<std::uint16_t, 3>& sizes) {
    const std::array<std::uint16_t, 3> defaults{8, 15, 22};
    if (text.empty()) return;
    std::vector<int> values;
    std::size_t start = 0;
    // Equality is allowed so that a trailing comma yields an empty last piece, which reads as 0
    // and selects the defaults.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const int v = std::atoi(piece.c_str());
        if (v < 1) {
            sizes = defaults;
            return;
        }
        values.push_back(v);
        if (values.size() == 3 || comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() < 3) {
        sizes = defaults;
        return;
    }
    for (std::size_t i = 0; i < 3; ++i) sizes[i] = static_cast<std::uint16_t>(std::min(values[i], 0xFFFF));
}

const std::map<unsigned, const char*>& BuiltInToolTexts() {
    static const std::map<unsigned, const char*> builtIn = {
        {417, "移动"},
        {418, "全部移动"},
        {419, "复制"},
        {420, "复制全部图像"},
        {421, "删除"},
        {422, "删除全部"},
        {423, "关闭菜单"},
        {522, "%d°"},
        {5091, "(%d,%d) = %3.1f HU"},
        {59478, "面积: %3.1f 平方厘米"},
        {59479, "面积: %3.1f 像素"},
        {59480, "平均: %3.1f HU"},
        {59481, "标准差(Std.Dev.): %3.1f HU"},
        {59482, "平均: %3.1f"},
        {59483, "标准差(Std.Dev.): %3.1f"},
        {314, "图像已经校准.\n忽略并继续?"},
        {315, "图像纵横比例不是 1:1.  Korvia 不能校准这个项目."},
        {316, "一个线性测量工具必须创建并选择校准过."},
        {317, "只有一个线性测量工具可以选择校准过."},
        {318, "执行校准必须使用线性测量工具."},
        {319, "执行校准前必须移除所有模板."},
        {59409, "校准因数不能为负值."},
        {424, "已经准备复制这个工具/注释.  功能不能重复."},
        {425, "因为序列中没有其他图像可请求或没有足够的内存,没有顺利创建副本."},
        // The calibration dialog's title and label, which have no ids of their own elsewhere.
        {kTextCalibrationTitle, "校准测量"},
        {kTextCalibrationLength, "输入长度(cm)"},
    };
    return builtIn;
}

// ViewerText comes first and the built-in table fills in when it has nothing; an id unknown to
// both gives an empty string.
std::string ToolText(unsigned id) {
    std::string text = ViewerText(id);
    if (!text.empty()) return text;
    auto it = BuiltInToolTexts().find(id);
    return it == BuiltInToolTexts().end() ? std::string() : it->second;
}

// The result is cut to 511 characters.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Puts the values into the format in order: "(%d,%d) = %3.1f HU" with 12, 34 and 56.78 gives
// "(12,34) = 56.8 HU". For %d the value loses its fraction. A conversion with no value left, or of
// another kind such as %s, is copied as plain text and uses up no value.
std::string FormatText(const std::string& format, std::initializer_list<double> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        std::size_t end = i + 1;
        while (end < format.size() && std::string_view("0123456789.-+ ").find(format[end]) != std::string_view::npos) ++end;
        // A percent sign with no conversion letter after it is copied as it stands.
        if (end >= format.size()) {
            out += format.substr(i);
            break;
        }
        const char kind = format[end];
        if (kind == '%') {
            out += '%';
        } else if ((kind == 'd' || kind == 'f') && next != values.end()) {
            // Only number conversions are honoured: a table text can never read past its values.
            const std::string spec = format.substr(i, end - i) + (kind == 'd' ? "lld" : "f");
            char buffer[64];
            if (kind == 'd') std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(*next++));
            else std::snprintf(buffer, sizeof buffer, spec.c_str(), *next++);
            out += buffer;
        } else {
            out += format.substr(i, end - i + 1);
        }
        // Continues at the conversion letter, which the loop's own increment then steps over.
        i = end;
    }
    return out;
}

// Entries with empty text, such as the second one StartMenu adds, are passed over.
const MenuEntry* GraphicMenu::Find(int command) const {
    for (const MenuEntry& e : entries)
        if (e.command == command && !e.text.empty()) return &e;
    return nullptr;
}

GraphicMenu& SharedGraphicMenu() {
    static GraphicMenu menu;
    return menu;
}

InteractiveGraphic::InteractiveGraphic(InteractiveGraphic* parentGraphic) : groupId(nextGroupId++), parent(parentGraphic) {
    ++liveGraphics;
}

// With keepIdentity the copy shares the group id and the link state; without it, it gets a new id
// and starts unlinked. Listeners, highlight and selection are not taken over. The parent pointer
// is copied, but nothing here adds the copy to that parent's children.
InteractiveGraphic::InteractiveGraphic(const InteractiveGraphic& other, bool keepIdentity)
    : CTransform(other),
      groupId(keepIdentity ? other.groupId : nextGroupId++),
      parent(other.parent),
      canSelect(other.canSelect),
      canHighlight(other.canHighlight),
      canLink(other.canLink),
      linked(keepIdentity && other.linked),
      hidden(other.IsHidden()),
      copyable(other.copyable),
      image_(other.image_),
      bounds_(other.bounds_) {
    ++liveGraphics;
}

InteractiveGraphic::~InteractiveGraphic() {
    // Group ids start again from 0 once the last graphic is gone.
    if (--liveGraphics == 0) nextGroupId = 0;
    parent = nullptr;
}

int InteractiveGraphic::LiveCount() { return liveGraphics; }

void InteractiveGraphic::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                             int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                             const ImageGeometry* geometry, int zoomMode) {
    CTransform::Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY, flipX,
                    flipY, rotation, geometry, zoomMode);
    bounds_ = {srcLeft, srcTop, srcRight, srcBottom};
    // Stays null when the geometry is not a CImage, so code that uses image_ has to test it.
    image_ = const_cast<CImage*>(dynamic_cast<const CImage*>(geometry));
    // Forgetting the taken transform makes the next SetTransformFrom copy the image's transform
    // again, even if it equals the one taken before.
    taken_.reset();
    ++transformStamp_;
}

void InteractiveGraphic::SetTransformFrom(CImage& image) {
    // Compared with the image's transform as last taken: the own copy's scales move as it is used.
    const CTransform& source = image;
    if (!taken_ || !(*taken_ == source)) {
        CTransform::operator=(source);
        taken_ = source;
        ++transformStamp_;
    }
    // Image and bounds are refreshed even when the transform is unchanged. The image is not owned
    // and must live as long as the graphic uses it.
    image_ = &image;
    bounds_ = {0, 0, image.columns, image.rows};
}

// Remembers the last pair of points and their screen positions. The stamp is part of the key, so
// code that changes the transform must also raise transformStamp_, or old positions come back.
void InteractiveGraphic::ScreenPoints(POINT a, POINT b, POINT* screenA, POINT* screenB) const {
    if (kept_.stamp != transformStamp_ || !(kept_.a == a) || !(kept_.b == b)) {
        kept_ = {transformStamp_, a, b, ImageToScreen(a.x, a.y), ImageToScreen(b.x, b.y)};
    }
    *screenA = kept_.screenA;
    *screenB = kept_.screenB;
}

void InteractiveGraphic::SetHighlighted(bool on, bool notify) {
    // A hidden graphic cannot be highlighted; the flag is dropped here without an event.
    if (!canHighlight || IsHidden()) {
        highlighted = false;
        return;
    }
    if (highlighted == on) return;
    highlighted = on;
    if (notify) FireHighlightChanged();
}

void InteractiveGraphic::SetSelected(bool on, bool notify) {
    if (!canSelect) {
        selected = false;
        return;
    }
    if (selected == on) return;
    selected = on;
    if (notify) FireSelectionChanged();
}

bool InteractiveGraphic::SetVisible(bool visible) {
    hidden = !visible;
    // Returns the new hidden flag, so SetVisible(true) gives false.
    return hidden;
}

// Links this graphic and takes over the geometry of another of the same kind. The link event fires
// before the geometry is copied, so its listeners still see the old shape. Passing the graphic
// itself only sets the link.
bool InteractiveGraphic::SyncFrom(InteractiveGraphic* other, bool notify) {
    if (!other || other->GetKind() != GetKind() || !canLink) return false;
    SetLinked(true, notify);
    if (other != this) CopyGeometry(other);
    return true;
}

void InteractiveGraphic::SetLinked(bool on, bool notify) {
    if (!canLink) {
        linked = false;
        return;
    }
    if (linked == on) return;
    linked = on;
    if (notify) FireLinkChanged();
}

void InteractiveGraphic::AddListener(int event, const GraphicCommandRef& command) {
    if (event >= 0 && event < 8) listeners_[static_cast<std::size_t>(event)].Add(command);
}

void InteractiveGraphic::RemoveListener(int event, const GraphicCommand* command) {
    if (event >= 0 && event < 8) listeners_[static_cast<std::size_t>(event)].Remove(command);
}

// The index is used unchecked, so event must be 0 to 7, the range that AddListener accepts.
void InteractiveGraphic::Fire(int event) { listeners_[static_cast<std::size_t>(event)].Fire(this); }

bool InteractiveGraphic::IsNotGreater(InteractiveGraphic* other) {
    // A null other counts as NaN, and a NaN on either side gives false.
    const double a = GetValue(), b = other ? other->GetValue() : std::nan("");
    if (std::isnan(a) || std::isnan(b)) return false;
    return a <= b;
}

// force overrides the copyable flag but not the list of kinds. Callers must expect null for
// another kind, for a graphic that may not be copied and when memory runs out.
std::unique_ptr<InteractiveGraphic> InteractiveGraphic::CreateCopy(bool keepIdentity, bool force) const {
    if (!force && !copyable) return nullptr;
    switch (GetKind()) {
    case kKindText:
    case kKindArrow:
    case kKindEllipse:
    case kKindLine:
        try {
            return MakeCopy(keepIdentity);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    default:
        return nullptr;
    }
}

// A largest dimension of 1280 picks the first size, 1920 the second and 2560 the third.
std::uint16_t InteractiveGraphic::GetHandleSize() {
    const ToolSettings& s = Tools();
    if (s.largestDisplayDimension < 1281) return s.handleSizes[0];
    if (s.largestDisplayDimension < 2001) return s.handleSizes[1];
    return s.handleSizes[2];
}

namespace {

struct MenuStates {
    MenuEntry move{kMenuMove}, moveAll{kMenuMoveAll}, copy{kMenuCopy}, copyAll{kMenuCopyAll}, remove{kMenuDelete},
        removeAll{kMenuDeleteAll};
};

// Destroys the old content; false when the menu is not this graphic's.
bool StartMenu(const InteractiveGraphic* g, MenuStates& s) {
    GraphicMenu& menu = SharedGraphicMenu();
    menu.entries.clear();
    if (menu.graphic != g) return false;
    // The title is looked up once and kept for the whole run, while the item texts are looked up
    // for each menu.
    static const std::string title = ToolText(kMenuTitle);
    menu.entries.push_back({0, title, true, false});
    menu.entries.push_back({0, "", true, false});
    MenuEntry* all[] = {&s.move, &s.moveAll, &s.copy, &s.copyAll, &s.remove, &s.removeAll};
    for (MenuEntry* e : all) e->text = ToolText(static_cast<unsigned>(e->command));
    // With one image there is nowhere to copy or move to beyond it, so only the single actions
    // remain and the move entry is shown ticked. With several images but fewer than two copies,
    // copyAll is left as it is. From two copies on, the tick shows whether the graphic is linked.
    if (menu.imageCount < 2) {
        s.copyAll.enabled = s.removeAll.enabled = false;
        s.move.enabled = false, s.move.checked = true;
        s.moveAll.enabled = false;
    } else if (menu.copyCount < 2) {
        s.removeAll.enabled = false;
        s.move.enabled = false, s.move.checked = true;
        s.moveAll.enabled = false;
    } else if (g->linked) {
        s.moveAll.checked = true;
    } else {
        s.move.checked = true;
    }
    return true;
}

}  // namespace

bool InteractiveGraphic::BuildCommonMenu() {
    MenuStates s;
    if (!StartMenu(this, s)) return false;
    for (const MenuEntry* e : {&s.move, &s.moveAll, &s.copy, &s.copyAll, &s.remove, &s.removeAll})
        SharedGraphicMenu().entries.push_back(*e);
    return true;
}

bool InteractiveGraphic::BuildConditionalMenu() {
    MenuStates s;
    if (!StartMenu(this, s)) return false;
    auto& entries = SharedGraphicMenu().entries;
    if (canLink) entries.insert(entries.end(), {s.move, s.moveAll, s.removeAll});
    if (copyable) entries.insert(entries.end(), {s.copy, s.copyAll});
    entries.push_back(s.remove);
    return true;
}

int InteractiveGraphic::ShowMenu(int x, int y, unsigned imageCount, unsigned copyCount) {
    GraphicMenu& menu = SharedGraphicMenu();
    // Set comes before PrepareMenu because StartMenu refuses to fill a menu that belongs to
    // another graphic. The result is 0 when no menu was built or no track function is set.
    menu.Set(this, imageCount, copyCount);
    if (!PrepareMenu()) return 0;
    return menu.track ? menu.track(menu.entries, x, y) : 0;
}

// The right and bottom edges are included, so an image of 512 columns allows x = 512. The inner
// max keeps the upper limit from falling below the lower one, which std::clamp does not allow.
POINT InteractiveGraphic::ClampToImage(POINT p) const {
    return {std::clamp(p.x, bounds_.left, std::max(bounds_.left, bounds_.right)),
            std::clamp(p.y, bounds_.top, std::max(bounds_.top, bounds_.bottom))};
}

bool InteractiveGraphic::InImage(POINT p) const {
    return p.x >= bounds_.left && p.x <= bounds_.right && p.y >= bounds_.top && p.y <= bounds_.bottom;
}

// Finds how far to shift a shape inside the tile, on each axis towards the side with more room.
// With 10 free on the left, 70 on the right and a distance of 20, the result is 20 to the right. A
// shape 5 beyond the left edge gets 5 more, so 25, capped by the room on the other side. If it
// sticks out on both sides it stays put on that axis.
SIZE InteractiveGraphic::NudgeOffset(POINT p1, POINT p2, const RECT& tile, int distance, bool diagonal) {
    const int left = std::min(p1.x, p2.x) - tile.left, right = tile.right - std::max(p1.x, p2.x);
    const int top = std::min(p1.y, p2.y) - tile.top, bottom = tile.bottom - std::max(p1.y, p2.y);
    auto direction = [](int before, int after) {
        if (before < 0) return after >= 0 ? 1 : 0;
        if (after < 0) return -1;
        return before < after ? 1 : -1;
    };
    int h = direction(left, right), v = direction(top, bottom);
    const double dx0 = p2.x - p1.x, dy0 = p2.y - p1.y, length = std::hypot(dx0, dy0);
    if (diagonal && left >= distance && right >= distance && top >= distance && bottom >= distance && length >= 5) {
        double a = std::acos(std::clamp(-dy0 / length, -1.0, 1.0)) * 57.295780490442965;
        // Angles run from 0 straight up through 90 at the right to 180 straight down. For a line
        // leaning left, 30 to 60 is mapped onto 300 to 330 and 120 to 150 onto 210 to 240, the
        // bands tested below.
        if (p2.x < p1.x) a = a > 90 ? a + 90 : a < 90 ? a + 270 : a;
        // A shift along a slanted line would leave it lying mostly on its old place. In each band,
        // the two directions that run along the line are turned to one across it.
        if (a >= 30 && a <= 60) {
            if (h == -1 && v == 1) v = -1;
            else if (h == 1 && v == -1) v = 1;
        } else if (a >= 120 && a <= 150) {
            if (h == 1 && v == 1) h = -1;
            else if (h == -1 && v == -1) v = 1;
        } else if (a >= 210 && a <= 240) {
            if (h == -1 && v == 1) h = 1;
            else if (h == 1 && v == -1) v = 1;
        } else if (a >= 300 && a <= 330) {
            if (h == 1 && v == 1) h = -1;
            else if (h == -1 && v == -1) v = 1;
        }
    }
    auto offset = [distance](int dir, int before, int after) {
        if (dir < 0) return -std::min(before, distance + std::max(0, -after));
        if (dir > 0) return std::min(after, distance + std::max(0, -before));
        return 0;
    };
    return {offset(h, left, right), offset(v, top, bottom)};
}

}  // namespace korvia::viewer::tools
