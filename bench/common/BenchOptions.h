// The command line of a bench program. "--help" (or "-h") prints the usage and ends the program
// with 0 before anything is made; an unknown option, an option without its value, a number that is
// not one, or an option where a value belongs prints the usage and ends it with 2. Nothing on the
// line is ever taken for a folder or a file unless the program asks for one where it stands.
//
//   for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
//       if (o.Number("--images", images) || o.Text("--files", folder)) continue;
//       if (o.Flag("--small")) small = true;
//       else o.Refuse();
//   }
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <system_error>

namespace korvia::bench {

class Options {
public:
    Options(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {}

    // Moves to the next word; false after the last. Answers "--help" and "-h" itself.
    bool Next() {
        if (++at_ >= argc_) return false;
        if (Is("--help") || Is("-h")) {
            std::printf("%s\n", usage_);
            std::exit(0);
        }
        return true;
    }

    // The word itself.
    const char* Word() const { return argv_[at_]; }

    // Whether the word is `flag` (which takes no value).
    bool Flag(const char* flag) const { return Is(flag); }

    // `flag` and the text after it, which must not be an option.
    bool Text(const char* flag, std::string& to) {
        if (!Is(flag)) return false;
        to = Value(flag);
        return true;
    }

    // `flag` and a whole number of at least `least` after it.
    template <class Int>
    bool Number(const char* flag, Int& to, long long least = 1) {
        if (!Is(flag)) return false;
        to = static_cast<Int>(Parse(flag, Value(flag), least));
        return true;
    }

    // A word that is not an option (a file, a folder, a positional number's text); false for
    // an option, which the caller then refuses.
    bool Plain(std::string& to) const {
        if (argv_[at_][0] == '-' && argv_[at_][1] != '\0') return false;
        to = argv_[at_];
        return true;
    }

    // A positional whole number of at least `least`.
    template <class Int>
    bool PlainNumber(Int& to, long long least = 1) {
        std::string text;
        if (!Plain(text)) return false;
        to = static_cast<Int>(Parse("the count", text, least));
        return true;
    }

    // The word is none of the program's: the usage, and the end.
    [[noreturn]] void Refuse() const { Fail(std::string("unknown option or argument \"") + Word() + "\""); }

    [[noreturn]] void Fail(const std::string& why) const {
        const char* slash = std::strrchr(argv_[0], '/');
        std::fprintf(stderr, "%s: %s\n%s\n", slash ? slash + 1 : argv_[0], why.c_str(), usage_);
        std::exit(2);
    }

private:
    bool Is(const char* flag) const { return std::strcmp(argv_[at_], flag) == 0; }

    std::string Value(const char* flag) {
        if (at_ + 1 >= argc_) Fail(std::string(flag) + " needs a value");
        const char* value = argv_[++at_];
        if (std::strncmp(value, "--", 2) == 0 || std::strcmp(value, "-h") == 0)
            Fail(std::string(flag) + " needs a value, not the option \"" + value + "\"");
        return value;
    }

    long long Parse(const char* what, const std::string& text, long long least) const {
        long long n = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error != std::errc() || end != text.data() + text.size() || n < least)
            Fail(std::string(what) + " takes a whole number of at least " + std::to_string(least) + ", not \"" + text +
                 "\"");
        return n;
    }

    int argc_;
    char** argv_;
    const char* usage_;
    int at_ = 0;
};

// A program that takes only whole numbers in their places (`counts`, in order, each of at least
// `least`; those not given keep their defaults).
inline void ReadCounts(int argc, char** argv, const char* usage, std::initializer_list<int*> counts, long long least = 0) {
    auto next = counts.begin();
    for (Options o(argc, argv, usage); o.Next();)
        if (next == counts.end() || !o.PlainNumber(**next++, least)) o.Refuse();
}

}  // namespace korvia::bench
