/* libgeneral: socket-like byte streams between processes over named shared memory.
 * A server listens under a queue name (at most 15 characters), clients connect, and each accepted
 * connection is a pair of byte rings. The named objects belong to the current data root and are
 * open to owner and group only. A handle is used by one thread at a time. */
#ifndef KORVIA_GENERAL_SHMQUEUE_H
#define KORVIA_GENERAL_SHMQUEUE_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SHMQ_OK = 0,
    SHMQ_FULL = 1,   /* out ring full, nothing written */
    SHMQ_EMPTY = 2,  /* in ring empty, nothing read */
    SHMQ_CLOSED = 3, /* add: connection closed; remove: empty and closed */
    SHMQ_ERROR = 4   /* bad handle, or a wait failed */
};

/* Event bits, valued as the socket network events. */
enum { SHMQ_FD_READ = 1, SHMQ_FD_WRITE = 2, SHMQ_FD_ACCEPT = 8, SHMQ_FD_CLOSE = 32 };
/* Select bits. */
enum { SHMQ_SELECT_READ = 1, SHMQ_SELECT_WRITE = 2 };

#define SHMQ_INFINITE 0xFFFFFFFFu
#define SHMQ_CONNECT_DEFAULT_TIMEOUT 10000u /* ms, used by ShmQueueConnect */

typedef struct ShmQueue ShmQueue;
typedef struct ShmQueueEvent ShmQueueEvent;

ShmQueue* ShmQueueListen(const char* name);
ShmQueue* ShmQueueAccept(ShmQueue* listener, int index, uint32_t ringSize);
/* Waits at most SHMQ_CONNECT_DEFAULT_TIMEOUT ms for the listener to answer. */
ShmQueue* ShmQueueConnect(const char* name);
/* Waits at most `timeoutMs` (SHMQ_INFINITE: without limit) for the listener to answer. */
ShmQueue* ShmQueueConnectTimeout(const char* name, uint32_t timeoutMs);
int ShmQueueDestroy(ShmQueue* handle);
int ShmQueueAdd(ShmQueue* handle, const void* data, uint32_t* count);
int ShmQueueRemove(ShmQueue* handle, void* buffer, uint32_t* count);
int ShmQueueSelect(ShmQueue* handle, uint32_t* mask, uint32_t timeoutMs, uint32_t* count);
int ShmQueueEventSelect(ShmQueue* handle, uint32_t mask);
int ShmQueueEnumEvents(ShmQueue* handle, uint32_t* events);
/* This side's event, set while selected events are pending; valid as long as the handle. */
ShmQueueEvent* ShmQueueGetEvent(ShmQueue* handle);
/* Waits for an event from ShmQueueGetEvent: 0 set, 1 timed out, 4 failed. */
int ShmQueueWaitEvent(ShmQueueEvent* event, uint32_t timeoutMs);
int ShmQueueEnabled(const char* name);

#ifdef __cplusplus
}
#endif

#endif
