// The storage provider behind the dispatcher, fed by storescu; verification both ways.
#include "NetFixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/ReceiverContext.h"
#include "korvia/studyservices/StoreJournal.h"

namespace korvia::studyservices::test {
// While set, writes to the store's temporary files fail as on a full disk.
std::atomic<bool> g_diskFull{false};
// While set, moves from a pipe into a file (a streamed image's pixels) fail as on a full disk.
std::atomic<bool> g_diskFullInSplice{false};
// While set, the next write to a temporary file first suspends receiving (and clears it): a
// change made while an image is being stored.
std::atomic<bool> g_suspendAtWrite{false};
}  // namespace korvia::studyservices::test

// The store's file writes go through writev: this one, in the test program, is the one the
// library calls.
extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
    using Writev = ssize_t (*)(int, const struct iovec*, int);
    static Writev real = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
    using korvia::studyservices::test::g_diskFull, korvia::studyservices::test::g_suspendAtWrite;
    if (g_diskFull || g_suspendAtWrite) {
        char path[4096];
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        bool temporary = n > 5 && std::string(path, static_cast<std::size_t>(n)).ends_with(".part");
        if (temporary && g_suspendAtWrite.exchange(false))
            korvia::studyindex::test::SettingsKey().SetDword("Suspend Receive Operations", 1);
        if (temporary && g_diskFull) {
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, parts, count);
}

extern "C" ssize_t splice(int in, loff_t* inAt, int out, loff_t* outAt, size_t length, unsigned int flags) {
    using Splice = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
    static Splice real = reinterpret_cast<Splice>(dlsym(RTLD_NEXT, "splice"));
    struct stat status {};
    if (korvia::studyservices::test::g_diskFullInSplice && ::fstat(out, &status) == 0 && S_ISREG(status.st_mode)) {
        errno = ENOSPC;
        return -1;
    }
    return real(in, inAt, out, outAt, length, flags);
}

namespace korvia::studyservices::test {

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.77";

Attributes Ct(int image, const std::string& sop = {}) {
    Attributes a = studyindex::test::Image("Store", 77, 1, image);
    if (!sop.empty()) a[0x00080018] = sop;
    a[0x00080050] = "ACC77";
    return a;
}

TEST_F(ServicesNet, ThreeImagesOfANewStudyAreFiledIndexedQueuedAndAuditedOnce) {
    StartAudit();
    platform::RegistryKey settings = SettingsKey();
    settings.SetDword("KorviaPID", static_cast<std::uint32_t>(::getpid()));  // the viewer "runs"
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) files.push_back(Image("ct" + std::to_string(i) + ".dcm", Ct(i)));
    PulseCounter newImage("Global\\NewImageEvent", 4);
    PulseCounter newStudy("Global\\NewStudyEvent", 2);

    std::string output;
    ASSERT_EQ(StoreScu(files, &output), 0) << output;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    EXPECT_EQ(newImage.Finish(3), 3);
    EXPECT_EQ(newStudy.Finish(1), 1);

    fs::path series = index_->store / kStudy / (kStudy + ".1");
    for (int i = 1; i <= 3; ++i) {
        fs::path file = series / (kStudy + ".1." + std::to_string(i) + ".dcm");
        ASSERT_TRUE(fs::exists(file)) << file;
        std::string bytes = ReadFile(file);
        ASSERT_GT(bytes.size(), 132u);
        EXPECT_EQ(bytes.substr(128, 4), "DICM");
        EXPECT_NE(bytes.find("KORVIA"), std::string::npos) << "the source AE of the meta group";
    }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 3);

    sitebase::QUEUEITEM item = QueueItem(kStudy);
    EXPECT_STREQ(item.szStatus, "Idle");
    EXPECT_EQ(item.nImageCount, 3);
    EXPECT_EQ(item.nSeriesCount, 1);
    EXPECT_STREQ(item.szFromTo, "MODALITY");
    EXPECT_STREQ(item.szPatientID, "PStore");

    std::vector<sitebase::CKORVIASOP> sops;
    sitebase::SOPQueue::ReadFromSOPQueue(sops);
    ASSERT_EQ(sops.size(), 3u);
    EXPECT_EQ(sops[2].strSOPInstanceUID, kStudy + ".1.3");

    auto audits = sink_.WaitFor(1);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_NE(audits[0].find("code=\"110107\""), std::string::npos);
    EXPECT_NE(audits[0].find(kStudy), std::string::npos);
    EXPECT_NE(audits[0].find("ACC77"), std::string::npos);
    EXPECT_EQ(DicomLog().find("Doe^Store"), std::string::npos) << "patient names stay out of the log";

    // the same instance again, changed since: its file replaced whole, counted again, no more rows
    Attributes changed = Ct(1);
    changed[0x00080050] = "ACC78";
    ASSERT_EQ(StoreScu({Image("ct1-changed.dcm", changed)}), 0);
    ASSERT_TRUE(dispatcher_->WaitForAssociations(2));
    EXPECT_EQ(dispatcher_->StoreResults(), (std::vector<std::uint16_t>{0, 0})) << DicomLog();
    EXPECT_EQ(QueueItem(kStudy).nImageCount, 4);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 3);
    std::string replaced = ReadFile(series / (kStudy + ".1.1.dcm"));
    EXPECT_NE(replaced.find("ACC78"), std::string::npos);
    EXPECT_EQ(replaced.find("ACC77"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(series), fs::directory_iterator()), 3) << "nothing beside the images";
}

// Past a series' second image a file takes its name when whole, which fails when the name is
// taken: an instance sent again later on its association still replaces its file.
TEST_F(ServicesNet, AnInstanceSentAgainLaterOnItsAssociationReplacesItsFileWhole) {
    Attributes changed = Ct(2);
    changed[0x00080050] = "ACC78";
    std::vector<fs::path> files;
    for (int i = 1; i <= 4; ++i) files.push_back(Image("ct" + std::to_string(i) + ".dcm", Ct(i)));
    files.push_back(Image("ct2-changed.dcm", changed));
    ASSERT_EQ(StoreScu(files), 0);
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 4);
    fs::path series = index_->store / kStudy / (kStudy + ".1");
    std::string replaced = ReadFile(series / (kStudy + ".1.2.dcm"));
    EXPECT_NE(replaced.find("ACC78"), std::string::npos);
    EXPECT_EQ(replaced.find("ACC77"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(series), fs::directory_iterator()), 4) << "nothing beside the images";
}

// Images of two series mixed on one association (a folder of files sent in name order): each
// goes whole to its own series' folder, whichever folder the file made for it lies in, and one
// sent again while the other series' images come replaces its file.
TEST_F(ServicesNet, ImagesOfTwoSeriesMixedOnAnAssociationGoWholeToTheirFolders) {
    auto image = [](int series, int i) {
        Attributes a = studyindex::test::Image("Store", 77, series, i);
        a[0x00080050] = "ACC77";
        return a;
    };
    Attributes changed = image(1, 2);
    changed[0x00080050] = "ACC78";
    const std::vector<std::pair<int, int>> order = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {1, 4},
                                                    {2, 3}, {1, 5}, {2, 4}, {2, 5}};
    std::vector<fs::path> files;
    for (auto [series, i] : order)
        files.push_back(Image("s" + std::to_string(series) + "-" + std::to_string(i) + ".dcm", image(series, i)));
    files.push_back(Image("s1-2-changed.dcm", changed));
    ASSERT_EQ(StoreScu(files), 0);
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 10);
    for (int series : {1, 2}) {
        const fs::path folder = index_->store / kStudy / (kStudy + "." + std::to_string(series));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5)
            << folder << ": its five images and nothing beside them";
        for (int i = 1; i <= 5; ++i) {
            const std::string stored = ReadFile(folder / (kStudy + "." + std::to_string(series) + "." +
                                                          std::to_string(i) + ".dcm"));
            EXPECT_NE(stored.find(series == 1 && i == 2 ? "ACC78" : "ACC77"), std::string::npos) << series << "." << i;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(index_->store / kStudy), fs::directory_iterator()), 2);
}

// Each study of one association has its own entry in the job queue, counting its own images,
// and its own audit entry, in the order the studies came.
TEST_F(ServicesNet, EachStudyOfAnAssociationCountsItsOwnImagesInTheJobQueue) {
    StartAudit();
    const std::string other = "1.2.826.0.1.3680043.9.78";
    std::vector<fs::path> files = {Image("a1.dcm", Ct(1)), Image("a2.dcm", Ct(2)),
                                   Image("b1.dcm", studyindex::test::Image("Other", 78, 1, 1)),
                                   Image("c1.dcm", studyindex::test::Image("Third", 79, 1, 1))};
    std::string output;
    ASSERT_EQ(StoreScu(files, &output), 0) << output;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    EXPECT_EQ(QueueItem(kStudy).nImageCount, 2);
    sitebase::QUEUEITEM second = QueueItem(other);
    EXPECT_EQ(second.nImageCount, 1);
    EXPECT_EQ(second.nSeriesCount, 0);
    EXPECT_STREQ(second.szStatus, "Active");
    EXPECT_STREQ(second.szFromTo, "MODALITY");
    EXPECT_STREQ(second.szPatientID, "POther");
    sitebase::QUEUEITEM last = QueueItem("1.2.826.0.1.3680043.9.79");
    EXPECT_EQ(last.nImageCount, 1);
    EXPECT_EQ(last.nSeriesCount, 1);
    EXPECT_STREQ(last.szStatus, "Idle");
    auto audits = sink_.WaitFor(3);
    ASSERT_EQ(audits.size(), 3u);
    const std::string studies[] = {kStudy, other, "1.2.826.0.1.3680043.9.79"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(audits[i].find(studies[i]), std::string::npos) << i;
}

// What dcmdump shows of a file's data set, without the meta group and group lengths.
std::string DataSetDump(const fs::path& file) {
    std::string dump;
    korvia::test::RunTool("dcmdump -q +L " + file.string(), &dump);
    std::string kept;
    std::size_t start = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? dump.size() : end + 1;
        bool skipped = line.rfind("(0002,", 0) == 0 || (line.size() > 10 && line.compare(5, 6, ",0000)") == 0);
        if (!skipped) kept += line;
    }
    return kept;
}

// The sent `files` are the images 1..n of the test series, each in its place with the data set it
// was sent with; the store holds nothing else, no temporary file in any folder. The series folder.
fs::path ExpectStoredAsSent(const fs::path& store, const std::vector<fs::path>& files) {
    fs::path series = store / kStudy / (kStudy + ".1");
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path stored = series / (kStudy + ".1." + std::to_string(i + 1) + ".dcm");
        EXPECT_TRUE(fs::exists(stored)) << stored;
        EXPECT_EQ(DataSetDump(stored), DataSetDump(files[i])) << stored;
    }
    std::vector<fs::path> held;
    for (const auto& entry : fs::recursive_directory_iterator(store))
        if (!entry.is_directory()) held.push_back(entry.path());
    EXPECT_EQ(held.size(), files.size()) << "no temporary file; first: " << (held.empty() ? fs::path() : held.front());
    return series;
}

TEST_F(ServicesNet, ImagesOfOneAssociationAreStoredWholeWhetherTheirPixelsArriveInOnePieceOrMany) {
    // the first is read whole before it is stored, the others go to their files as they arrive:
    // large pixels over many PDUs, no pixels at all, and a small one last
    struct Case {
        Attributes file;
        std::size_t pixels;
    } cases[] = {
        {Ct(1), 32},
        {Ct(2), 200000},
        {Ct(3), 100000},
        {Ct(4), 0},
        {Ct(5), 32},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases) files.push_back(Image("ct" + std::to_string(files.size() + 1) + ".dcm", c.file, c.pixels));
    std::string output;
    ASSERT_EQ(StoreScu(files, &output), 0) << output;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    ExpectStoredAsSent(index_->store, files);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 5);
    EXPECT_EQ(One(*index_->db, "SELECT \"Rows\" FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {kStudy + ".1.4"}), "4");
}

// A file's bytes after its meta group (whose group length comes first); empty when it has none.
std::string DataSetBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0 || bytes.compare(132, 6, std::string("\x02\x00\x00\x00UL", 6)) != 0)
        return {};
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t start = 144 + (byte(140) | byte(141) << 8 | byte(142) << 16 | byte(143) << 24);
    return start <= bytes.size() ? bytes.substr(start) : std::string();
}

// A file's meta group as dcmdump lists it (UIDs as they stand), but its group length.
std::string MetaDump(const fs::path& file) {
    std::string dump, kept;
    korvia::test::RunTool("dcmdump -q -Un +L " + file.string(), &dump);
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("(0002,", 0) == 0 && line.rfind("(0002,0000)", 0) != 0) {
            line.erase(std::min(line.find(" #"), line.size()));
            line.erase(line.find_last_not_of(' ') + 1);
            kept += line + "\n";
        }
    return kept;
}

TEST_F(ServicesNet, ImagesLargerThanTheWriteBufferKeepTheirDataSetByteForByte) {
    // the first read whole, the others streamed; each spans several of the writer's buffers, and
    // the data set is written as it came
    const std::size_t sizes[] = {700000, 1300000, 600002};
    std::vector<fs::path> files;
    for (std::size_t pixels : sizes)
        files.push_back(Image("big" + std::to_string(files.size() + 1) + ".dcm", Ct(static_cast<int>(files.size()) + 1), pixels));
    std::string output;
    ASSERT_EQ(StoreScu(files, &output), 0) << output;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0}) << DicomLog();
    fs::path series = ExpectStoredAsSent(index_->store, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path stored = series / (kStudy + ".1." + std::to_string(i + 1) + ".dcm");
        std::string sent = DataSetBytes(files[i]), kept = DataSetBytes(stored);
        EXPECT_GT(sent.size(), sizes[i]);
        EXPECT_TRUE(kept == sent) << stored << ": the data set's bytes differ from the sent file's";
        // the meta group is the receiver's, the same whether the pixels were read whole or streamed
        const std::string meta = MetaDump(stored), instance = kStudy + ".1." + std::to_string(i + 1);
        EXPECT_EQ(meta.substr(0, meta.find("(0002,0010)")),
                  "(0002,0001) OB 00\\01\n(0002,0002) UI [1.2.840.10008.5.1.4.1.1.2]\n(0002,0003) UI [" + instance +
                      "]\n")
            << stored;
        const std::string first = MetaDump(series / (kStudy + ".1.1.dcm"));
        const std::string firstInstance = "[" + kStudy + ".1.1]";
        std::string expected = first;
        expected.replace(expected.find(firstInstance), firstInstance.size(), "[" + instance + "]");
        EXPECT_EQ(meta, expected) << stored;
        EXPECT_NE(meta.find("(0002,0016) AE [KORVIA]"), std::string::npos) << meta;
    }
}

TEST_F(ServicesNet, SuspendedReceivingIsRefusedWithOutOfResources) {
    SettingsKey().SetDword("Suspend Receive Operations", 1);
    std::string output;
    StoreScu({Image("ct.dcm", Ct(1))}, &output);
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    ASSERT_FALSE(dispatcher_->StoreResults().empty());
    EXPECT_EQ(dispatcher_->StoreResults()[0], 0xA700);
    EXPECT_NE(output.find("Refused: OutOfResources"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(index_->store / kStudy));
    sitebase::QUEUEITEM item = QueueItem(kStudy);
    EXPECT_STREQ(item.szStatus, "Failed");
    EXPECT_STREQ(item.szMessage, "Suspend DICOM Receive Operation!");
}

// Suspending while an association is under way refuses its next image, which is answered; the
// association ends after that answer.
TEST_F(ServicesNet, ReceivingSuspendedDuringAnAssociationRefusesItsNextImage) {
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) files.push_back(Image("ct" + std::to_string(i) + ".dcm", Ct(i)));
    g_suspendAtWrite = true;
    std::string output;
    StoreScu(files, &output);
    EXPECT_FALSE(g_suspendAtWrite.exchange(false)) << "the first image was written";
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0xA700}) << DicomLog();
    EXPECT_NE(output.find("Refused: OutOfResources"), std::string::npos) << output;
    fs::path series = index_->store / kStudy / (kStudy + ".1");
    EXPECT_TRUE(fs::exists(series / (kStudy + ".1.1.dcm")));
    EXPECT_FALSE(fs::exists(series / (kStudy + ".1.2.dcm")));
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 1);
}

// storescu going on after each refusal (-nh), as the association does: how many of the files it
// was told were refused for want of resources.
std::size_t OutOfResourcesRefusals(int port, const std::vector<fs::path>& files, std::string& output) {
    std::string command = "storescu -v -nh -aet MODALITY -aec KORVIA 127.0.0.1 " + std::to_string(port);
    for (const auto& f : files) command += " " + f.string();
    korvia::test::RunTool(command, &output);
    std::size_t refused = 0;
    for (std::size_t at = output.find("Refused: OutOfResources"); at != std::string::npos;
         at = output.find("Refused: OutOfResources", at + 1))
        ++refused;
    return refused;
}

// Where the disk fills: at the writes of an image's head and gathered blocks, or (a large image)
// while its pixels after the first PDU pass from the socket through a pipe into the file.
struct DiskFull {
    const char* where;
    std::atomic<bool>* flag;
    std::size_t pixelBytes;
};

class FullDisk : public ServicesNet, public ::testing::WithParamInterface<DiskFull> {};

TEST_P(FullDisk, RefusesEachImageWithOutOfResourcesStoresNothingAndTheAssociationGoesOn) {
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) files.push_back(Image("ct" + std::to_string(i) + ".dcm", Ct(i), GetParam().pixelBytes));
    *GetParam().flag = true;
    std::string output;
    const std::size_t refused = OutOfResourcesRefusals(port_, files, output);
    *GetParam().flag = false;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(dispatcher_->StoreResults(), std::vector<std::uint16_t>{0xA700}) << DicomLog();
    EXPECT_EQ(refused, 3u) << output;
    EXPECT_TRUE(!fs::exists(index_->store) || fs::is_empty(index_->store)) << "no file, no temporary file, no folder";
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 0);

    ASSERT_EQ(StoreScu(files, &output), 0) << output;
    ASSERT_TRUE(dispatcher_->WaitForAssociations(2));
    EXPECT_EQ(dispatcher_->StoreResults().back(), 0) << DicomLog();
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 3);
    ExpectStoredAsSent(index_->store, files);
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDisk,
                         ::testing::Values(DiskFull{"AtTheWrites", &g_diskFull, 20000},
                                           DiskFull{"WhileThePixelsPassFromTheSocket", &g_diskFullInSplice, 600000}),
                         [](const ::testing::TestParamInfo<DiskFull>& info) { return std::string(info.param.where); });

// The id of a process that has ended (as a receiver killed before this start), or "".
std::string EndedProcess() {
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    if (ended < 0) return {};
    ::waitpid(ended, nullptr, 0);
    return std::to_string(ended);
}

TEST_F(ServicesNet, AJournalLeftByAnEndedReceiverIsIndexedAndItsUnfinishedFilesRemoved) {
    const std::string owner = EndedProcess();
    ASSERT_FALSE(owner.empty());
    fs::path series = index_->store / kStudy / (kStudy + ".1");
    fs::create_directories(series);
    fs::path answered = series / (kStudy + ".1.1.dcm"), gone = series / (kStudy + ".1.2.dcm");
    fs::copy_file(Image("ct1.dcm", Ct(1)), answered);
    fs::path unfinished = series / (kStudy + ".1.2.dcm." + owner + ".7.part");
    fs::path someoneElses = series / (kStudy + ".1.3.dcm.1.7.part");
    for (const fs::path& part : {unfinished, someoneElses}) std::ofstream(part) << "half";
    fs::create_directories(StoreJournal::Folder());
    fs::path journal = StoreJournal::Folder() / (owner + ".7.1.journal");
    // the last line was cut by the kill
    std::ofstream(journal) << "F " << series.string() << "\nS " << answered.string() << "\nS " << gone.string()
                           << "\nS " << series.string();
    fs::path live = StoreJournal::Folder() / (std::to_string(::getppid()) + ".1.1.journal");
    std::ofstream(live) << "S " << answered.string() << "\n";

    ReceiverContext receiver;  // the index context the recovery writes with
    EXPECT_EQ(StoreJournal::Recover(receiver, library_.GetApplicationID()), 1);
    EXPECT_EQ(One(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {kStudy + ".1.1"}), "1");
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::exists(someoneElses)) << "another process's file";
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(live)) << "a running process's journal is its own";
    fs::remove(live);
}

TEST_F(ServicesNet, AnsweredTemporaryFilesOfAnEndedReceiverArePutInPlaceBeforeItsLeftoversGo) {
    const std::string owner = EndedProcess();
    ASSERT_FALSE(owner.empty());
    // two associations of the process: their temporary files share the storage folder
    fs::path store = index_->store;
    fs::create_directories(store);
    auto temporary = [&](const std::string& sop, int association) {
        return store / (sop + ".dcm." + owner + "." + std::to_string(association) + ".part");
    };
    auto final = [&](const std::string& sop) { return store / kStudy / (kStudy + ".1") / (sop + ".dcm"); };
    const std::string first = kStudy + ".1.1", second = kStudy + ".1.2", cut = kStudy + ".1.3";
    fs::copy_file(Image("ct1.dcm", Ct(1)), temporary(first, 7));
    fs::copy_file(Image("ct2.dcm", Ct(2)), temporary(second, 8));
    std::ofstream(temporary(cut, 8)) << "half";
    // made for a next image: in the storage folder, or in the folder of the image before
    const fs::path spare = store / ("spare-4.dcm." + owner + ".8.part");
    const fs::path seriesSpare = final(second).parent_path() / ("spare-5.dcm." + owner + ".8.part");
    fs::create_directories(seriesSpare.parent_path());
    std::ofstream{spare};
    std::ofstream{seriesSpare};
    fs::create_directories(StoreJournal::Folder());
    fs::path journals[] = {StoreJournal::Folder() / (owner + ".7.1.journal"),
                           StoreJournal::Folder() / (owner + ".8.2.journal")};
    // the first was noted for its place, found an older copy there and was noted again under its
    // temporary name
    fs::create_directories(final(first).parent_path());
    Attributes older = Ct(1);
    older[0x00080050] = "ACC76";
    fs::copy_file(Image("ct1-older.dcm", older), final(first));
    std::ofstream(journals[0]) << "F " << store.string() << "\nS " << final(first).string() << "\nP "
                               << temporary(first, 7).string() << "\nS " << final(first).string() << "\n";
    // the second's last image was being written when the process ended: its lines were cut
    std::ofstream(journals[1]) << "F " << store.string() << "\nP " << temporary(second, 8).string() << "\nS "
                               << final(second).string() << "\nF " << seriesSpare.parent_path().string()
                               << "\nP " << temporary(cut, 8).string() << "\nS " << final(cut).string();

    ReceiverContext receiver;  // the index context the recovery writes with
    EXPECT_EQ(StoreJournal::Recover(receiver, library_.GetApplicationID()), 2);
    for (const std::string& sop : {first, second}) {
        EXPECT_TRUE(fs::is_regular_file(final(sop))) << sop;
        EXPECT_EQ(One(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {sop}), "1");
    }
    EXPECT_EQ(ReadFile(final(first)).find("ACC76"), std::string::npos) << "the answered copy replaced the older";
    EXPECT_FALSE(fs::exists(final(cut)));
    for (const fs::path& left : {temporary(first, 7), temporary(second, 8), temporary(cut, 8), spare, seriesSpare})
        EXPECT_FALSE(fs::exists(left)) << left;
    for (const fs::path& journal : journals) EXPECT_FALSE(fs::exists(journal));
}

// A receiver killed after it answered an image and made the next image's temporary file in that
// image's new series folder: the answered file is put in place and indexed, the other removed.
TEST_F(ServicesNet, ATemporaryFileInTheFolderOfTheImageAnsweredLastIsRemovedAfterAKill) {
    fs::path store = index_->store;
    fs::create_directories(store);
    const std::string mark = ".dcm." + std::to_string(::getpid()) + ".9.part";
    fs::path answered = store / (kStudy + ".1.1" + mark);
    fs::copy_file(Image("ct1.dcm", Ct(1)), answered);
    fs::path placed = store / kStudy / (kStudy + ".1") / (kStudy + ".1.1.dcm");
    fs::path next = placed.parent_path() / ("spare-1" + mark);
    {
        StoreJournal journal(9);
        ASSERT_TRUE(journal.Writing(store.string()));
        ASSERT_TRUE(journal.Answering(answered.string(), placed.string()));
        fs::create_directories(placed.parent_path());
        ASSERT_TRUE(journal.Writing(placed.parent_path().string()));
        std::ofstream{next} << "half";
        // the process ends here: what its journal holds is all there is
        ReceiverContext receiver;  // the index context the recovery writes with
        EXPECT_EQ(StoreJournal::Recover(receiver, library_.GetApplicationID()), 1);
    }
    EXPECT_TRUE(fs::is_regular_file(placed));
    EXPECT_EQ(One(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {kStudy + ".1.1"}), "1");
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(answered));
}

TEST_F(ServicesNet, StorageIsOpenToAnyPeerUnlessRestrictedToTheServerTable) {
    fs::path file = Image("ct.dcm", Ct(1));
    auto addServer = [&](const char* ae, const char* host) {
        sitebase::odbc::Statement(*index_->db)
            .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port]) VALUES (?, ?, ?)",
                     {sitebase::odbc::Value(std::string(ae)), sitebase::odbc::Value(std::string(host)),
                      sitebase::odbc::Value(std::string("0"))});
    };
    struct Step {
        const char* what;
        std::function<void()> arrange;
        std::uint16_t status;
    };
    const Step steps[] = {
        {"unrestricted, unknown caller", [] {}, 0x0000},
        {"restricted, unknown caller", [] { SettingsKey().SetDword("Store From Known AEs Only", 1); }, 0x0124},
        {"restricted, known AE on another host", [&] { addServer("MODALITY", "192.0.2.1"); }, 0x0124},
        {"restricted, known AE on this host", [&] { addServer("MODALITY", "127.0.0.1"); }, 0x0000},
        {"restricted, known AE, no host given", [&] {
             sitebase::odbc::Statement(*index_->db).Execute("DELETE FROM [Server]", {});
             addServer("MODALITY", "");
         }, 0x0000},
    };
    int associations = 0;
    for (const Step& step : steps) {
        step.arrange();
        fs::remove_all(index_->store / kStudy);
        std::string output;
        StoreScu({file}, &output);
        ASSERT_TRUE(dispatcher_->WaitForAssociations(++associations));
        EXPECT_EQ(dispatcher_->StoreResults().back(), step.status) << step.what;
        EXPECT_EQ(fs::exists(index_->store / kStudy), step.status == 0) << step.what;
    }
}

TEST_F(ServicesNet, UidsThatAreNotUidsMakeNoFileAndNoFolder) {
    struct Case {
        std::uint32_t tag;
        std::string value;
    };
    const Case cases[] = {{0x00080018, kStudy + ".1.9a"}, {0x0020000D, "1.2.3.x"}, {0x0020000E, ".."}};
    int associations = 0;
    for (const Case& c : cases) {
        Attributes a = Ct(9);
        a[c.tag] = c.value;
        if (c.tag == 0x0020000D) a[0x0020000E] = "1.2.3.1", a[0x00080018] = "1.2.3.1.1";
        std::string output;
        StoreScu({Image("bad.dcm", a)}, &output);
        ASSERT_TRUE(dispatcher_->WaitForAssociations(++associations));
        EXPECT_EQ(dispatcher_->StoreResults().back(), 0x0110) << c.value;
    }
    EXPECT_FALSE(fs::exists(index_->store / "1.2.3.x"));
    EXPECT_FALSE(fs::exists(index_->store / kStudy / ".." / (kStudy + ".1.9.dcm")));
    for (auto& entry : fs::recursive_directory_iterator(index_->store))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

TEST_F(ServicesNet, VerificationIsAnsweredAndAskedFor) {
    std::string output;
    EXPECT_EQ(korvia::test::RunTool("echoscu -aet MODALITY -aec KORVIA 127.0.0.1 " + std::to_string(port_), &output), 0)
        << output;
    CEchoCommand echo(library_.GetApplicationID());
    EXPECT_EQ(echo.ProcessCEchoTarget("KORVIA", "127.0.0.1", port_), DK_NORMAL_COMPLETION) << DicomLog();
    EXPECT_FALSE(echo.ProcessCECHORQ(0, "STANDARD_ECHO"));
    EXPECT_NE(DicomLog().find("CEchoCommand::ProcessCECHORQ : Invalid association ID = 0."), std::string::npos);

    int closed = FreePort();
    SettingsKey().SetDword("DICOM Logging Level", 0);
    EXPECT_NE(echo.ProcessCEchoTarget("NOBODY", "127.0.0.1", closed), DK_NORMAL_COMPLETION);
    EXPECT_NE(DicomLog().find("Uanble to open an assoication(AETitle = NOBODY"), std::string::npos);
}

// A program started while the receiver listens and serves an association (a helper, a tool)
// holds neither socket: it could keep the port bound, or the association open, past our end.
TEST_F(ServicesNet, AProgramStartedMeanwhileHoldsNeitherTheListenerNorTheAssociation) {
    int association = -1;
    int port = port_;
    ASSERT_EQ(DK_Open_Association(library_.GetApplicationID(), &association, "KORVIA", &port, "127.0.0.1",
                                  "Verification_Service_List"),
              DK_NORMAL_COMPLETION)
        << DicomLog();
    std::string fds;
    EXPECT_EQ(korvia::test::RunTool("ls -l /proc/self/fd/", &fds), 0);
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_EQ(DK_Close_Association(&association), DK_NORMAL_COMPLETION);
}

TEST(StoreRootNames, RolesAndSyntaxes) {
    EXPECT_STREQ(CStoreRoot::GetRoleDescription(0), "SCU");
    EXPECT_STREQ(CStoreRoot::GetRoleDescription(2), "BOTH");
    EXPECT_STREQ(CStoreRoot::GetRoleDescription(3), "Unknown");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(100)), "Implicit VR Little Endian");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(104)), "Unknown Transfer Syntax");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(125)), "JPEG 2000");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(128)), "Unknown Transfer Syntax");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(130)), "Private Syntax 2");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(131)), "Unknown Transfer Syntax");
    EXPECT_STREQ(CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(99)), "Unknown Transfer Syntax");
}

}  // namespace

}  // namespace korvia::studyservices::test
