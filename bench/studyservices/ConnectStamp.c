// Preloaded into a client the bench starts as a process (findscu), this stamps the moment the
// client calls connect() to KORVIA_STAMP_PORT on the loopback and the moment it has closed that
// socket, and writes both (CLOCK_MONOTONIC seconds, the bench's steady clock) to
// KORVIA_STAMP_FILE once closed. The client's association is so timed from its connection to its
// close after the release, without its process start, on the very connection it makes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int watched = -1;
static struct timespec connected;

static double SecondsOf(struct timespec t) { return (double)t.tv_sec + (double)t.tv_nsec * 1e-9; }

int connect(int fd, const struct sockaddr* to, socklen_t length) {
    static int (*next)(int, const struct sockaddr*, socklen_t);
    if (!next) next = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char* port = getenv("KORVIA_STAMP_PORT");
    if (watched < 0 && port && to && to->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)(const void*)to;
        if (ntohs(in->sin_port) == atoi(port)) {
            clock_gettime(CLOCK_MONOTONIC, &connected);
            watched = fd;
        }
    }
    return next(fd, to, length);
}

int close(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int rc = next(fd);
    if (fd != watched || fd < 0) return rc;
    struct timespec closed;
    clock_gettime(CLOCK_MONOTONIC, &closed);
    watched = -1;
    const char* path = getenv("KORVIA_STAMP_FILE");
    int out = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (out >= 0) {
        char line[64];
        int n = snprintf(line, sizeof line, "%.9f %.9f\n", SecondsOf(connected), SecondsOf(closed));
        if (n > 0) (void)!write(out, line, (size_t)n);
        next(out);
    }
    return rc;
}
