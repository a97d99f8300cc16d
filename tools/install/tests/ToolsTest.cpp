#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace fs = std::filesystem;
using korvia::platform::RegistryKey;

namespace {

std::string bin(const std::string& name) { return std::string(std::getenv("KORVIA_INSTALL_DIR")) + "/bin/" + name; }

using korvia::test::Peer;

Peer start(const std::string& program, const std::vector<std::string>& args, bool capture = true) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    return Peer(all, capture ? Peer::Output::Capture : Peer::Output::Discard);
}

std::string readLine(int fd) {
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

struct Outcome {
    int code;
    std::string output;
};

Outcome run(const std::string& program, const std::vector<std::string>& args) {
    Peer c = start(bin(program), args);
    std::string out = readAll(c.output());
    return {c.wait(20), out};
}

std::string facl(const fs::path& path) {
    Peer c = start("/usr/bin/getfacl", {"-p", "--omit-header", path.string()});
    std::string out = readAll(c.output());
    c.wait(10);
    return out;
}

bool haveAclTools() { return fs::exists("/usr/bin/getfacl") && ::getgrnam("korvia") != nullptr; }

}  // namespace

TEST(PermTool, CommandLineErrorsShowTheLineAndTheUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {{"-e", "-d", "-c", "/tmp/with", "blank"}, "Too many parameters.  If the path contains a space"},
        {{"-x", "-d", "-c", "/tmp/x"}, "Access for AUTHENTICATED USERS or EVERYONE or USERS must be specified.\n"},
        {{"-e", "-q", "-c", "/tmp/x"}, "Target on registry key or directory must be specified.\n"},
        {{"-e", "-d", "-z", "/tmp/x"}, "Child objects inherit permissions, or current item only must be specified.\n"},
        {{"-x", "-q", "-z", "/tmp/x"}, "Access for AUTHENTICATED USERS"},
        {{"-delete"}, "Too few parameters. Please supply the full path of the new directory.\n"},
        {{"-other", "x"}, "Too few parameters."},
    };
    for (const Case& c : cases) {
        Outcome r = run("PermTool", c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.output.rfind(c.first, 0), 0u) << r.output;
        EXPECT_NE(r.output.find("Usage: PermTool -<a|e|u|s> -<r|d|dr> -<i|c>"), std::string::npos);
        EXPECT_NE(r.output.find("       PermTool -rename <orig_fulL_reg_path>"), std::string::npos);
    }
}

TEST(PermTool, FolderGetsOneGroupEntryAndInheritsWhenAsked) {
    if (!haveAclTools()) GTEST_SKIP() << "getfacl or the korvia group is missing";
    korvia::test::TempRoot root;
    fs::path only = root.path() / "only";
    ASSERT_EQ(run("PermTool", {"-e", "-d", "-c", only.string()}).code, 0);
    std::string acl = facl(only);
    EXPECT_NE(acl.find("group:korvia:rwx"), std::string::npos) << acl;
    EXPECT_EQ(acl.find("default:"), std::string::npos) << acl;
    EXPECT_EQ(acl.find("other::rwx"), std::string::npos) << acl;  // never open to everyone

    // An entry of another account stays; the tool's own entry is there once.
    ASSERT_EQ(std::system(("setfacl -m u:nobody:r-x '" + only.string() + "'").c_str()), 0);
    ASSERT_EQ(run("PermTool", {"-a", "-d", "-i", only.string()}).code, 0);
    acl = facl(only);
    EXPECT_NE(acl.find("user:nobody:r-x"), std::string::npos) << acl;
    EXPECT_EQ(acl.find("group:korvia:rwx"), acl.rfind("group:korvia:rwx", acl.find("default:")));
    EXPECT_NE(acl.find("default:group:korvia:rwx"), std::string::npos) << acl;
}

TEST(PermTool, TreeGivesSubfoldersInheritanceAndFilesReadWrite) {
    if (!haveAclTools()) GTEST_SKIP() << "getfacl or the korvia group is missing";
    korvia::test::TempRoot root;
    fs::path tree = root.path() / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    std::ofstream(tree / "sub" / "file.txt") << "x";
    fs::create_symlink("/etc", tree / "link");  // not followed
    ASSERT_EQ(run("PermTool", {"-u", "-dr", "-c", tree.string()}).code, 0);
    EXPECT_EQ(facl(tree).find("default:"), std::string::npos);
    EXPECT_NE(facl(tree / "sub" / "deeper").find("default:group:korvia:rwx"), std::string::npos);
    std::string file = facl(tree / "sub" / "file.txt");
    EXPECT_NE(file.find("group:korvia:rw-"), std::string::npos) << file;
    EXPECT_EQ(facl("/etc").find("group:korvia"), std::string::npos);
}

TEST(PermTool, KeysAreCreatedDeletedAndRenamed) {
    korvia::test::TempRoot root;
    using korvia::platform::Hive;
    using korvia::platform::KeyFolder;
    fs::path key = KeyFolder(Hive::LocalMachine, "SOFTWARE\\Korvia Test\\Sub");
    if (haveAclTools()) {
        ASSERT_EQ(run("PermTool", {"-e", "-r", "-i", "\\HKLM\\SOFTWARE\\Korvia Test\\Sub"}).code, 0);
        EXPECT_TRUE(fs::is_directory(key));
        EXPECT_NE(facl(key).find("group:korvia:rwx"), std::string::npos);
    }
    fs::path user = KeyFolder(Hive::CurrentUser, "Software\\Korvia Medical\\A");
    ASSERT_FALSE(RegistryKey::Create(Hive::CurrentUser, "Software\\Korvia Medical\\A\\B")->SetString("v", "kept"));
    ASSERT_EQ(run("PermTool", {"-rename", "\\HKEY_CURRENT_USER\\Software\\Korvia Medical\\A",
                               "\\HKEY_CURRENT_USER\\Software\\Korvia Medical\\C"})
                  .code,
              0);
    EXPECT_FALSE(fs::exists(user));
    auto moved = RegistryKey::Open(Hive::CurrentUser, "Software\\Korvia Medical\\C\\B");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->GetString("v"), "kept");
    // Deleting a key that does not exist makes and removes it.
    ASSERT_EQ(run("PermTool", {"-delete", "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing"}).code, 0);
    EXPECT_FALSE(fs::exists(KeyFolder(Hive::LocalMachine, "SOFTWARE\\Nothing")));
    EXPECT_TRUE(fs::exists(KeyFolder(Hive::LocalMachine, "SOFTWARE")));
    EXPECT_EQ(run("PermTool", {"-delete", "\\HKEY_LOCAL_MACHINE\\"}).code, 1);  // never the hive itself
    EXPECT_EQ(run("PermTool", {"-delete", "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\..\\x"}).code, 1);
}

TEST(PermTool, RenameMergesIntoAnExistingKeyValueByValue) {
    korvia::test::TempRoot root;
    using korvia::platform::Hive;
    using korvia::platform::KeyValue;
    using korvia::platform::ValueType;
    auto from = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\Old");
    auto to = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\New");
    ASSERT_TRUE(from && to);
    const KeyValue binary{ValueType::Binary, std::string("\0\xff\n\t", 4)};
    ASSERT_FALSE(from->SetString("Shared", "from old"));
    ASSERT_FALSE(from->Set("Bytes", binary));
    ASSERT_FALSE(from->SetDword("", 7));
    ASSERT_FALSE(from->CreateSubKey("Sub")->SetMultiString("List", {"a", "b"}));
    ASSERT_FALSE(to->SetString("shared", "from new"));
    ASSERT_FALSE(to->SetString("Kept", "stays"));
    ASSERT_FALSE(to->CreateSubKey("Sub")->SetString("Own", "stays too"));
    ASSERT_FALSE(to->CreateSubKey("Other")->SetDword("n", 1));

    ASSERT_EQ(run("PermTool", {"-rename", "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Old", "\\HKLM\\SOFTWARE\\New"}).code, 0);
    EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Old"));
    EXPECT_EQ(to->GetString("SHARED"), "from old");  // names agree whatever their case
    EXPECT_EQ(to->GetString("Kept"), "stays");
    EXPECT_EQ(to->Get("Bytes"), binary);
    EXPECT_EQ(to->GetDword(""), 7u);
    auto sub = to->OpenSubKey("Sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->GetMultiString("List"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sub->GetString("Own"), "stays too");
    EXPECT_EQ(to->OpenSubKey("Other")->GetDword("n"), 1u);

    // An old key whose values cannot be read is not removed.
    auto damaged = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\Damaged");
    ASSERT_TRUE(damaged);
    ASSERT_FALSE(damaged->SetString("Port", "104"));
    std::ofstream(damaged->Folder() / "@values", std::ios::app) << "half a line";
    EXPECT_EQ(run("PermTool", {"-rename", "\\HKLM\\SOFTWARE\\Damaged", "\\HKLM\\SOFTWARE\\Moved"}).code, 1);
    EXPECT_TRUE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Damaged"));

    // An old key that does not exist leaves an empty new one.
    ASSERT_EQ(run("PermTool", {"-rename", "\\HKLM\\SOFTWARE\\Missing", "\\HKLM\\SOFTWARE\\Fresh"}).code, 0);
    auto fresh = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Fresh");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->Values().empty());
    EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Missing"));

    // Into its own subtree: refused, and nothing is lost.
    EXPECT_EQ(run("PermTool", {"-rename", "\\HKLM\\SOFTWARE\\New", "\\HKLM\\SOFTWARE\\new\\Deeper"}).code, 1);
    EXPECT_EQ(to->GetString("Kept"), "stays");
    EXPECT_TRUE(to->OpenSubKey("Sub"));
}

TEST(OsGate, ExitCodeAndMarkFollowTheCheck) {
    korvia::test::TempRoot root;
    fs::path release = root.path() / "os-release";
    fs::path mark = korvia::platform::KeyFolder(korvia::platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\SystemCheckOK");
    ::setenv("KORVIA_OS_RELEASE", release.c_str(), 1);
    std::ofstream(release) << "ID=debian\nVERSION_ID=\"11\"\n";
    Outcome old = run("OsGate", {});
    EXPECT_EQ(old.code, 1);
    EXPECT_NE(old.output.find("Operating System version: Debian 11"), std::string::npos);
    EXPECT_FALSE(fs::exists(mark));
    std::ofstream(release) << "ID=debian\nVERSION_ID=\"12\"\n";
    EXPECT_EQ(run("OsGate", {}).code, 0);
    EXPECT_TRUE(fs::is_directory(mark));
    fs::remove(release);
    EXPECT_EQ(run("OsGate", {}).code, 2);
    ::unsetenv("KORVIA_OS_RELEASE");
}

TEST(AutoAnswer, AnswersOnlyTheNamedProgramsDialog) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    korvia::test::TempRoot root;
    int displayPipe[2];
    ASSERT_EQ(::pipe(displayPipe), 0);
    Peer x = start("/usr/bin/Xvfb", {"-displayfd", std::to_string(displayPipe[1]), "-nolisten", "tcp"}, false);
    ::close(displayPipe[1]);
    std::string display = readLine(displayPipe[0]);
    ::close(displayPipe[0]);
    ASSERT_FALSE(display.empty());
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    // Programs are told apart by name: links with other names to the same dialog program.
    fs::copy_file(bin("question_dialog"), root.path() / "asking_tool");
    fs::copy_file(bin("question_dialog"), root.path() / "other_tool");
    fs::permissions(root.path() / "asking_tool", fs::perms::owner_all);
    fs::permissions(root.path() / "other_tool", fs::perms::owner_all);
    Peer decoyProgram = start((root.path() / "other_tool").string(), {"Question", "dialog"});
    Peer decoyType = start((root.path() / "asking_tool").string(), {"Question", "normal"});
    Peer decoyTitle = start((root.path() / "asking_tool").string(), {"Questions", "dialog"});
    Peer dialog = start((root.path() / "asking_tool").string(), {"Question", "dialog"});
    for (Peer* c : {&decoyProgram, &decoyType, &decoyTitle, &dialog}) ASSERT_EQ(readLine(c->output()), "shown");
    Peer answer = start(bin("AutoAnswer"), {"asking_tool"});
    EXPECT_EQ(answer.wait(20), 0);
    EXPECT_EQ(readLine(dialog.output()), "yes");
    EXPECT_EQ(dialog.wait(10), 0);
    for (Peer* c : {&decoyProgram, &decoyType, &decoyTitle}) EXPECT_EQ(c->waitMs(200), -1);  // not answered
    x.stop();
    ::unsetenv("DISPLAY");
}
