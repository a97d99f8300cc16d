// The layout model's look-ups, copies and item texts.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <typeinfo>

#include "korvia/studyservices/PatientNameParser.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/overlay/OverlayModel.h"

namespace korvia::viewer {

// Falls back to "DejaVu Sans" when the OverlayFontFace setting is empty, so callers always get a
// non-empty name. New mandatory rows take their face from here, and the font cache uses it in
// place of a face the device lacks.
std::string ApplicationFontName() {
    const std::string& face = App().OverlayFontFace;
    return face.empty() ? std::string("DejaVu Sans") : face;
}

// Works on its own copy, so the caller's string keeps its case.
std::string ToUpper(std::string text) {
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // bytes above 127 give where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

namespace {
// Cuts the given blanks from both ends only; text made up entirely of blanks comes back empty.
// Name formatting passes its own set to strip commas as well.
std::string Trim(const std::string& s, const char* blanks = " \t\r\n") {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}
// Splits at spaces only, so tabs stay inside a token. Runs of spaces produce no empty tokens: "MM
// DD" gives "MM" and "DD".
std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> out;
    std::string token;
    for (char c : s) {
        if (c == ' ') {
            if (!token.empty()) out.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) out.push_back(token);
    return out;
}
const char* const kMonths[] = {"January", "February", "March",     "April",   "MAY",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// A null table is treated like a table without the name, so callers can chain look-ups without
// testing each table. The result is still owned by the table.
const CDisplayItem* Lookup(const DisplayItemTable* table, const std::string& name) {
    if (!table) return nullptr;
    auto it = table->find(name);
    return it == table->end() ? nullptr : it->second.get();
}
}  // namespace

// Rewrites value only once a non-empty result is complete. False means there was nothing to format
// with: another vr, an unreadable date, or an empty result. Tokens are matched by exact case, and
// a token that matches none is copied as literal text. With the date 7 March 2021, the format "DD
// Mmm YYYY" gives "07 Mar 2021".
bool FormatOverlayValue(std::string& value, const std::string& vr, const std::string& format) {
    if (vr == "DA") {
        int year = 0, month = 0, day = 0;
        if (!ParseDicomDate(value, year, month, day)) return false;
        // A month the date reader let through but no table names shows as its number.
        const bool named = month >= 1 && month <= 12;
        char two[16];
        std::string result;
        for (std::string token : Tokens(format.empty() ? std::string("Mmm DD YYYY") : format)) {
            if (token == "MM") {
                std::snprintf(two, sizeof two, "%.2d", month);
                token = two;
            } else if (token == "Mmm") {
                token = named ? kShortMonths[month - 1] : std::to_string(month);
            } else if (token == "Month") {
                token = named ? kMonths[month - 1] : std::to_string(month);
            } else if (token == "DD") {
                std::snprintf(two, sizeof two, "%.2d", day);
                token = two;
            } else if (token == "YY") {
                const std::string y = std::to_string(year);
                // Keeps the last two digits, so 1905 becomes "05"; a year of one or two digits
                // stays whole.
                token = y.size() > 2 ? y.substr(y.size() - 2) : y;
            } else if (token == "YYYY") {
                token = std::to_string(year);
            }
            if (!token.empty()) result += token + " ";
        }
        result = Trim(result);
        // A format holding only spaces yields no tokens and ends here, leaving value as it was.
        if (result.empty()) return false;
        value = result;
        return true;
    }
    if (vr == "PN") {
        // For this language the name is reported as formatted but stays exactly as it came in; the
        // format is not consulted.
        if (App().ViewerLanguageID == 1041) return true;
        studyservices::CPatientNameParser parser;
        parser.Parse(value, 1);
        std::string result;
        // The token "C" stands for a comma, so the default order gives prefix, last name, comma,
        // first name, middle name, suffix.
        for (std::string token : Tokens(format.empty() ? std::string("P L C F M S") : format)) {
            if (token == "S" || token == "Suff") token = parser.GetNameSuffix();
            else if (token == "P" || token == "Pref") token = parser.GetNamePrefix();
            else if (token == "F") token = parser.GetFirstName();
            else if (token == "L") token = parser.GetLastName();
            else if (token == "M") token = parser.GetMiddleName();
            else if (token == "C") token = ",";
            // A name part that is not present drops out together with its space, so no double gaps
            // appear.
            if (token.empty()) continue;
            // A comma joins the preceding word directly while other tokens get a space in front:
            // "L", "C", "F" give " Doe, Jane" before trimming.
            result += token == "," ? token : " " + token;
        }
        // Commas are trimmed too, so a missing last name does not leave ", Jane" but "Jane".
        result = Trim(result, ", ");
        if (result.empty()) return false;
        value = result;
        return true;
    }
    return false;
}

// The four tables are tried in a fixed order and the first one that knows the name decides. For
// three of them the definition's tag field is itself the text to show; for user-defined items it
// is a hexadecimal tag whose value is read from the image header. A name found in no table still
// yields prefix and postfix.
std::string COverlayItem::GetText(const OverlaySources& sources) const {
    if (!sources.Complete()) return {};
    std::string value;
    std::uint32_t tag = 0;
    if (const CDisplayItem* d = Lookup(sources.mandatoryItems, item)) {
        // Taken untrimmed, unlike the other tables, so blanks in a mandatory text are kept.
        value = d->tag;
    } else if (const CDisplayItem* k = Lookup(sources.korviaDefinedItems, item)) {
        value = Trim(k->tag);
    } else if (const CDisplayItem* u = Lookup(sources.userDefinedItems, item)) {
        // Only this branch sets tag; it stays 0 for the other tables, so the tag test at the end
        // can only affect user-defined items.
        tag = static_cast<std::uint32_t>(HexTextToTag(u->tag));
        auto it = sources.header->find(tag);
        if (it != sources.header->end()) value = Trim(it->second);
        // For this tag the whole item vanishes, prefix and postfix included, when the value is
        // missing, negative or exactly 1. Text that is not a number reads as 0 through atof and is
        // therefore still shown.
        if (tag == 0x00181114u && (value.empty() || std::atof(value.c_str()) < 0 || std::atof(value.c_str()) == 1.0))
            return {};
        // The result is ignored on purpose of display: a value that cannot be formatted is shown
        // as the trimmed header text.
        if (!u->vr.empty()) FormatOverlayValue(value, u->vr, format);
    } else if (const CDisplayItem* c = Lookup(sources.conditionalMandatoryItems, item)) {
        value = Trim(c->tag);
    }
    // With these two tags an empty value also suppresses prefix and postfix; other items keep
    // showing them around an empty value.
    if (value.empty() && (tag == 0x00280A02u || tag == 0x00280A04u)) return {};
    return prefix + value + postfix;
}

// Two conditions must both hold. The level matches when the row is ALWAYS, equals the requested
// level, or is MINIMAL at overlay level 1. The output matches when displayOn is BOTH or equals
// outputKind, and outputKind 0 accepts rows of any displayOn.
bool COverlayRow::IsShown(int overlayLevel, int outputKind) const {
    const bool levelShown = level == ALWAYS || level == overlayLevel || (level == MINIMAL && overlayLevel == 1);
    return levelShown && (displayOn == BOTH || outputKind == 0 || displayOn == outputKind);
}

// Items are joined without a separator, so gaps between them come from their own prefix and
// postfix. A row with no items gives one space, while a row whose items all turn out empty gives
// an empty string; callers can tell the two apart.
std::string COverlayRow::GetText(const OverlaySources& sources) const {
    if (!sources.Complete()) return {};
    if (items.empty()) return " ";
    std::string text;
    for (const auto& i : items)
        if (i) text += i->GetText(sources);
    return text;
}

// Checks the same four tables that item texts are resolved from, so a name rejected here would
// have no value to show.
bool COverlayDefinition::IsDefined(const std::string& item) const {
    return mandatoryItems.count(item) || korviaDefinedItems.count(item) || userDefinedItems.count(item) ||
           conditionalMandatoryItems.count(item);
}

// An exact match wins over "DEFAULT" wherever the two stand in the list, because the fallback is
// only returned after the whole list was searched. Null means neither exists. The search also
// writes upper-case names back into the entries it passes, which is why the method is not const.
CModalityOverlay* COverlayDefinition::FindModalityOverlay(const std::string& modality) {
    const std::string wanted = ToUpper(modality);
    CModalityOverlay* fallback = nullptr;
    for (auto& m : modalities) {
        m->modality = ToUpper(m->modality);
        if (m->modality == wanted) return m.get();
        if (m->modality == "DEFAULT") fallback = m.get();
    }
    return fallback;
}

// Unlike the look-up, this never falls back to "DEFAULT": removing a modality without its own
// layout changes nothing. Only the first match is erased.
void COverlayDefinition::RemoveModalityOverlay(const std::string& modality) {
    const std::string wanted = ToUpper(modality);
    auto it = std::find_if(modalities.begin(), modalities.end(),
                           [&](const auto& m) { return ToUpper(m->modality) == wanted; });
    if (it != modalities.end()) modalities.erase(it);
}

// The layouts are left alone. Their items refer to definitions by name rather than by pointer, so
// nothing dangles while the tables are empty.
void COverlayDefinition::ClearDisplayItems() {
    mandatoryItems.clear();
    korviaDefinedItems.clear();
    userDefinedItems.clear();
    conditionalMandatoryItems.clear();
}

// A modality without its own layout is answered from the "DEFAULT" layout, since the look-up falls
// back to it.
bool COverlayDefinition::HasMinimalRows(const std::string& modality) {
    const CModalityOverlay* layout = FindModalityOverlay(modality);
    if (!layout) return false;
    for (const auto& q : layout->quadrants)
        for (const auto& r : q->rows)
            if (r && r->level == MINIMAL) return true;
    return false;
}

// Deep copy into another definition: quadrants, rows and items are all newly created and their
// owner pointers lead to the new parents, so editing the copy leaves the source untouched. Null
// entries are skipped. The drawing marks drawn and afterOverflow are not carried over; new rows
// start with their defaults.
CModalityOverlay::CModalityOverlay(COverlayDefinition* newOwner, const CModalityOverlay& source)
    : modality(source.modality), owner(newOwner) {
    for (const auto& q : source.quadrants) {
        if (!q) continue;
        auto quadrant = std::make_unique<CQuadrantOverlay>();
        quadrant->location = q->location;
        quadrant->font = q->font;
        quadrant->fontscale = q->fontscale;
        quadrant->owner = this;
        for (const auto& r : q->rows) {
            if (!r) continue;
            auto row = std::make_unique<COverlayRow>();
            row->crop = r->crop;
            row->displayOn = r->displayOn;
            row->level = r->level;
            row->font = r->font;
            row->fontscale = r->fontscale;
            row->owner = quadrant.get();
            for (const auto& i : r->items) {
                if (!i) continue;
                auto copy = std::make_unique<COverlayItem>(*i);
                // Copying the item also copied its pointer to the source row. It must be
                // redirected, because RemoveItem finds the list to erase from through owner.
                copy->owner = row.get();
                row->items.push_back(std::move(copy));
            }
            // Moving the unique_ptr does not move the row itself, so the owner pointers already
            // stored in its items stay valid.
            quadrant->rows.push_back(std::move(row));
        }
        quadrants.push_back(std::move(quadrant));
    }
}

CQuadrantOverlay* CModalityOverlay::FindQuadrant(int location) const {
    for (const auto& q : quadrants)
        if (q && q->location == location) return q.get();
    return nullptr;
}

// Searches in quadrant, row, item order and returns the first hit; further items of the same name
// are not reported.
COverlayItem* CModalityOverlay::FindItem(const std::string& name) const {
    for (const auto& q : quadrants)
        for (const auto& r : q->rows)
            for (const auto& i : r->items)
                if (i && i->item == name) return i.get();
    return nullptr;
}

// The list is reached through the item's owner, not by searching this layout, so owner must be
// right. Success destroys the item and the caller's pointer must not be used again. The row stays
// even if it is now empty.
bool CModalityOverlay::RemoveItem(COverlayItem* item) {
    if (!item || !item->owner) return false;
    auto& list = item->owner->items;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Deletes each occurrence, unlike RemoveItem, and so invalidates pointers to them. Rows emptied
// this way remain and then show as a single space.
bool CModalityOverlay::RemoveItemEverywhere(const std::string& name) {
    bool removed = false;
    for (auto& q : quadrants)
        for (auto& r : q->rows) {
            const auto before = r->items.size();
            std::erase_if(r->items, [&](const auto& i) { return i && i->item == name; });
            removed |= r->items.size() != before;
        }
    return removed;
}

namespace {
// A row of 1 or more counts shown rows from the quadrant's outer edge; -1 asks for a row of its
// own or, after an overflow, the last shown one. In flags, 8 inserts new rows ahead of ones added
// earlier and 2 appends the item at the end of its row, so 10 means both.
struct Placement {
    const char* name;
    int location, row, flags;
};
constexpr Placement kPlacements[] = {
    {"M_CompressionInfo", TOPLEFT, -1, 0},     {"M_MammoLossyWarning", BOTTOMRIGHT, 3, 10},
    {"M_NonPrimaryStudy", TOPRIGHT, -1, 2},    {"M_NotToScale", BOTTOMRIGHT, 2, 10},
    {"M_SizesAreApproximate", BOTTOMRIGHT, 1, 10},
};

// The row knows its owner but is not yet in the owner's list; the caller has to add it. ALWAYS
// makes it pass the level test at every overlay level.
std::unique_ptr<COverlayRow> NewMandatoryRow(CQuadrantOverlay* owner) {
    auto row = std::make_unique<COverlayRow>();
    row->level = ALWAYS;
    row->font = ApplicationFontName();
    row->owner = owner;
    return row;
}
}  // namespace

// Names missing from the placement table go to the front of the first shown row at the top left. A
// missing quadrant or row is created. There is no test for an item already present, so a second
// call adds a second item.
void CModalityOverlay::AddMandatoryItem(const std::string& name) {
    if (name.empty()) return;
    Placement place{nullptr, TOPLEFT, 1, 0};
    for (const Placement& p : kPlacements)
        if (name == p.name) place = p;
    const bool insert = place.flags & 8, append = place.flags & 2;
    CQuadrantOverlay* quadrant = FindQuadrant(place.location);
    if (!quadrant) {
        auto q = std::make_unique<CQuadrantOverlay>();
        q->location = place.location;
        q->owner = this;
        quadrant = q.get();
        quadrants.push_back(std::move(q));
    }
    auto& rows = quadrant->rows;
    COverlayRow* target = nullptr;
    if (place.row >= 1) {
        // Taken before the loop because rows grows inside it. In an empty quadrant it stays 0, so
        // row 2 is inserted before row 1 and row 3 before both. The list is then 3, 2, 1, which
        // reads 1, 2, 3 from a bottom edge.
        const std::size_t count = rows.size();
        for (int r = 1; r <= place.row; ++r) {
            target = quadrant->GetShownRow(r);
            if (!target) {
                auto row = NewMandatoryRow(quadrant);
                // The raw pointer is taken before the move and stays valid, since only ownership
                // passes to the list.
                target = row.get();
                if (insert) rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(count, rows.size())), std::move(row));
                else rows.push_back(std::move(row));
            }
        }
    } else {
        int lastIndex = 0, overflowIndex = 0;
        COverlayRow* lastShown = quadrant->GetLastShownRow(lastIndex);
        COverlayRow* overflow = quadrant->GetFirstOverflowRow(overflowIndex);
        // If a row is marked as past the overflow, the item joins the last drawn row instead of
        // adding one more row.
        if (lastShown && overflow) {
            target = lastShown;
        } else {
            auto row = NewMandatoryRow(quadrant);
            target = row.get();
            if (insert) rows.insert(rows.begin(), std::move(row));
            else rows.push_back(std::move(row));
        }
    }
    auto item = std::make_unique<COverlayItem>();
    item->item = name;
    item->owner = target;
    // The two-space gap goes on the side facing the row's existing items: in front when appended,
    // behind when placed first.
    if (append) {
        item->prefix = "  ";
        target->items.push_back(std::move(item));
    } else {
        item->postfix = "  ";
        target->items.insert(target->items.begin(), std::move(item));
    }
}

// Gives top and bottom quadrants one common order: element 0 is the row nearest the image edge, so
// bottom quadrants are reversed. The pointers do not own the rows.
std::vector<COverlayRow*> CQuadrantOverlay::FromOuterEdge() const {
    std::vector<COverlayRow*> out;
    for (const auto& r : rows)
        if (r) out.push_back(r.get());
    if (BottomAnchored()) std::reverse(out.begin(), out.end());
    return out;
}

// n counts from 1, and smaller values are treated as 1. Rows that were not drawn are passed over:
// with drawn, not drawn, drawn from the edge, n = 2 returns the third row.
COverlayRow* CQuadrantOverlay::GetShownRow(int n) {
    if (n < 1) n = 1;
    if (static_cast<std::size_t>(n) > rows.size()) return nullptr;
    int seen = 0;
    for (COverlayRow* r : FromOuterEdge())
        if (r->drawn && ++seen == n) return r;
    return nullptr;
}

// index is the position counted from the outer edge, undrawn rows included, and not the position
// in rows. It is left unchanged when null is returned.
COverlayRow* CQuadrantOverlay::GetLastShownRow(int& index) {
    COverlayRow* found = nullptr;
    int i = 0;
    for (COverlayRow* r : FromOuterEdge()) {
        if (r->drawn) {
            found = r;
            index = i;
        }
        ++i;
    }
    return found;
}

// Uses the same edge-based index as GetLastShownRow, and likewise leaves it alone when no row is
// marked.
COverlayRow* CQuadrantOverlay::GetFirstOverflowRow(int& index) {
    int i = 0;
    for (COverlayRow* r : FromOuterEdge()) {
        if (r->afterOverflow) {
            index = i;
            return r;
        }
        ++i;
    }
    return nullptr;
}

// The answer is kept per device context class, not per context object, so a family is looked up
// once for each class. The fallback face is remembered the same way as a face that was found.
const std::string& OverlayFontCache::Face(CDC& dc, const std::string& face) {
    const std::string key = std::string(typeid(dc).name()) + '\n' + face;
    auto it = faces_.find(key);
    if (it == faces_.end()) {
        std::string chosen = !face.empty() && dc.HasFontFamily(face) ? face : ApplicationFontName();
        it = faces_.emplace(key, chosen).first;
    }
    return it->second;
}

// Uses a fixed sample text, so the height depends on the font alone and repeated calls are served
// from the extent table.
int OverlayFontCache::LineHeight(CDC& dc, const FontSpec& font) {
    RECT r{0, 0, 0, 0};
    return Measure(dc, font, "DummyString", r);
}

// The line breaks keep the parts apart: without the last one, size 12 with text "3" and size 123
// with no text would share a key.
std::string OverlayFontCache::Key(CDC& dc, const FontSpec& font) const {
    return std::string(typeid(dc).name()) + '\n' + font.face + '\n' + std::to_string(font.tenthsOfPoint) + '\n';
}

// Forgets any earlier selection without restoring it. Call End for the previous context first, or
// that context keeps the overlay font.
void OverlayFontCache::Begin(CDC& dc) {
    dc_ = &dc;
    selected_ = false;
}

void OverlayFontCache::Select(CDC& dc, const FontSpec& font) {
    if (dc_ != &dc) Begin(dc);
    if (selected_ && current_.tenthsOfPoint == font.tenthsOfPoint && current_.face == font.face &&
        current_.forScreen == font.forScreen)
        return;
    const FontSpec previous = dc.SelectFont(font);
    // Only the first selection since Begin returns the context's own font; later ones return
    // overlay fonts and must not overwrite it, or End would restore the wrong one.
    if (!selected_) original_ = previous;
    selected_ = true;
    current_ = font;
}

// Restores the font only on the context it was taken from, but resets the state in either case.
void OverlayFontCache::End(CDC& dc) {
    if (dc_ == &dc && selected_) dc.SelectFont(original_);
    selected_ = false;
    dc_ = nullptr;
}

// Reads the left and top of extent and sets its right and bottom. The font is selected only when
// the size is not yet in the table, so a caller that goes on to draw must call Select itself.
int OverlayFontCache::Measure(CDC& dc, const FontSpec& font, const std::string& text, RECT& extent) {
    const std::string key = Key(dc, font) + text;
    auto it = extents_.find(key);
    if (it == extents_.end()) {
        // Values change from image to image: keep the table from growing without bound.
        if (extents_.size() > 8192) extents_.clear();
        Select(dc, font);
        RECT r{0, 0, 0, 0};
        // DT_CALCRECT computes the rectangle without drawing, and DT_NOPREFIX keeps "&" as an
        // ordinary character in the width.
        dc.DrawText(text, r, DT_CALCRECT | DT_NOPREFIX);
        it = extents_.emplace(key, SIZE{r.Width(), r.Height()}).first;
    }
    extent.right = extent.left + it->second.cx;
    extent.bottom = extent.top + it->second.cy;
    return it->second.cy;
}

}  // namespace korvia::viewer
