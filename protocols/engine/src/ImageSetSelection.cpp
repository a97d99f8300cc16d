/*
 * Pairs study UIDs with the numbers of a protocol's time-based image sets. Select takes the first
 * StudyInfo as the primary study, passes the rest through the selectors of an image set, sorts the
 * survivors newest first and then resolves each time-based set by its AbstractPriorValue. Dates
 * become seconds on one scale, so studies compare as plain numbers. NthPrior depends on the order
 * that the sort in Select has set up.
 */
#include "ImageSetSelection.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "EngineText.h"
#include "Filters.h"
#include "korvia/protocols/HpDocument.h"

namespace korvia::protocols::engine {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts a leap day at the very
    // end of the shifted year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives (153 * 0 + 2) / 5 + 0 = 0, and 1 February gives (153 * 11
    // + 2) / 5 + 0 = 337.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifts the zero to 1970-01-01. That date has era 4 and doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The month is checked before it indexes kDays. February has 29 days in 2000 but 28 in 1900.
bool ValidDate(int y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<long long> ImageSetSelection::StudyDateTime(xmlNodePtr study) {
    auto date = GetAttribute(study, "StudyDate");
    if (!date) return std::nullopt;
    int y = 0, m = 0, d = 0;
    // The widths split "20240315" into 2024, 3 and 15; text after the day is ignored.
    if (std::sscanf(date->c_str(), "%4d%2d%2d", &y, &m, &d) != 3 || !ValidDate(y, m, d)) return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    if (auto time = GetAttribute(study, "StudyTime")) {
        // A time with fewer than three parts counts as midnight, like a missing one; the reset
        // drops the parts already read.
        if (std::sscanf(time->c_str(), "%2d%2d%2d", &hh, &mm, &ss) != 3) hh = mm = ss = 0;
    }
    // A time that was read but is out of range, such as hour 24, makes the whole study undated
    // instead of midnight.
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + hh * 3600 + mm * 60 + ss;
}

// Two undated studies, or two of the same time, are not newer in either direction.
// std::stable_sort needs such a strict order.
bool ImageSetSelection::StudyIsNewer(const std::optional<long long>& a, const std::optional<long long>& b) {
    if (a && !b) return true;
    return a && b && *a > *b;
}

// Expects candidates sorted newest first with the undated last, so all entries from the first
// match onward are older or undated. With the primary at 100 and candidates at 120, 100, 90 and
// undated, n = 1 gives 90, n = 2 the undated one and n = 3 null.
xmlNodePtr ImageSetSelection::NthPrior(const std::optional<long long>& primary, const std::vector<Candidate>& sorted,
                                       int n) {
    if (!primary) return nullptr;
    auto first = std::find_if(sorted.begin(), sorted.end(), [&](const Candidate& c) { return !c.when || *c.when < *primary; });
    if (first == sorted.end()) return nullptr;
    size_t index = static_cast<size_t>(first - sorted.begin()) + static_cast<size_t>(n - 1);
    return index < sorted.size() ? sorted[index].study : nullptr;
}

void ImageSetSelection::Select(XmlDocument* studies, short* count, std::vector<IMAGE_SET_INFO>* records,
                               XmlDocument* aliases, xmlNodePtr protocol) {
    if (!studies) Raise(113, E_INVALIDARG);
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!count || !records) Raise(114, E_INVALIDARG);

    std::vector<xmlNodePtr> all = studies->Root() ? SelectNodes(studies->Root(), "hpst:StudyInfo") : std::vector<xmlNodePtr>{};
    if (all.empty()) Raise(115, E_INVALIDARG);
    xmlNodePtr primary = all.front();
    std::vector<xmlNodePtr> related(all.begin() + 1, all.end());
    std::optional<long long> primaryWhen = StudyDateTime(primary);

    // Collected locally, so an error raised while image sets are being resolved leaves the
    // caller's count and records untouched.
    std::vector<IMAGE_SET_INFO> found;
    for (xmlNodePtr imageSet : SelectNodes(protocol, hp::kAllImageSets)) {
        std::vector<xmlNodePtr> selectors = SelectNodes(imageSet, hp::kSelectors);
        std::vector<Candidate> candidates;
        for (xmlNodePtr study : related) {
            // An image set without selectors accepts all related studies, because all_of is true
            // for an empty range.
            bool passes = std::all_of(selectors.begin(), selectors.end(), [&](xmlNodePtr selector) {
                return ImageSetSelectorEvaluator(selector, aliases).Test(study);
            });
            if (passes) candidates.push_back({study, StudyDateTime(study)});
        }
        std::vector<xmlNodePtr> timeBased = SelectNodes(imageSet, hp::kTimeBasedImageSets);
        if (timeBased.empty()) Raise(121, E_FAIL);
        // Stable: studies of the same date and time (or both undated) keep their order in the
        // studies document, so a choice among them never changes between runs.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return StudyIsNewer(a.when, b.when); });

        for (xmlNodePtr set : timeBased) {
            auto prior = GetAttribute(set, "AbstractPriorValue");
            if (!prior) Raise(117, E_INVALIDARG);
            xmlNodePtr chosen = nullptr;
            if (*prior == "PRIMARY") {
                chosen = primary;
            } else if (*prior == "CURRENT") {
                // Skips the set before its Number is looked at. A missing prior instead goes on
                // with no study, so its Number must still be present.
                if (candidates.empty()) continue;
                chosen = candidates.front().study;
            } else if (*prior == "FIRST_PRIOR") {
                chosen = NthPrior(primaryWhen, candidates, 1);
            } else if (*prior == "SECOND_PRIOR") {
                chosen = NthPrior(primaryWhen, candidates, 2);
            } else if (*prior == "THIRD_PRIOR") {
                chosen = NthPrior(primaryWhen, candidates, 3);
            } else {
                Raise(122, E_FAIL);
            }
            std::string uid;
            if (chosen) {
                auto value = GetAttribute(chosen, "StudyInstanceUID");
                if (!value) Raise(116, E_INVALIDARG);
                uid = *value;
            }
            auto number = GetAttribute(set, "Number");
            if (!number) Raise(128, E_INVALIDARG);
            // A set without a study ends here with an empty uid and yields no record.
            if (!uid.empty() && !number->empty()) found.push_back({Utf8ToUtf16(uid), Utf8ToUtf16(*number)});
        }
    }
    *count = static_cast<short>(found.size());
    try {
        *records = std::move(found);
    } catch (const std::bad_alloc&) {
        records->clear();
        Raise(118, E_OUTOFMEMORY);
    }
}

}  // namespace korvia::protocols::engine
