// The hologram order's files on disk: the cabinet's contents and the slab images in it (read
// back), the files left after each way an export ends, and an online order uploaded to an FTP
// server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <set>

#include "IndexSupport.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/test/ToolkitFiles.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Screen.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/DSXDICOMFile.h"
#include "korvia/viewer/volumeview/HologramExport.h"

namespace fs = std::filesystem;
using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::volumeview;

namespace {

// argv: port, folder, bytes read per second (0: no limit)
const char* kFtpServer = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_user('hologram', '4711', sys.argv[2], perm='elradfmw')
FTPHandler.authorizer = a
if int(sys.argv[3]) > 0:
    ThrottledDTPHandler.read_limit = int(sys.argv[3])
    FTPHandler.dtp_handler = ThrottledDTPHandler
FTPServer(('127.0.0.1', int(sys.argv[1])), FTPHandler).serve_forever()
)";

// Gives bare file names without their folders, and only the direct entries. A set makes
// comparisons independent of directory order. The iterator throws when the folder does not exist,
// so a passing comparison also shows that the folder is there.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Each test gets a new instance with its own temporary tree, toolkit library and UID counter. The
// callbacks made by Setup() capture this object and the setup points at its library, so an
// exporter must not outlive the test body.
struct Hologram : ::testing::Test {
    std::unique_ptr<korvia::test::TempRoot> root;
    objects::CDICOMLibrary library;
    fs::path store, install, orders;
    std::vector<std::uint16_t> slabs;
    // Counts the UIDs handed out by newUID. The expected UIDs in the tests depend on how many were
    // drawn before, so an additional draw in the export shifts them.
    int uid = 0;
    // Read when the export asks for the slabs, not when Setup() runs. While it is false the
    // callback returns a default SlabVolume.
    bool slabsAvailable = true;

    void SetUp() override {
        root = std::make_unique<korvia::test::TempRoot>();
        const fs::path work = root->path() / "work";
        fs::create_directories(work);
        // The toolkit's files have to be in the work folder before Initialize is given that
        // folder.
        korvia::test::CopyToolkitFiles(work);
        ASSERT_TRUE(library.Initialize(work.c_str(), "KORVIA"));
        // The install path ends in a slash because a later test appends a folder name to its
        // string. The orders folder is only named here; creating it is left to the exporter.
        store = root->path() / "store", install = root->path() / "install/", orders = root->path() / "orders";
        fs::create_directories(install);
        // two stored images of the series
        for (int i = 1; i <= 2; ++i) {
            // The UIDs made from these arguments have to match the ones written out in First():
            // study ...9.5, series ...9.5.1 and images ...9.5.1.1 and ...9.5.1.2.
            studyindex::test::Attributes a = studyindex::test::Image("7", 5, 1, i);
            a[0x00100030] = "19500101", a[0x00100040] = "F", a[0x00080050] = "ACC77";
            // The store is laid out as study UID / series UID / SOP instance UID.dcm. For the
            // second image the folders already exist, which create_directories accepts.
            fs::create_directories(store / a[0x0020000D] / a[0x0020000E]);
            studyindex::test::MakeFile(store / a[0x0020000D] / a[0x0020000E] / (a[0x00080018] + ".dcm"), a);
        }
        // 3 slabs of 8 x 6, slab k holding 100 k + x
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) slabs.push_back(static_cast<std::uint16_t>(100 * k + x));
    }
    // Runs even when an assertion in SetUp failed, and before the members are destroyed, so the
    // temporary tree still exists at this point.
    void TearDown() override { DK_Library_Release(); }

    // Builds the source header in memory, with the identity and UIDs of the first stored file.
    // Each call returns a new object, so a test can change one without affecting another setup.
    std::shared_ptr<CImage> First() {
        auto image = std::make_shared<CImage>("1.2.826.0.1.3680043.9.5.1.1", nullptr, 0, nullptr);
        image->patientsName = "Doe^7", image->patientID = "P7", image->patientsBirthDate = "19500101";
        image->patientsSex = "F", image->accessionNumber = "ACC77";
        image->studyInstanceUID = "1.2.826.0.1.3680043.9.5", image->seriesInstanceUID = "1.2.826.0.1.3680043.9.5.1";
        image->modality = "CT", image->sopClassUID = "1.2.840.10008.5.1.4.1.1.2";
        image->samplesPerPixel = 1, image->photometric = "MONOCHROME2";
        // Twelve stored bits in a 16-bit word, so the high bit is 12 - 1 = 11. The slabs of this
        // source are expected to keep the 12.
        image->bitsAllocated = 16, image->bitsStored = 12, image->highBit = 11, image->pixelRepresentation = 0;
        image->rescaleIntercept = -1024, image->rescaleSlope = 1, image->rowSpacing = 0.5;
        image->headerWindowWidth = 400, image->headerWindowCentre = 40;
        return image;
    }
    HologramExportSetup Setup(const HologramOrderChoice& order) {
        HologramExportSetup s;
        s.order = order;
        s.first = First();
        s.transferSyntax = "1.2.840.10008.1.2.4.70 ";  // a compressed source: the slabs are not
        // Has to equal the number of files SetUp() writes to the store.
        s.seriesImageCount = 2;
        s.storageDir = store.string(), s.installDir = install.string();
        s.library = &library;
        // Short texts under the numbers the export looks up, so the expected reports can be
        // spelled out. Offline, Report(0) is 59468 with the order id and then the folder, a blank
        // line, and 59469 with the id; online it is 59467 with the id.
        s.texts = {{59466, "bad %s"}, {59467, "uploaded %s"}, {59468, "stored %s in %s"}, {59469, "copy %s.cab"},
                   {59474, "%d%%"}, {59513, "CONFIDENTIAL"}, {59514, "%d%%"}, {59515, "%d%%"}, {59516, "no FTP address"},
                   {59517, "%s: upload error "}, {5178, "upload error: %s"}};
        s.slabbedVolume = [this] {
            SlabVolume v;
            if (!slabsAvailable) return v;
            // The volume borrows the vector's memory, so slabs must hold width * height * count
            // values (8 * 6 * 3 = 144) and must not be resized while an export runs.
            v.data = slabs.data(), v.width = 8, v.height = 6, v.count = 3, v.sliceSpacing = 1.5f, v.depth = 40;
            return v;
        };
        // Replaces the real order generation: it writes a placeholder to each of the three paths
        // and reports success. The tests therefore check these files by name only, not by content.
        s.generateOrder = [](const std::string& lut, const std::string& vox, const std::string& jpg) {
            for (const std::string& f : {lut, vox, jpg}) std::ofstream(f) << "order part";
            return true;
        };
        // Increments before use, so the first UID of a test ends in .84.1 and the second in .84.2.
        s.newUID = [this] { return "1.2.826.0.1.3680043.9.84." + std::to_string(++uid); };
        return s;
    }
    // Reads one tag back from a written file. Failures come back as marker strings, which show up
    // in the failed comparison; an unreadable file thus differs from a missing tag and cannot pass
    // as a blank value.
    std::string Tag(const fs::path& file, std::uint16_t group, std::uint16_t element) {
        app::DSXDICOMFile dicom(library.GetApplicationID());
        if (dicom.Open(file.string(), true) != 0) return "<unreadable>";
        std::string value;
        return dicom.GetTagValue(group, element, value) == 0 ? value : "<none>";
    }
    // An FTP server of the test's own on 127.0.0.1 serving `served`; false when none runs.
    std::unique_ptr<korvia::test::Peer> ftp;
    // Set by Serve(), which must run before a test puts the port into the setup's ftpServer.
    int ftpPort = 0;
    bool Serve(const fs::path& served, int readLimit) {
        // A non-zero exit means that the interpreter or the module is missing. The callers then
        // skip the test instead of failing it.
        if (std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0) return false;
        // The server's user gets this folder as home, and the Python library refuses a home that
        // does not exist.
        fs::create_directories(served);
        ftpPort = korvia::test::FreePort();
        ftp = std::make_unique<korvia::test::Peer>(std::vector<std::string>{
            "/usr/bin/python3", "-c", kFtpServer, std::to_string(ftpPort), served.string(), std::to_string(readLimit)});
        // Tries one connection with a new socket each time and closes it again; success means that
        // the server is listening.
        auto accepts = [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET, a.sin_port = htons(static_cast<std::uint16_t>(ftpPort));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            return ok;
        };
        // The interpreter needs time to start, so the probe is repeated for up to 20 seconds. The
        // ftp member keeps the server process for the rest of the test.
        return korvia::test::Eventually(accepts, std::chrono::seconds(20));
    }
    // The user id and account number must equal the login the server script registers. The series
    // and name options keep their defaults unless the test sets them.
    HologramOrderChoice OnlineOrder(const std::string& id) {
        HologramOrderChoice order;
        order.orderId = id, order.localFolder = orders.string(), order.online = true;
        order.userId = "hologram", order.accountNumber = "4711";
        return order;
    }
    // The cabinet's entries, unpacked into `into`.
    std::set<std::string> Unpack(const fs::path& cabinet, const fs::path& into) {
        fs::create_directories(into);
        // An EXPECT, because the ASSERT macros need a function that returns void. After a failed
        // unpack the caller's name comparison still runs on whatever was extracted.
        EXPECT_EQ(korvia::test::RunTool("gcab -x -C '" + into.string() + "' '" + cabinet.string() + "'"), 0);
        return Names(into);
    }
};

}  // namespace

// The slab number is padded to three digits but never cut, so 1000 takes four. Index 2 of 3 is the
// last slab and lies at the full depth: 40 * 1.5 = 60.
TEST(HologramNames, SlabFilesAndPositions) {
    EXPECT_EQ(HologramExport::SlabFileName("A1B-2CDE", 0), "A1B-2CDE_000.dcm");
    EXPECT_EQ(HologramExport::SlabFileName("A1B-2CDE", 999), "A1B-2CDE_999.dcm");
    EXPECT_EQ(HologramExport::SlabFileName("A1B-2CDE", 1000), "A1B-2CDE_1000.dcm");
    EXPECT_FLOAT_EQ(HologramExport::SlabPosition(2, 3, 1.5f, 40), 60.0f);
    EXPECT_FLOAT_EQ(HologramExport::SlabPosition(0, 1, 1.5f, 40), 0.0f) << "one slab: no division by zero";
}

// Offline, the name removed, one sample file: the folder keeps the cabinet and the picture; the
// cabinet holds the order files, the slabs and the sample, all without the patient's identity.
TEST_F(Hologram, AnOfflineOrderLeavesTheCabinetAndThePicture) {
    HologramOrderChoice order;
    order.orderId = "A1B-2CDE", order.localFolder = orders.string(), order.removeName = true;
    HologramExport exporter(Setup(order));
    ASSERT_TRUE(exporter.PrepareFolder());
    ASSERT_EQ(exporter.Run(), 0);
    // The LUT, vox and slab files are gone once they are in the cabinet. This is checked before
    // the skip below, so it is covered even without the unpacking tool.
    EXPECT_EQ(Names(orders), (std::set<std::string>{"A1B-2CDE.cab", "A1B-2CDE.jpg"}));
    EXPECT_EQ(exporter.Report(0), "stored A1B-2CDE in " + orders.string() + "\n\ncopy A1B-2CDE.cab");
    if (!fs::exists("/usr/bin/gcab")) GTEST_SKIP() << "gcab is missing";
    const fs::path out = root->path() / "unpacked";
    EXPECT_EQ(Unpack(orders / "A1B-2CDE.cab", out),
              (std::set<std::string>{"A1B-2CDE.LUT", "A1B-2CDE.vox", "A1B-2CDE.jpg", "A1B-2CDE_000.dcm", "A1B-2CDE_001.dcm",
                                     "A1B-2CDE_002.dcm", "A1B-2CDE_TAG.dcm"}));
    const fs::path slab = out / "A1B-2CDE_002.dcm";
    EXPECT_EQ(Tag(slab, 0x0010, 0x0010), "TOP SECRET");
    // what else names the patient is left empty
    auto blank = [](const std::string& v) { return v.empty() || v == "<none>"; };
    // Patient ID, birth date and sex. An absent tag and an empty one both count as blank.
    for (std::uint16_t e : {0x0020, 0x0030, 0x0040}) EXPECT_TRUE(blank(Tag(slab, 0x0010, e))) << std::hex << e;
    EXPECT_TRUE(blank(Tag(slab, 0x0008, 0x0050)));
    EXPECT_EQ(Tag(slab, 0x0020, 0x000D), "1.2.826.0.1.3680043.9.84.1") << "a new study";
    // The second UID drawn, with .1 appended, is the series; each slab appends its number to that.
    // File names count from 0 and instance numbers from 1, so file _002 is instance 3.
    EXPECT_EQ(Tag(slab, 0x0020, 0x000E), "1.2.826.0.1.3680043.9.84.2.1");
    EXPECT_EQ(Tag(slab, 0x0008, 0x0018), "1.2.826.0.1.3680043.9.84.2.1.3");
    EXPECT_EQ(Tag(slab, 0x0020, 0x0013), "3");
    // Rows come from the slab's height and columns from its width; the unequal sizes 6 and 8 would
    // reveal a swap.
    EXPECT_EQ(Tag(slab, 0x0028, 0x0010), "6");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0011), "8");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0100), "16");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0101), "12");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0030), "0.500000\\0.500000");
    EXPECT_EQ(Tag(slab, 0x0020, 0x0032), "0.000000\\0.000000\\60.000000");
    EXPECT_EQ(Tag(slab, 0x0002, 0x0010), "1.2.840.10008.1.2") << "the pixels are not compressed";
    const fs::path sample = out / "A1B-2CDE_TAG.dcm";
    // The sample takes its replacement name from text 59513, unlike the slabs, whose name is a
    // different one.
    EXPECT_EQ(Tag(sample, 0x0010, 0x0010), "CONFIDENTIAL");
    EXPECT_TRUE(blank(Tag(sample, 0x0010, 0x0020)));
    EXPECT_TRUE(blank(Tag(sample, 0x0008, 0x0050)));
    EXPECT_EQ(Tag(sample, 0x0008, 0x0018), "1.2.826.0.1.3680043.9.5.1.1") << "the stored image itself";
}

// A source of another pixel layout still gets a header that says 16-bit grey slabs.
TEST_F(Hologram, SlabsOfAColourSourceAreDescribedAsTheGreyValuesTheyHold) {
    HologramOrderChoice order;
    order.orderId = "RGB-0001", order.localFolder = orders.string(), order.includeSeries = true;
    HologramExportSetup setup = Setup(order);
    auto first = First();
    first->samplesPerPixel = 3, first->photometric = "RGB", first->bitsAllocated = 8, first->bitsStored = 8;
    first->highBit = 7;
    // Replaces the grey header Setup() put in. This has to happen before the setup is moved into
    // the exporter.
    setup.first = first;
    HologramExport exporter(std::move(setup));
    ASSERT_TRUE(exporter.PrepareFolder());
    ASSERT_EQ(exporter.Run(), 0);
    if (!fs::exists("/usr/bin/gcab")) GTEST_SKIP() << "gcab is missing";
    const fs::path out = root->path() / "unpacked";
    const std::set<std::string> names = Unpack(orders / "RGB-0001.cab", out);
    EXPECT_EQ(names.count("1.2.826.0.1.3680043.9.5.1.2.dcm"), 1u) << "the whole series is in";
    EXPECT_EQ(names.count("RGB-0001_TAG.dcm"), 0u);
    const fs::path slab = out / "RGB-0001_000.dcm";
    EXPECT_EQ(Tag(slab, 0x0028, 0x0002), "1");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0004), "MONOCHROME2");
    EXPECT_EQ(Tag(slab, 0x0028, 0x0100), "16");
    // The 8 stored bits of the colour source must not be carried over: with 8 declared, the upper
    // byte of each 16-bit grey value would count as unused.
    EXPECT_EQ(Tag(slab, 0x0028, 0x0101), "16");
    EXPECT_EQ(Tag(slab, 0x0010, 0x0010), "Doe^7") << "the name kept when not asked otherwise";
}

// What each way out leaves in the folder.
TEST_F(Hologram, FailuresAndCancelLeaveNoHalfOrder) {
    struct Case {
        const char* what;
        bool online, slabs, cancel;
        std::set<std::string> left;
    } cases[] = {
        {"no slab volume", false, false, false, {}},
        {"cancelled before the slabs", false, true, true, {}},
        {"no FTP address set up", true, true, false, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        HologramOrderChoice order;
        // Each case has a folder of its own (F-1, F-2, F-3), so files left by one cannot appear in
        // the result of another.
        order.orderId = "F-" + std::to_string(++n), order.localFolder = (orders / order.orderId).string();
        order.online = c.online;
        slabsAvailable = c.slabs;
        HologramExport exporter(Setup(order));
        ASSERT_TRUE(exporter.PrepareFolder()) << c.what;
        // Cancelled before Run() starts: the request must be remembered, not reset at the
        // beginning of the run.
        if (c.cancel) exporter.Cancel();
        // A failure and a cancel both return 1, and Report(1) is empty for both.
        EXPECT_EQ(exporter.Run(), 1) << c.what;
        EXPECT_EQ(Names(exporter.Folder()), c.left) << c.what;
        EXPECT_EQ(exporter.Report(1), "") << c.what;
    }
    slabsAvailable = true;
    // an empty local folder is the install folder's order folder
    HologramOrderChoice order;
    order.orderId = "E-1";
    HologramExport exporter(Setup(order));
    ASSERT_TRUE(exporter.PrepareFolder());
    // The install path already ends in a slash, so plain concatenation gives a folder inside it.
    EXPECT_EQ(exporter.Folder(), fs::path(install.string() + "Zivoded"));
    EXPECT_TRUE(fs::is_directory(exporter.Folder()));
}

// Online, the whole series with the name removed: the cabinet reaches the server and goes from
// the folder; the anonymised copies and the picture stay.
TEST_F(Hologram, AnOnlineOrderIsUploadedAndItsCabinetRemoved) {
    const fs::path served = root->path() / "served";
    if (!Serve(served, 0)) GTEST_SKIP() << "no FTP server (python3-pyftpdlib)";

    HologramOrderChoice order = OnlineOrder("ON-0001");
    order.includeSeries = true, order.removeName = true;
    HologramExportSetup setup = Setup(order);
    setup.ftpServer = "127.0.0.1:" + std::to_string(ftpPort);
    setup.requireTls = false;  // the test's server has no certificate
    HologramExport exporter(std::move(setup));
    ASSERT_TRUE(exporter.PrepareFolder());
    const int exit = exporter.Run();
    // Turns each notice into a test failure carrying its text, before the assertion on the result
    // can end the test and hide the reason.
    for (const HologramNotice& n : exporter.TakeNotices()) ADD_FAILURE() << n.text;
    ASSERT_EQ(exit, 0) << exporter.Report(exit);
    EXPECT_EQ(exporter.Report(0), "uploaded ON-0001");
    EXPECT_EQ(Names(orders), (std::set<std::string>{"ON-0001.jpg", "1.2.826.0.1.3680043.9.5.1.1.dcm",
                                                    "1.2.826.0.1.3680043.9.5.1.2.dcm"}));
    EXPECT_EQ(Tag(orders / "1.2.826.0.1.3680043.9.5.1.1.dcm", 0x0010, 0x0010), "CONFIDENTIAL");
    ASSERT_TRUE(fs::exists(served / "ON-0001.cab"));
    // Returns instead of skipping: the upload itself has been checked by now, so the test counts
    // as passed without the unpacking tool.
    if (!fs::exists("/usr/bin/gcab")) return;
    const std::set<std::string> names = Unpack(served / "ON-0001.cab", root->path() / "unpacked");
    EXPECT_EQ(names.count("1.2.826.0.1.3680043.9.5.1.2.dcm"), 1u);
    EXPECT_EQ(names.count("ON-0001_002.dcm"), 1u);
    const fs::path slab = root->path() / "unpacked" / "ON-0001_000.dcm";
    EXPECT_EQ(Tag(slab, 0x0010, 0x0010), "<none>") << "online: no name at all";
    EXPECT_EQ(Tag(slab, 0x0020, 0x000D), "1.2.826.0.1.3680043.9.5") << "online keeps the study";
    // The series comes from the second UID drawn here too, although the study keeps the source's
    // UID.
    EXPECT_EQ(Tag(slab, 0x0008, 0x0018), "1.2.826.0.1.3680043.9.84.2.1.1") << "a child of the new series, not the source's";
}

// A cancel while the cabinet is on its way: no message, the finished cabinet stays for a later
// try, the order files and the picture go, and the server keeps no partial cabinet.
TEST_F(Hologram, ACancelDuringTheUploadKeepsOnlyTheCabinet) {
    const fs::path served = root->path() / "served";
    // The data is 256 * 256 * 3 values of 2 bytes, 393216 bytes. At 20000 bytes per second that
    // takes about 20 seconds, long enough to cancel in the middle.
    if (!Serve(served, 20000)) GTEST_SKIP() << "no FTP server (python3-pyftpdlib)";
    // slabs that do not compress: the upload lasts
    slabs.assign(static_cast<std::size_t>(256) * 256 * 3, 0);
    std::uint32_t seed = 12345;
    // Takes the upper 16 bits of a linear congruential generator, whose low bits repeat quickly.
    // The unsigned arithmetic wraps by definition, and the fixed seed gives the same data on every
    // run.
    for (std::uint16_t& v : slabs) v = static_cast<std::uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
    HologramExportSetup setup = Setup(OnlineOrder("UP-0001"));
    // Setup()'s callback reports 8 x 6 slabs, so the larger data needs a callback with its own
    // sizes.
    setup.slabbedVolume = [this] {
        SlabVolume v;
        v.data = slabs.data(), v.width = 256, v.height = 256, v.count = 3, v.depth = 3;
        return v;
    };
    // Not among Setup()'s texts; added so that the polling below can recognise the upload phase by
    // its message.
    setup.texts[59518] = "uploading";
    setup.ftpServer = "127.0.0.1:" + std::to_string(ftpPort);
    setup.requireTls = false;
    HologramExport exporter(std::move(setup));
    ASSERT_TRUE(exporter.PrepareFolder());
    int exit = -1;
    // Run() blocks until the order ends, so it gets a thread of its own while this one calls
    // Progress() and Cancel() on the same exporter. The exit value is read only after the join.
    std::thread worker([&] { exit = exporter.Run(); });
    const bool sending = korvia::test::Eventually(
        [&] {
            // The message alone could appear before anything was sent; a value above 0 shows that
            // the upload has advanced.
            const HologramProgress p = exporter.Progress();
            return p.message == "uploading" && p.value > 0;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    // Cancel and join come before the assertion on sending: leaving the test with a joinable
    // std::thread would terminate the whole program.
    exporter.Cancel();
    worker.join();
    ASSERT_TRUE(sending) << "the upload never started";
    EXPECT_EQ(exit, 1);
    EXPECT_TRUE(exporter.TakeNotices().empty());
    EXPECT_EQ(exporter.Report(exit), "");
    EXPECT_EQ(Names(orders), std::set<std::string>{"UP-0001.cab"});
    // Looked at right after Run() has returned, so the partial file must be removed from the
    // server before Run() ends.
    EXPECT_FALSE(fs::exists(served / "UP-0001.cab")) << "a partial cabinet on the server";
}
