// Client end for the queue tests, run as a separate process:
//   shmqueue_peer send NAME TEXT   connect, write TEXT, close
//   shmqueue_peer fill NAME COUNT  connect, write COUNT pattern bytes waiting whenever the ring is full, close
//   shmqueue_peer hold NAME        connect, print "connected", then wait until killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvia/general/ShmQueue.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    ShmQueue* q = ShmQueueConnect(argv[2]);
    if (!q) {
        std::puts("no connection");
        return 3;
    }
    if (mode == "send" && argc > 3) {
        std::uint32_t n = static_cast<std::uint32_t>(std::strlen(argv[3]));
        if (ShmQueueAdd(q, argv[3], &n) != SHMQ_OK) return 4;
    } else if (mode == "fill" && argc > 3) {
        long total = std::atol(argv[3]);
        for (long sent = 0; sent < total;) {
            unsigned char chunk[50];
            std::uint32_t n = static_cast<std::uint32_t>(total - sent < 50 ? total - sent : 50);
            for (std::uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>((sent + i) % 251);
            int st = ShmQueueAdd(q, chunk, &n);
            if (st == SHMQ_OK) {
                sent += n;
            } else if (st == SHMQ_FULL) {
                std::uint32_t mask = SHMQ_SELECT_WRITE, ready = 0;
                ShmQueueSelect(q, &mask, 10000, &ready);
            } else {
                return 5;
            }
        }
    } else if (mode == "hold") {
        std::puts("connected");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    ShmQueueDestroy(q);
    return 0;
}
