// The report list's column sort.
#include "korvia/viewer/ui/ListSort.h"

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <strings.h>

namespace korvia::viewer::ui {

namespace {
// Date and time in the forms the lists show; false when none fits.
bool ParseDateTime(const std::string& text, std::time_t& out) {
    // The first form that consumes the whole text wins. "2024-03-05 14:30" fails the first form
    // for want of seconds and fits the second; the date-only form would leave the time unread,
    // which the eof check rejects.
    static const char* const forms[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%m/%d/%Y %H:%M:%S",
                                        "%m/%d/%Y %H:%M", "%m/%d/%Y", "%d.%m.%Y %H:%M:%S", "%d.%m.%Y", "%Y%m%d"};
    for (const char* form : forms) {
        std::tm tm{};
        std::istringstream in(text);
        in >> std::get_time(&tm, form);
        if (in.fail()) continue;
        in >> std::ws;
        if (!in.eof()) continue;
        // -1 lets mktime work out daylight saving for that date; the text is taken as local time.
        tm.tm_isdst = -1;
        out = std::mktime(&tm);
        return true;
    }
    return false;
}
}  // namespace

int CompareListTexts(const std::string& a, const std::string& b, int signedType) {
    // The sign carries the direction and the magnitude the kind of comparison, so d turns the
    // result round for a descending sort.
    const int d = signedType < 0 ? -1 : 1;
    switch (signedType * d) {
    case SortLong: {
        const long x = std::atol(a.c_str()), y = std::atol(b.c_str());
        return x == y ? 0 : (x < y ? -d : d);
    }
    case SortText: {
        const int c = ::strcasecmp(a.c_str(), b.c_str());
        return (c < 0 ? -1 : c > 0 ? 1 : 0) * d;
    }
    case SortDateTime: {
        std::time_t x, y;
        // One unreadable date makes the pair count as equal, so the merge keeps the left row
        // first.
        if (!ParseDateTime(a, x) || !ParseDateTime(b, y)) return 0;
        // Equal times give d as well, so in an ascending sort the right-hand row goes first.
        return x < y ? -d : d;
    }
    case SortDouble: return std::atof(a.c_str()) >= std::atof(b.c_str()) ? d : -d;
    case SortKeyNumber: {
        // The leading character is skipped: "K12" compares as 12. The empty check keeps the +1
        // inside the string.
        const int x = a.empty() ? 0 : std::atoi(a.c_str() + 1), y = b.empty() ? 0 : std::atoi(b.c_str() + 1);
        return x == y ? 0 : (x < y ? -d : d);
    }
    default: return 0;
    }
}

// Returns row numbers, not keys. Ascending SortLong on "10", "9", "2" goes from 0, 1, 2 to 1, 0, 2
// at width 1 and to 2, 1, 0 at width 2.
std::vector<int> SortedRowOrder(const std::vector<std::string>& keys, bool ascending, int type) {
    const int signedType = ascending ? type : -type;
    std::vector<int> order(keys.size()), scratch(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // A merge sort asks only "does the left one go first", so a comparison that never gives 0
    // still yields an order (std::sort needs a strict weak ordering).
    for (std::size_t width = 1; width < order.size(); width *= 2) {
        for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
            // Both bounds are clamped, so a last run without a partner is copied as it is and
            // scratch is complete before the swap.
            const std::size_t mid = std::min(lo + width, order.size()), hi = std::min(lo + 2 * width, order.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                scratch[k++] = CompareListTexts(keys[static_cast<std::size_t>(order[i])], keys[static_cast<std::size_t>(order[j])],
                                                signedType) <= 0
                                   ? order[i++]
                                   : order[j++];
            while (i < mid) scratch[k++] = order[i++];
            while (j < hi) scratch[k++] = order[j++];
        }
        order.swap(scratch);
    }
    return order;
}

}  // namespace korvia::viewer::ui
