// The local store through the DSX interfaces: the header cache over a SQLite index, the index
// queries, and frames of cached headers through the image manager.
#include <thread>

#include "DSXLocalHeaderImpl.h"
#include "DSXObjects.h"
#include "PluginFixture.h"
#include "StudyHeaderCache.h"
#include "UidPath.h"

namespace korvia::dsxnet::test {
namespace {

// Exercises the header cache, the index queries and the image manager on one study of five images,
// which SetUp writes and indexes for each case: three in series A, two in series B. A study needs
// an owner in the cache before its headers can be loaded, and the image queries and the image
// manager work on studies held there. The cache belongs to the CDSXApp singleton, so TearDown
// takes the owners away before the base releases the library. The path rules at the end need no
// fixture.
const std::string kStudy = "1.2.826.0.1.3680043.9.7";
const std::string kSeriesA = kStudy + ".1";
const std::string kSeriesB = kStudy + ".2";

class LocalStore : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // A skipped base has built no index, and StoreImage would then go through a null index_.
        if (IsSkipped()) return;
        // The image UIDs end in .1 to .3 under series A and .1 to .2 under series B; the tests
        // pick an image by that ending.
        for (int i = 1; i <= 3; ++i) StoreImage(kStudy, kSeriesA, kSeriesA + "." + std::to_string(i));
        for (int i = 1; i <= 2; ++i) StoreImage(kStudy, kSeriesB, kSeriesB + "." + std::to_string(i));
    }
    void TearDown() override {
        // the plug-in's cache lives as long as the process: the next case starts without this one's study
        if (!IsSkipped())
            for (int owner : Cache().Owners(kStudy)) Cache().RemoveStudyOwner(kStudy, owner);
        // The base goes last because it releases the DICOM library.
        PluginTest::TearDown();
    }
    StudyHeaderCache& Cache() { return CDSXApp::Instance().Cache(); }
    std::vector<std::string> Query(const std::string& series, const std::string& sop, int* status = nullptr) {
        DSXLocalImageQuery query;
        std::vector<std::string> uids;
        // A query that does not open looks like one without images; callers that need the
        // difference read the status.
        if (!query.Open(kStudy, series, sop, 0, status, 0)) return uids;
        DSXHeader* header = nullptr;
        // The headers handed out are not freed here, since they belong to the cache.
        while (query.GetNext(&header)) {
            std::string uid;
            header->GetTagToString(0x0008, 0x0018, uid);
            uids.push_back(uid);
        }
        return uids;
    }
};

TEST_F(LocalStore, HeadersComeFromTheIndexRowThenFromTheFile) {
    Cache().AddStudyOwner(kStudy, 7);
    // Empty series and image UIDs stand for the whole study.
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, "", ""));
    DSXLocalHeaderImpl* h = Cache().FindHeader(kStudy, kSeriesA + ".2");
    ASSERT_NE(h, nullptr);
    std::string value;
    // Rows is known from the index row, while the patient's name has to wait until the file is
    // loaded.
    EXPECT_EQ(h->GetTagToString(0x0028, 0x0010, value), DSX_HEADER_OK);
    EXPECT_EQ(value, "48");
    EXPECT_EQ(h->GetTagToString(0x0010, 0x0010, value), DSX_HEADER_NOT_AVAILABLE);
    int size = 8;
    char buffer[8];
    // Before the file is loaded even a tag the index row has as text is not available as a binary
    // value.
    EXPECT_EQ(h->GetTagToBuffer(0x0028, 0x0010, buffer, &size), DSX_HEADER_NOT_AVAILABLE);
    int item = 0;
    EXPECT_EQ(h->GetFirstSequenceItem(0x00540220, &item), DSX_HEADER_NOT_AVAILABLE);
    EXPECT_EQ(h->GetFilePath(), "");

    // The series UID is missing, so nothing is loaded, yet the source kind of 1 given in this call
    // is stored.
    EXPECT_EQ(h->Load(1, kStudy.c_str(), "", (kSeriesA + ".2").c_str()), DSX_HEADER_MISSING_UID);
    int kind = -1;
    h->GetSourceKind(&kind);
    EXPECT_EQ(kind, 1) << "the kind is kept whatever follows";
    EXPECT_EQ(h->Load(1, kStudy.c_str(), kSeriesA.c_str(), (kSeriesA + ".2").c_str()), DSX_HEADER_OK);
    EXPECT_EQ(h->GetTagToString(0x0010, 0x0010, value), DSX_HEADER_OK);
    EXPECT_EQ(value, "Doe^Ann");
    // The file is loaded by now and simply has no such sequence.
    EXPECT_EQ(h->GetSequenceTagToString(0x00540220, 0x00080104, value), DSX_HEADER_NOT_AVAILABLE);
    EXPECT_NE(h->GetFilePath().find(kSeriesA + ".2.dcm"), std::string::npos);
    unsigned short rows = 0;
    // The size goes in as the room in the buffer and comes back as the bytes needed. Rows is a 16
    // bit value, so 2 is enough and 1 is refused with 2 in return.
    size = 2;
    EXPECT_EQ(h->GetTagToBuffer(0x0028, 0x0010, &rows, &size), DSX_HEADER_OK);
    EXPECT_EQ(rows, 48);
    size = 1;
    EXPECT_EQ(h->GetTagToBuffer(0x0028, 0x0010, &rows, &size), DSX_HEADER_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2);
}

TEST_F(LocalStore, OwnersKeepAStudyAndLoadsAddNoDuplicates) {
    EXPECT_FALSE(Cache().LoadStudyHeaders(kStudy, "", "")) << "no owner added the study";
    Cache().AddStudyOwner(kStudy, 1);
    // Adding an owner twice counts once, so a single removal further down is enough to let owner 1
    // go.
    Cache().AddStudyOwner(kStudy, 1);
    Cache().AddStudyOwner(kStudy, 2);
    EXPECT_EQ(Cache().Owners(kStudy), (std::vector<int>{1, 2}));
    // Loads the three headers of series A; the load of the whole study after it adds the two of
    // series B.
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, kSeriesA, ""));
    EXPECT_EQ(Cache().Headers(kStudy).size(), 3u);
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, "", ""));
    EXPECT_EQ(Cache().Headers(kStudy).size(), 5u) << "only the images not cached yet";
    // Removing an owner the study does not have succeeds and changes nothing.
    EXPECT_TRUE(Cache().RemoveStudyOwner(kStudy, 9));
    EXPECT_EQ(Cache().Headers(kStudy).size(), 5u);
    Cache().RemoveStudyOwner(kStudy, 1);
    EXPECT_TRUE(Cache().HasStudy(kStudy));
    // The last owner takes the study and its headers along, so header pointers must not be used
    // past this.
    Cache().RemoveStudyOwner(kStudy, 2);
    EXPECT_FALSE(Cache().HasStudy(kStudy));
    EXPECT_EQ(Cache().FindHeader(kStudy, kSeriesA + ".1"), nullptr);
    EXPECT_FALSE(Cache().RemoveStudyOwner("", 2));
}

// A series loaded after its study's headers reads none of them again, yet an image indexed in
// between still comes in, and the headers held stay the ones the viewer holds.
TEST_F(LocalStore, ALaterSeriesLoadAddsTheImagesIndexedSince) {
    Cache().AddStudyOwner(kStudy, 1);
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, "", ""));
    // Kept as a raw pointer, as callers of the cache do. A later load must leave this very object
    // in place, which the comparison below checks.
    DSXLocalHeaderImpl* held = Cache().FindHeader(kStudy, kSeriesA + ".1");
    ASSERT_NE(held, nullptr);
    // Nothing new is in the index yet, so the count stays at 5.
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, kSeriesA, ""));
    EXPECT_EQ(Cache().Headers(kStudy).size(), 5u);
    StoreImage(kStudy, kSeriesA, kSeriesA + ".4");
    ASSERT_TRUE(Cache().LoadStudyHeaders(kStudy, kSeriesA, ""));
    EXPECT_EQ(Cache().Headers(kStudy).size(), 6u);
    EXPECT_EQ(Cache().FindHeader(kStudy, kSeriesA + ".1"), held);
    DSXLocalHeaderImpl* added = Cache().FindHeader(kStudy, kSeriesA + ".4");
    ASSERT_NE(added, nullptr);
    std::string rows;
    // The new header already answers from its index row, with no Load call.
    EXPECT_EQ(added->GetTagToString(0x0028, 0x0010, rows), DSX_HEADER_OK);
    EXPECT_EQ(rows, "48");
    EXPECT_EQ(Query(kSeriesA, "").size(), 4u);
}

TEST_F(LocalStore, ImageQueriesEachWalkTheirOwnCursor) {
    int status = -1;
    EXPECT_TRUE(Query("", "", &status).empty());
    // Without an owner the study is not in the cache, and the query ends with status 3 even though
    // the index has its images.
    EXPECT_EQ(status, 3);
    Cache().AddStudyOwner(kStudy, 1);
    EXPECT_EQ(Query(kSeriesB, "").size(), 2u);
    // An image UID alone is enough to find the image, but a series given with it must match too.
    EXPECT_EQ(Query("", kSeriesA + ".3"), (std::vector<std::string>{kSeriesA + ".3"}));
    EXPECT_TRUE(Query(kSeriesB, kSeriesA + ".3").empty());

    // Two queries interleaved, and two on threads, each see every image of their series.
    DSXLocalImageQuery a, b;
    ASSERT_TRUE(a.Open(kStudy, kSeriesA, "", 0, nullptr, 0));
    ASSERT_TRUE(b.Open(kStudy, kSeriesB, "", 0, nullptr, 0));
    int na = 0, nb = 0;
    DSXHeader* h = nullptr;
    // Asks both cursors until neither gives anything. Series B runs dry in round three and is
    // still asked in round four, so a query at its end must keep saying no.
    for (bool more = true; more;) {
        more = false;
        if (a.GetNext(&h)) ++na, more = true;
        if (b.GetNext(&h)) ++nb, more = true;
    }
    EXPECT_EQ(na, 3);
    EXPECT_EQ(nb, 2);
    std::vector<std::size_t> counts(2);
    // Each thread writes its own element, and the counts are read after both joins.
    std::thread t1([&] { counts[0] = Query(kSeriesA, "").size(); });
    std::thread t2([&] { counts[1] = Query("", "").size(); });
    t1.join();
    t2.join();
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(counts[1], 5u);
}

TEST_F(LocalStore, StudyAndSeriesQueriesBindTheirKeys) {
    // The apostrophe in the patient ID would end a quoted SQL string early, so this study is found
    // only if the key is bound as a value.
    StoreImage("1.2.826.0.1.3680043.9.8", "1.2.826.0.1.3680043.9.8.1", "1.2.826.0.1.3680043.9.8.1.1", Pixels{},
               {{0x00100020, "O'Brien"}, {0x00100010, "O'Brien^Pat"}});
    DSXLocalStudyQuery none;
    int status = -1;
    // With neither a patient nor a study there is nothing to search by.
    EXPECT_FALSE(none.Open("", "", 0, &status));
    EXPECT_EQ(status, 3);
    DSXLocalStudyQuery apostrophe;
    ASSERT_TRUE(apostrophe.Open("O'Brien", "", 0, &status));
    DSXStudyTagsRecord record;
    ASSERT_TRUE(apostrophe.GetNext(record));
    EXPECT_EQ(record.T(DSX_STUDY_PATIENT_ID), "O'Brien");
    EXPECT_EQ(record.T(1), "1.2.826.0.1.3680043.9.8");
    EXPECT_FALSE(apostrophe.GetNext(record));
    DSXLocalStudyQuery injected;
    // Bound as a value this is just a patient ID nobody has. Pasted into the SQL text it would be
    // true for each row.
    EXPECT_FALSE(injected.Open("x' OR '1'='1", "", 0, &status));
    DSXLocalStudyQuery both;
    EXPECT_TRUE(both.Open("P1", kStudy, 0, &status));

    DSXLocalSeriesQuery series;
    ASSERT_TRUE(series.Open(kStudy, "", 0, &status));
    DSXSeriesRecord s;
    // QUERY in this slot goes in as a request, and GetNext replaces it with the number of images
    // in the series.
    s.Tags[30] = "QUERY";
    ASSERT_TRUE(series.GetNext(s));
    // The order of the series is left open: whichever comes first decides whether 3 or 2 is right.
    EXPECT_EQ(s.Tags[17] == kSeriesA ? "3" : "2", s.Tags[30]);
    // An empty key gives -1, which no real count can be.
    EXPECT_EQ(CountIndexImages(""), -1);
}

TEST_F(LocalStore, TheImageManagerLoadsFramesOfCachedHeadersOnly) {
    DSXLocalImageManager manager;
    unsigned char* pixels = nullptr;
    int loaded = 0;
    std::recursive_mutex lock;
    ImageLoadRequest r;
    r.studyUID = kStudy;
    r.seriesUID = kSeriesA;
    r.sopInstanceUID = kSeriesA + ".1";
    // The request holds plain pointers to these locals, and LoadPixels writes the result through
    // them.
    r.pixelBuffer = &pixels;
    r.loadedMark = &loaded;
    r.pixelLock = &lock;
    // A study that is not in the cache is answered with 0, not with an exception.
    EXPECT_EQ(manager.LoadPixels(&r), 0) << "no study opened";
    DSXRemoteEventHandler events;
    EXPECT_EQ(events.RegisterStudy("", "", 0, 0, 5, 0, nullptr), 2);
    // The 5 given here comes back in UnregisterStudies at the end, which then leaves the study
    // without an owner.
    EXPECT_EQ(events.RegisterStudy(kStudy, "", 0, 0, 5, 0, nullptr), 0);
    EXPECT_EQ(manager.LoadPixels(&r), 1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(loaded, 1);
    auto expected = Pattern(Pixels{});
    // Unsigned samples are not shifted, so the frame equals the 6144 stored bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
    delete[] pixels;
    r.frameNumber = 0;
    r.sopInstanceUID = "../../etc";
    EXPECT_THROW(manager.LoadPixels(&r), std::runtime_error) << "no UID, no path";
    r.sopInstanceUID = kSeriesA + ".2";
    // Takes away the file alone; its index row and cached header stay, so the failure comes when
    // the file is opened.
    fs::remove(index_->store / kStudy / kSeriesA / (kSeriesA + ".2.dcm"));
    try {
        manager.LoadPixels(&r);
        ADD_FAILURE() << "a deleted file loads";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File not found\n");
    }
    // a study another station of a shared (server) index holds: its folder is not in this store
    fs::rename(index_->store / kStudy, index_->root.path() / "elsewhere");
    try {
        manager.LoadPixels(&r);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File not found\n") << "an embedded index is this station's alone";
    }
    // With a server index the same missing folder is explained by another station and names this
    // station's store.
    CDSXApp::Instance().settings.sqlServer = true;
    try {
        manager.LoadPixels(&r);
        ADD_FAILURE() << "another station's study loads";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not in this station's image store (" + index_->store.string() + ")"),
                  std::string::npos)
            << e.what();
    }
    // The study folder is back but image .2 is still deleted, which leads to the message about the
    // single image.
    fs::rename(index_->root.path() / "elsewhere", index_->store / kStudy);
    // a study split between the stations: the image this one lacks says so alone
    try {
        manager.LoadPixels(&r);
        ADD_FAILURE() << "an image another station holds loads";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 gives 0 only if the message begins with this text.
        EXPECT_EQ(std::string(e.what()).rfind("This image is not in this station's image store (" +
                                                  index_->store.string() + ").\nAnother station",
                                              0),
                  0u)
            << e.what();
    }
    // The settings outlive the case in the singleton, so the flag is put back.
    CDSXApp::Instance().settings.sqlServer = false;
    // a file whose data cannot be read is told by what is wrong with it, not as a file not open
    r.sopInstanceUID = kSeriesA + ".3";
    // The 300 bytes keep the 128 byte preamble and the DICM mark, so the file still looks like
    // DICOM, but none of the pixel data is left.
    fs::resize_file(index_->store / kStudy / kSeriesA / (kSeriesA + ".3.dcm"), 300);
    try {
        manager.LoadPixels(&r);
        ADD_FAILURE() << "a file cut short loads";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the file is cut short: it ends", 0), 0u) << e.what();
    }
    std::string key = kStudy;
    EXPECT_EQ(events.UnregisterStudies(&key, 1, 0, 5), 1);
    EXPECT_FALSE(Cache().HasStudy(kStudy));
}

TEST(UidPaths, OnlyUidComponentsMakeAPath) {
    EXPECT_TRUE(ImagePath("/s", "1.2", "1.2.3", "1.2.3.4"));
    // Dots alone, separators, letters, blanks and an empty component are refused, as they could
    // lead out of the folder or are not part of a UID.
    for (const char* bad : {"", "..", ".", "1/2", "a.b", "1.2\\3", "1 2"})
        EXPECT_FALSE(ImagePath("/s", "1.2", bad, "1.2.3.4")) << bad;
}

}  // namespace
}  // namespace korvia::dsxnet::test
