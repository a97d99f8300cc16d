// The study index connections the associations share (siblings: StoreRoot.cpp serves the C-STORE,
// StoreFiler.h files the images through a lease of this pool).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices::store {

// Study index connections kept from one association to the next: opening one and reading its
// columns costs more than a small association's image, and closing the last one makes SQLite
// fold its log back into the database at every association's end. An association whose index
// writes failed does not give its connection back. One left idle for kIdleTime is closed: a
// server index holds a process for each connection, for every station.
class UpdaterPool {
public:
    class Lease {
    public:
        // Keyed by the index: one connection text names another root's index after a move.
        Lease(UpdaterPool& pool, const std::string& connection)
            : pool_(pool), key_(studyindex::DatabaseUpdater::IndexKey(connection)), connection_(connection) {}
        ~Lease() {
            if (updater_ && keep_) pool_.Give(key_, std::move(updater_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // The connection, taken when the first image is filed, not before the association reads
        // it: an index that does not answer then leaves the images in the journal, as one that
        // stops answering later does. Null when it could not be opened (the updater logged why);
        // the association does not try again, the journal's retry does.
        studyindex::DatabaseUpdater* Get() {
            if (!updater_ && !tried_) {
                tried_ = true;
                try {
                    updater_ = pool_.Take(key_, connection_);
                } catch (const std::exception&) {
                    updater_.reset();
                }
            }
            return updater_.get();
        }
        void Discard() { keep_ = false; }
        // Files through the index's shared writer instead, while this lease has not opened a
        // connection of its own: true when they were (each entry says what became of it).
        bool FileShared(std::vector<studyindex::DatabaseUpdater::StoredFile>& files, int applicationID) {
            if (tried_) return false;
            using Shared = studyindex::DatabaseUpdater::Shared;
            Shared shared =
                studyindex::DatabaseUpdater::UpdateThroughWriter(pool_.index_, connection_, files, applicationID, true);
            if (shared == Shared::Unopened) tried_ = true;  // as if its own had failed: the journal's retry files them
            return shared == Shared::Filed;
        }

    private:
        UpdaterPool& pool_;
        std::string key_, connection_;
        std::unique_ptr<studyindex::DatabaseUpdater> updater_;
        bool tried_ = false;
        bool keep_ = true;
    };

    // Opens its connections with `index`, which outlives the pool.
    explicit UpdaterPool(studyindex::IndexContext& index) : index_(index) {}
    ~UpdaterPool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            end_ = true;
        }
        closing_.notify_one();
        if (closer_.joinable()) closer_.join();
    }
    UpdaterPool(const UpdaterPool&) = delete;
    UpdaterPool& operator=(const UpdaterPool&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kIdle = 8;
    static constexpr std::chrono::seconds kIdleTime{10};

    struct Idle {
        std::string key;
        std::unique_ptr<studyindex::DatabaseUpdater> updater;
        Clock::time_point since;
    };

    std::unique_ptr<studyindex::DatabaseUpdater> Take(const std::string& key, const std::string& connection) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // the last given back first: the others may go idle long enough to be closed
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->key != key) continue;
                auto updater = std::move(it->updater);
                idle_.erase(std::next(it).base());
                return updater;
            }
        }
        return std::make_unique<studyindex::DatabaseUpdater>(index_, connection);  // throws as before
    }

    void Give(const std::string& key, std::unique_ptr<studyindex::DatabaseUpdater> updater) {
        std::unique_ptr<studyindex::DatabaseUpdater> dropped;
        std::lock_guard<std::mutex> hold(lock_);
        if (idle_.size() >= kIdle) {
            dropped = std::move(idle_.front().updater);
            idle_.pop_front();
        }
        idle_.push_back({key, std::move(updater), Clock::now()});
        if (!closer_.joinable()) {
            try {
                closer_ = std::thread([this] { CloseIdle(); });  // lives as the pool does
            } catch (const std::system_error&) {
                // kept till the next one is given back
            }
        }
        closing_.notify_one();
    }

    // Closes the connections idle for kIdleTime, the oldest first, until the pool ends.
    void CloseIdle() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!end_) {
            if (idle_.empty()) {
                closing_.wait(hold, [&] { return end_ || !idle_.empty(); });
                continue;
            }
            auto due = idle_.front().since + kIdleTime;
            if (Clock::now() < due) {
                closing_.wait_until(hold, due);
                continue;
            }
            auto closed = std::move(idle_.front().updater);
            idle_.pop_front();
            hold.unlock();
            closed.reset();
            hold.lock();
        }
    }

    studyindex::IndexContext& index_;
    std::mutex lock_;
    std::condition_variable closing_;
    std::deque<Idle> idle_;
    bool end_ = false;
    std::thread closer_;
};

}  // namespace korvia::studyservices::store
