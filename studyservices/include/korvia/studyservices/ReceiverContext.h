// ReceiverContext: what the receiver's associations share for as long as the server that owns it
// runs: the study index's context (its shared writer, column lists, outage count), the filers'
// kept threads, the study index connections kept from one association to the next, the writers'
// idle gathering buffers, the data root's new-image event, what the file system was found to
// lack, and the journals' retry. The server makes one and hands it to the storage of every
// association and to the journals' recovery (siblings: StoreRoot.h serves C-STORE with it,
// StoreJournal.h recovers with it; its parts are in the store root's own files).
#pragma once

#include <memory>

namespace korvia::studyservices {

namespace store {
struct ReceiverParts;
}

class ReceiverContext {
public:
    ReceiverContext();
    ~ReceiverContext();
    ReceiverContext(const ReceiverContext&) = delete;
    ReceiverContext& operator=(const ReceiverContext&) = delete;

    store::ReceiverParts& Parts() { return *m_parts; }

private:
    std::unique_ptr<store::ReceiverParts> m_parts;
};

}  // namespace korvia::studyservices
