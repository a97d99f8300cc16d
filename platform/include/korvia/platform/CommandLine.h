// Options on a program's command line that the program does not know. A program refuses such a
// command line before it does anything: it prints its usage and ends with exit code 2, so that a
// mistyped or foreign option ("--help") never runs the program's work as if it were an argument.
// Header only: programs that link none of the platform library use it too.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace korvia::platform {

// An option a program knows, and how many arguments after it are its values.
struct KnownOption {
    std::string_view name;
    int values = 0;
};

// Exit code of a program whose command line was refused.
constexpr int kUsageExitCode = 2;

// Whether an argument has the form of an option: "-x", "--x" (a lone "-" is an argument).
inline bool LooksLikeOption(const char* argument) { return argument && argument[0] == '-' && argument[1] != '\0'; }

// The first argument from argv[first] on that has the form of an option and is none of `known`;
// null when there is none. The values of a known option are skipped. With untilPositional the
// scan ends at the first argument that is no option: what follows belongs to it (a method's own
// arguments, which may well start with "-").
inline const char* FindUnknownOption(int argc, char* const* argv, std::initializer_list<KnownOption> known,
                                     bool untilPositional = false, int first = 1) {
    for (int i = first; i < argc; ++i) {
        const char* argument = argv[i];
        if (!LooksLikeOption(argument)) {
            if (untilPositional) return nullptr;
            continue;
        }
        const KnownOption* match = nullptr;
        for (const KnownOption& option : known)
            if (option.name == argument) match = &option;
        if (!match) return argument;
        i += match->values;
    }
    return nullptr;
}

// Prints "<program>: unknown option <option>" (or "unexpected argument" for one that is no
// option) and the usage on the standard error; the caller then ends with kUsageExitCode.
inline void ReportUnknownOption(const char* program, const char* option, const char* usage) {
    const char* name = program ? std::strrchr(program, '/') : nullptr;
    name = name ? name + 1 : (program ? program : "");
    std::fprintf(stderr, "%s: %s %s\n%s", name, LooksLikeOption(option) ? "unknown option" : "unexpected argument",
                 option, usage);
    std::size_t length = std::strlen(usage);
    if (length == 0 || usage[length - 1] != '\n') std::fputc('\n', stderr);
}

// Both in one: true when the command line holds an unknown option and was refused.
inline bool RefuseUnknownOption(int argc, char* const* argv, std::initializer_list<KnownOption> known,
                                const char* usage, bool untilPositional = false) {
    const char* option = FindUnknownOption(argc, argv, known, untilPositional);
    if (!option) return false;
    ReportUnknownOption(argc > 0 ? argv[0] : nullptr, option, usage);
    return true;
}

}  // namespace korvia::platform
