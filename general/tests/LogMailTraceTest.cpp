#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvia/general/Log.h"
#include "korvia/general/Mail.h"
#include "korvia/general/StackTrace.h"
#include "korvia/test/TempRoot.h"

namespace fs = std::filesystem;

namespace {

// A datagram socket standing in for the system log.
class FakeSyslog {
public:
    // Binds the socket and then points the environment at it, so the object must exist before the
    // first message that is meant to reach it.
    explicit FakeSyslog(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit sun_path, 108 bytes with its terminator on Linux; a longer one would
        // be cut here while the environment variable kept it whole.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::setenv("KORVIA_SYSLOG_SOCKET", path.c_str(), 1);
    }
    ~FakeSyslog() {
        ::close(fd_);
        ::unsetenv("KORVIA_SYSLOG_SOCKET");
    }
    // Each datagram is one log record, so each receive gives one line. MSG_DONTWAIT makes the
    // receive fail once nothing is queued, which ends the loop instead of blocking.
    std::vector<std::string> drain() {
        std::vector<std::string> lines;
        char buffer[2048];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) lines.emplace_back(buffer, n);
        return lines;
    }

private:
    fs::path path_;
    int fd_;
};

// Drops whatever stands before the marker. A missing marker gives an empty string, so the
// comparison in the caller fails.
std::string after(const std::string& line, const std::string& marker) {
    std::size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at);
}

void writeScript(const fs::path& path, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Log, NumbersRecordsAndNamesTheirSource) {
    korvia::test::TempRoot root;
    FakeSyslog log(root.path() / "log.sock");
    EXPECT_NE(LogMessage("Tag", "text"), 0);  // first message: opened under "Osmir"
    // Null tag and text are logged as empty strings and still use up an event number.
    LogMessage(nullptr, nullptr);
    LogName("Second");
    LogPrintf("T", "%s", std::string(700, 'x').c_str());
    auto lines = log.drain();
    ASSERT_EQ(lines.size(), 3u);
    // Event numbers count from 1 within the process, so this holds only if nothing was logged
    // earlier in the same run.
    EXPECT_EQ(after(lines[0], "Osmir["), "Osmir[" + std::to_string(::getpid()) + "]: [event 1] Tag: <text>");
    EXPECT_NE(lines[1].find("[event 2] : <>"), std::string::npos);
    EXPECT_NE(lines[2].find("Second["), std::string::npos);
    // The formatted text is cut to 511 characters, while the brackets around it survive.
    EXPECT_NE(lines[2].find("[event 3] T: <" + std::string(511, 'x') + ">"), std::string::npos);
    ::setenv("KORVIA_SYSLOG_SOCKET", (root.path() / "absent.sock").c_str(), 1);
    // After the rename the next message goes to the new socket path; nothing is bound there, so it
    // returns 0.
    LogName("Third");
    EXPECT_EQ(LogMessage("a", "b"), 0);
}

TEST(Mail, MailProgramGetsEachValueAsOneArgument) {
    korvia::test::TempRoot root;
    fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    fs::path record = root.path() / "args.txt";
    // The script writes each argument on its own line in brackets, then appends the contents of
    // the file named after -b. The quoted "$@" keeps an argument with spaces in one piece.
    writeScript(bin / "osmirmail", "for a in \"$@\"; do echo \"[$a]\"; done > '" + record.string() +
                                       "'\nwhile [ $# -gt 0 ]; do if [ \"$1\" = -b ]; then cat \"$2\" >> '" +
                                       record.string() + "'; fi; shift; done\n");
    // Copied into a string because setenv may invalidate the pointer getenv returned. The old path
    // stays at the end of the new one, since the scripts still need cat and sleep.
    std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    ::setenv("TMP", root.path().c_str(), 1);
    // The semicolon and spaces would split this into commands if it passed through a shell; it has
    // to arrive as a single argument.
    OsmirMailTo("a@x; rm -rf /, b@y");
    OsmirMailPrint("hello %d\n", 42);
    ASSERT_EQ(OsmirMailClose(1), 1);
    std::string got = readAll(record);
    EXPECT_NE(got.find("[-t]\n[a@x; rm -rf /, b@y]\n[-s]\n[OsmirMail (no subject)]\n[-b]\n"), std::string::npos);
    EXPECT_NE(got.find("hello 42\n"), std::string::npos);
    // The body travels in a temporary file whose name begins with "OsmirMail", and none may be
    // left after sending. Searching backwards from position 0 tests only the start of the name.
    for (const auto& entry : fs::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("OsmirMail", 0), std::string::npos);  // body removed
    // Nothing to send: recipients and subject are forgotten all the same.
    OsmirMailTo("c@z");
    // With no text printed there is nothing to deliver, and that counts as success.
    EXPECT_EQ(OsmirMailClose(1), 1);
    writeScript(bin / "osmirmail", "sleep 8\n");
    OsmirMailPrint("slow");
    EXPECT_EQ(OsmirMailClose(1), 0);  // gave up after 5 s
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("TMP");
}

TEST(Mail, MailerGetsRecipientsHeadersAndAttachments) {
    korvia::test::TempRoot root;
    fs::path record = root.path() / "mail.txt";
    // The script keeps the arguments on the first line and the message from standard input after
    // it.
    writeScript(root.path() / "sendmail", "echo \"$@\" > '" + record.string() + "'\ncat >> '" + record.string() + "'\n");
    ::setenv("KORVIA_SENDMAIL", (root.path() / "sendmail").c_str(), 1);
    fs::path attachment = root.path() / "note.bin";
    std::ofstream(attachment) << "abc";
    OsmirMailTo("one@x,two@y");
    OsmirMailSubject("Report");
    OsmirMailPrint("body text");
    OsmirMailAttachment(attachment.c_str());
    ASSERT_EQ(OsmirMailClose(0), 1);
    std::string got = readAll(record);
    // The comma list becomes separate arguments. The -- ends the options, so an address beginning
    // with a dash can't be read as one.
    EXPECT_EQ(got.substr(0, got.find('\n')), "-i -- one@x two@y");
    EXPECT_NE(got.find("To: one@x, two@y\r\n"), std::string::npos);
    EXPECT_NE(got.find("Subject: Report\r\n"), std::string::npos);
    EXPECT_NE(got.find("body text"), std::string::npos);
    // The attachment is announced by its file name alone, without the directory.
    EXPECT_NE(got.find("filename=\"note.bin\""), std::string::npos);
    EXPECT_NE(got.find("YWJj"), std::string::npos);  // "abc"
    // A line break in a header would let a caller's text add headers: refused.
    OsmirMailTo("one@x");
    OsmirMailSubject("Hi\r\nBcc: evil@z");
    OsmirMailPrint("x");
    EXPECT_EQ(OsmirMailClose(0), 0);
    ::unsetenv("KORVIA_SENDMAIL");
}

namespace {
// Whether this test program carries line tables (a Release build has none).
bool HasLineTables() {
    // Reads the ELF file this process runs from: the header, then the table of section names, then
    // each section until one is named .debug_line. A read that fails counts as no tables.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    auto read = [&in](uint64_t at, void* to, size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    Elf64_Ehdr header;
    // The index of the name table must lie below the section count before it is used to find a
    // section.
    if (!read(0, &header, sizeof header) || header.e_shstrndx >= header.e_shnum) return false;
    auto section = [&](size_t i, Elf64_Shdr& s) { return read(header.e_shoff + i * sizeof s, &s, sizeof s); };
    Elf64_Shdr names;
    if (!section(header.e_shstrndx, names)) return false;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        // ".debug_line" has 11 characters; the twelfth byte stays zero and ends the string.
        char name[12] = {};
        if (section(i, s) && read(names.sh_offset + s.sh_name, name, sizeof name - 1) &&
            std::strcmp(name, ".debug_line") == 0)
            return true;
    }
    return false;
}

// Without noinline the function could be merged into the test and would have no frame of its own
// to find.
__attribute__((noinline)) int traceHere(OsmirFrame* frames, int max) {
    int n = OsmirgetStackTraceWithSyms(frames, max);
    // An action after the call keeps it from becoming a tail call, which would drop this frame
    // from the stack.
    asm volatile("" ::: "memory");
    return n;
}
}  // namespace

TEST(StackTrace, FramesNameTheirCallers) {
    uintptr_t addresses[4];
    EXPECT_EQ(OsmirgetStackTrace(addresses, 0), 0);
    OsmirFrame frames[8];
    int n = traceHere(frames, 8);
    // At least this helper and the test that called it; frame 0 is the caller of the trace
    // function, not the trace function itself.
    ASSERT_GE(n, 2);
    ASSERT_NE(frames[0].symbol, nullptr);
    EXPECT_NE(std::string(frames[0].symbol).find("traceHere"), std::string::npos) << frames[0].symbol;
    // File and line can be named only when the program carries line tables, so they are expected
    // only then.
    if (HasLineTables()) {
        EXPECT_NE(std::string(frames[0].symbol).find("LogMailTraceTest.cpp line"), std::string::npos)
            << frames[0].symbol;
    }
    EXPECT_EQ(std::string(frames[0].module).find('/'), std::string::npos);
    EXPECT_EQ(OsmircheckDbgHelpDll(), 1);
    // Takes the count the trace returned, releases the texts and sets the pointers to null.
    OsmirfreeStackTraceWithSyms(frames, n);
    EXPECT_EQ(frames[0].symbol, nullptr);
    char* module = nullptr;
    char* symbol = nullptr;
    OsmirfreeAddrSym(&module, &symbol);  // NULL locations: nothing happens
}
