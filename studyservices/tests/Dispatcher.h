// A small association dispatcher for the network tests: accepts associations on a loopback port
// with the receiver's service list and hands each message to the service that answers its
// command, one thread per association.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dicora/dicora.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Database.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::studyservices::test {

class Dispatcher {
public:
    // Answers a message that is neither a store nor an echo; the message stays the caller's.
    using Handler = std::function<bool(int association, int message, const char* service, unsigned short command,
                                       DK_Assoc_Info& info)>;

    // `database` answers the queries (one connection per association is opened from it).
    Dispatcher(objects::CDICOMLibrary& library, int port, SingleUseAudit* auditor = nullptr)
        : library_(library), port_(port), auditor_(auditor) {
        // a wait that returns at once opens the port, so callers can connect as soon as this returns
        int early = -1;
        if (DK_Wait_For_Association_On_Port("ImageReceiver_Service_List", 0, library_.GetApplicationID(), port_,
                                            &early) == DK_NORMAL_COMPLETION)
            Hand(early);
        thread_ = std::thread([this] { Listen(); });
    }
    ~Dispatcher() {
        stop_ = true;
        thread_.join();
        std::list<std::thread> workers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            workers.swap(associations_);
        }
        for (std::thread& t : workers) t.join();
        DK_Close_Listen_Port(port_);
    }
    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    // The statuses the storage of each association ended with, in the order they ended.
    std::vector<std::uint16_t> StoreResults() {
        std::lock_guard<std::mutex> hold(lock_);
        return results_;
    }
    // Waits until `count` associations have ended.
    bool WaitForAssociations(int count, int seconds = 30) {
        std::unique_lock<std::mutex> hold(lock_);
        return endedChanged_.wait_for(hold, std::chrono::seconds(seconds), [&] { return ended_ >= count; });
    }

private:
    void Listen() {
        while (!stop_) {
            int association = -1;
            DK_STATUS s = DK_Wait_For_Association_On_Port("ImageReceiver_Service_List", 1, library_.GetApplicationID(),
                                                          port_, &association);
            if (s != DK_NORMAL_COMPLETION) continue;
            Hand(association);
        }
    }
    void Hand(int association) {
        std::lock_guard<std::mutex> hold(lock_);
        associations_.emplace_back([this, association] {
            Serve(association);
            std::lock_guard<std::mutex> done(lock_);
            ++ended_;
            endedChanged_.notify_all();
        });
    }

    void Serve(int association) {
        DK_Assoc_Info info{};
        DK_Get_Association_Info(association, &info);
        if (DK_Accept_Association(association) != DK_NORMAL_COMPLETION) return;
        // as the receiver's handler: storage made at the first storage request, ended with the association
        std::optional<CStoreRoot> store;
        std::optional<StoreAssociation> storage;
        for (;;) {
            int message = -1;
            char* service = nullptr;
            unsigned short command = 0;
            // as the receiver reads it: a storage request up to its pixel data
            bool partial = false, dropped = false;
            DK_STATUS s = CStoreRoot::ReadRequest(association, 1, message, service, command, partial, dropped);
            if (s == DK_TIMEOUT && !stop_) continue;
            if (s == DK_TIMEOUT) DK_Abort_Association(&association);
            if (dropped || s != DK_NORMAL_COMPLETION) {  // closed, aborted or freed: the toolkit let it go
                if (storage && s != DK_TIMEOUT && s != DK_ASSOCIATION_CLOSED) storage->Failed(s);
                if (storage) storage->Gone();
                break;
            }
            if (command == 0x0001) {
                if (!storage) {
                    store.emplace(nullptr, &library_, context_);
                    store->SetAuditor(auditor_);
                    storage.emplace(context_, library_.GetApplicationID(), association, &info);
                }
                if (!store->Store(*storage, message, service, partial)) break;
                continue;
            }
            if (command == 0x0021 && !handler_) {
                // the move root frees the request itself
                if (!Move(association, message, service, info)) {
                    DK_Abort_Association(&association);
                    if (storage) storage->Gone();
                    break;
                }
                continue;
            }
            bool answered = command == 0x0030   ? CEchoCommand(library_.GetApplicationID()).ProcessCECHORQ(association, service)
                            : command == 0x0020 ? Find(association, message, service, info)
                                                : handler_ && handler_(association, message, service, command, info);
            DK_Free_Message(&message);
            if (!answered) {
                DK_Abort_Association(&association);
                if (storage) storage->Failed();
                if (storage) storage->Gone();
                break;
            }
        }
        if (!storage) return;
        std::uint16_t result = store->End(*storage);
        std::lock_guard<std::mutex> hold(lock_);
        results_.push_back(result);
    }

    // C-FIND: the root of the request's level answers from the study index.
    static bool Find(int association, int message, const char* service, DK_Assoc_Info& info) {
        char level[65] = {};
        DK_Get_Value_To_String(message, 0x00080052, sizeof level, level);
        std::unique_ptr<sitebase::CDatabase> db(sitebase::OpenDatabase());
        std::unique_ptr<CFindRoot> root(CreateRootApplicator::CreateFindRoot(level, service, db.get()));
        if (!root) return false;
        return root->SCPQuery(association, message, &info) == DK_NORMAL_COMPLETION;
    }

    // C-MOVE: the root of the request's level sends to the Move Destination.
    bool Move(int association, int message, const char* service, DK_Assoc_Info& info) {
        char level[65] = {};
        DK_Get_Value_To_String(message, 0x00080052, sizeof level, level);
        std::unique_ptr<sitebase::CDatabase> db(sitebase::OpenDatabase());
        std::unique_ptr<CMoveRoot> root(CreateRootApplicator::CreateMoveRoot(level, db.get(), &library_));
        if (!root) {
            DK_Free_Message(&message);
            return false;
        }
        root->SetAuditor(auditor_);
        std::uint16_t result = root->SCPMove(library_.GetApplicationID(), association, message, service, &info);
        std::lock_guard<std::mutex> hold(lock_);
        moveResults_.push_back(result);
        return true;
    }

public:
    // The final statuses of the moves served, in order.
    std::vector<std::uint16_t> MoveResults() {
        std::lock_guard<std::mutex> hold(lock_);
        return moveResults_;
    }

private:
    std::vector<std::uint16_t> moveResults_;
    objects::CDICOMLibrary& library_;
    ReceiverContext context_;  // outlives the associations' threads, joined before it goes
    int port_;
    SingleUseAudit* auditor_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    int ended_ = 0;
    std::condition_variable endedChanged_;
    std::thread thread_;
    std::mutex lock_;
    std::list<std::thread> associations_;
    std::vector<std::uint16_t> results_;
};

}  // namespace korvia::studyservices::test
