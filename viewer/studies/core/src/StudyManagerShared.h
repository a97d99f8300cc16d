// What the study manager's files share: the texts it shows, the sources it tells apart, and the
// index query opened ahead. The manager's files: StudyManager.cpp (tabs, filter, study status,
// series, keys, menu, commands, disk), StudyManagerSearch.cpp (the queries of a tab's source),
// StudyManagerOpen.cpp (opening studies into windows) and StudyManagerPriors.cpp (priors).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvia/viewer/studies/StudyManager.h"

namespace korvia::viewer::studies {

inline std::string Text(unsigned id, const char* fallback) {
    std::string text = ViewerText(id);
    return text.empty() ? fallback : text;
}

inline bool IsSource(DSXObjectFactory* f, const char* id) { return f && f->GetIdentifier() == id; }

inline bool NotOnline(const DSXStudyRecord& r) {
    return r.InstanceAvailability == "OFFLINE" || r.InstanceAvailability == "NEARLINE";
}

// Each created DSX object belongs to its caller.
template <class T>
using Owned = std::unique_ptr<T>;

// The study date and time as numbers, for ordering studies; no number counts as 0.
inline long long Number(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An index query opened ahead on its own thread; its owner joins it before reading the result.
// For the index's own list its answers are read too, into a list of its own sorted as the tab's
// was, and the query let go of there: the login then only puts that list in place.
struct PreparedIndexQuery {
    DSXObjectFactory* factory = nullptr;
    DSXStudyRecord key;
    Owned<DSXStudyRootQuery> query;
    int status = 0;
    bool failed = false;
    std::string failure;
    std::unique_ptr<StudyListModel> list;  // null: only opened
    bool read = false;                     // the answers are all in the list
    std::thread opener;
    std::atomic<bool> opened{false};  // set by the opener as it ends
    std::atomic<bool> stop{false};    // no longer wanted: the opener stops reading
    std::atomic<bool> awaited{false}; // the login waits for the list: the opener does only what it needs
    std::uint32_t tick = 0;           // when it was opened
    // The list's first rows, read by a query of their own beside the whole list's: the list may
    // be shown from them while the rest is still read.
    std::thread topper;
    std::vector<DSXStudyRecord> top;
    bool topRead = false;  // top holds the rows, all of them
    std::mutex gate;       // over topRead and ended
    std::condition_variable told;
    bool ended = false;    // the opener's work is done
    void Tell(bool& what) {
        {
            std::lock_guard<std::mutex> hold(gate);
            what = true;
        }
        told.notify_all();
    }
    ~PreparedIndexQuery() {
        stop.store(true, std::memory_order_relaxed);
        if (opener.joinable()) opener.join();  // which starts the topper
        if (topper.joinable()) topper.join();
    }
};

}  // namespace korvia::viewer::studies
