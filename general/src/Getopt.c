/* Command-line option parsing with the usual optarg, optind, opterr and optopt. Written in C so
 * the definitions match the system header's declarations exactly. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Returns one option letter per call, or -1 when the options end. optind names the current
   argument, while position remembers the place inside a group such as -abc between calls. optind
   therefore moves on only when a group is used up. */
char* optarg;
int optind = 1;
int opterr = 1;
int optopt;

static const char* position = "";

static const char* programName(const char* argument0) {
    const char* slash = argument0 ? strrchr(argument0, '/') : NULL;
    return slash ? slash + 1 : (argument0 ? argument0 : "");
}

int getopt(int argc, char* const argv[], const char* options) {
    if (!*position) {
        if (optind >= argc || argv[optind][0] != '-' || argv[optind][1] == '\0') return -1;
        if (argv[optind][1] == '-') {
            ++optind;
            return -1;
        }
        position = argv[optind] + 1;
    }
    optopt = (unsigned char)*position++;
    /* A colon marks options that take an argument, so it is never accepted as a letter itself. */
    const char* letter = optopt == ':' ? NULL : strchr(options, optopt);
    if (!letter) {
        if (optopt == '-') return -1;
        if (!*position) ++optind;
        if (opterr) fprintf(stderr, "%s: illegal option -- %c\n", programName(argv[0]), optopt);
        return '?';
    }
    if (letter[1] == ':') {
        /* Both forms work: -ofile yields "file" from the same argument, -o file takes the next
           one. */
        if (*position) {
            optarg = (char*)position;
        } else if (++optind >= argc) {
            position = "";
            if (opterr) fprintf(stderr, "%s: option requires an argument -- %c\n", programName(argv[0]), optopt);
            return '?';
        } else {
            optarg = argv[optind];
        }
        position = "";
        ++optind;
    } else {
        optarg = NULL;
        if (!*position) ++optind;
    }
    return optopt;
}
