// The find provider behind the dispatcher, asked by findscu at the four levels; the local
// searches of the user calls.
#include "NetFixture.h"

#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/FindRoot.h"

namespace korvia::studyservices::test {

namespace {

// Uid(3) ends in ".9.3". The tests reach series and images by appending their numbers: Uid(1) +
// ".1.2" is image 2 of series 1 of study 1.
std::string Uid(int study) { return "1.2.826.0.1.3680043.9." + std::to_string(study); }

// Fills the index with four studies, registers two remote titles and runs findscu against the
// dispatcher. The tests compare the text findscu prints, so their expectations depend on its
// output format.
class ServicesFind : public ServicesNet {
protected:
    void SetUp() override {
        ServicesNet::SetUp();
        // A skip inside the base SetUp returns from that function alone, so without this check the
        // code below would run on a fixture that was not set up.
        if (IsSkipped()) return;
        if (!korvia::test::HaveTool("findscu")) GTEST_SKIP() << "findscu is not installed";
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        struct StudyRow {
            const char* patient;
            int study;
            const char* date;
            const char* modality;
            const char* accession;
            int series;
            int images;
        };
        // Study 1 has two series. The accession numbers "A_1" and "A%2" contain the SQL wildcards
        // on purpose, so that a key passed on unescaped would match too much. Changing a row
        // changes the expected lists in the tests below.
        const StudyRow rows[] = {
            {"Anna", 1, "20240110", "CT", "A_1", 2, 2},     {"Annabel", 2, "20240220", "MR", "A%2", 1, 1},
            {"Bob", 3, "20240305", "CT", "B3", 1, 1},       {"Anya", 4, "20240310", "US", "C4", 1, 1},
        };
        int n = 0;
        for (const StudyRow& r : rows) {
            for (int series = 1; series <= r.series; ++series) {
                // The image count applies to series 1, and further series get one image: study 1
                // has 2 + 1 images, the others one each, which makes six files.
                for (int image = 1; image <= (series == 1 ? r.images : 1); ++image) {
                    Attributes a = studyindex::test::Image(r.patient, r.study, series, image);
                    a[0x00080020] = r.date;
                    a[0x00080060] = r.study == 1 && series == 2 ? "PT" : r.modality;  // a PET-CT, PT last
                    a[0x00080050] = r.accession;
                    a[0x00200011] = std::to_string(series);
                    a[0x00080021] = r.date;
                    a[0x00080031] = "10000" + std::to_string(series);
                    fs::path file = Image("i" + std::to_string(++n) + ".dcm", a);
                    // A failed update ends SetUp here, so the tests do not go on with a partly
                    // filled index.
                    ASSERT_TRUE(updater.UpdateDatabase(file.string(), library_.GetApplicationID(), true)) << index_->DbLog();
                }
            }
        }
        // FINDER is registered at the loopback address the queries come from, which lets it pass
        // the caller check.
        sitebase::odbc::Statement insert(*index_->db);
        insert.Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port]) VALUES (?, ?, ?)",
                       {sitebase::odbc::Value(std::string("FINDER")), sitebase::odbc::Value(std::string("127.0.0.1")),
                        sitebase::odbc::Value(std::string("0"))});
        // A known title at an address the tests never call from: a caller using it must be refused
        // for its host.
        insert.Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port]) VALUES (?, ?, ?)",
                       {sitebase::odbc::Value(std::string("FARAWAY")), sitebase::odbc::Value(std::string("192.0.2.1")),
                        sitebase::odbc::Value(std::string("0"))});
    }

    // The pending responses of one findscu run: the data set text of each.
    std::vector<std::string> Find(const std::vector<std::string>& keys, const char* root = "-S",
                                  const char* caller = "FINDER", std::string* all = nullptr) {
        // `root` goes in unquoted, so "-S -d" passes two options. The keys stand in single quotes,
        // which keep backslashes, double quotes and wildcards from the shell; a key must not
        // contain a single quote itself.
        std::string command = std::string("findscu -v ") + root + " -aet " + caller + " -aec KORVIA";
        for (const auto& k : keys) command += " -k '" + k + "'";
        command += " 127.0.0.1 " + std::to_string(port_);
        std::string output;
        lastExit_ = korvia::test::RunTool(command, &output);
        // dcmtk shows the padding of odd-length values: "[uid\\0]" (a NUL byte or its escape), "[1 ]"
        for (const std::string& pad : {std::string("\\0]"), std::string("\0]", 2), std::string(" ]")})
            for (std::size_t p; (p = output.find(pad)) != std::string::npos;) output.replace(p, pad.size(), "]");
        // Copied after the padding is removed, so the checks on the full output see the same
        // values as those on single responses.
        if (all) *all = output;
        std::vector<std::string> responses;
        std::size_t at = 0;
        // A response runs from "(Pending)" to the next "Find Response" heading, or to the end of
        // the output if there is none. Adding 9 steps over the marker itself, so the search cannot
        // find it again.
        while ((at = output.find("(Pending)", at)) != std::string::npos) {
            std::size_t end = output.find("Find Response", at + 9);
            responses.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at += 9;
        }
        return responses;
    }
    // The exit code of the latest Find. The next call overwrites it, so check it before running
    // another query.
    int lastExit_ = -1;
    // Responses holding the value.
    static int Containing(const std::vector<std::string>& responses, const std::string& value) {
        // Counts responses, not occurrences: a value that appears twice in one response adds 1.
        int n = 0;
        for (const auto& r : responses) n += Has(r, value);
        return n;
    }
    // A plain substring test: Uid(1) is also found inside Uid(1) + ".1" or Uid(10). Tests that
    // need the exact value put the printed brackets around it.
    static bool Has(const std::string& response, const std::string& value) {
        return response.find(value) != std::string::npos;
    }
};

// Runs one key at a time against the four studies and compares which of them come back, whatever
// their order.
TEST_F(ServicesFind, StudyLevelDateRangesWildcardsAndModalities) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<int> studies;
    };
    // The first range shows how to read the table: 20240201-20240306 takes in 20240220 and
    // 20240305 and leaves out 20240110 and 20240310, hence studies 2 and 3. Open ranges include
    // their bound.
    const Case cases[] = {
        {{"StudyDate=20240201-20240306"}, {2, 3}},
        {{"StudyDate=20240305"}, {3}},
        {{"StudyDate=20240305-"}, {3, 4}},
        {{"StudyDate=-20240220"}, {1, 2}},
        {{"PatientName=*"}, {1, 2, 3, 4}},
        {{"PatientName=Doe^Ann"}, {1, 2}},  // a plain name matches longer names at the study level
        {{"PatientName=Doe^An?a"}, {1, 2, 4}},  // "?" is one character, then the "%" suffix
        {{"PatientID=PBob"}, {3}},
        {{"PatientID=PBo"}, {}},  // no suffix on the ID
        {{"AccessionNumber=A_1"}, {1}},
        {{"AccessionNumber=A%"}, {2}},  // "%" is a plain character
        {{"ModalitiesInStudy=CT"}, {1, 3}},
        {{"ModalitiesInStudy=PT"}, {1}},
        {{"ModalitiesInStudy=CT\\US"}, {1, 3, 4}},
        {{"ModalitiesInStudy=*"}, {}},
        {{"StudyDescription=x\" OR 1=1 --"}, {}},  // values stay data
    };
    for (const Case& c : cases) {
        // The empty keys ask for values to be returned. The case's keys come after them, so where
        // a name appears twice, as with StudyDate, the value of the case is the later one.
        std::vector<std::string> keys = {"QueryRetrieveLevel=STUDY", "StudyInstanceUID", "PatientName", "StudyDate"};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        std::string output;
        auto responses = Find(keys, "-S", "FINDER", &output);
        // The count together with the check for each UID below pins the result: a missing study
        // and an extra one both fail.
        EXPECT_EQ(responses.size(), c.studies.size()) << c.keys[0] << "\n" << output;
        // a final response that carries a data set is a protocol error to the peer (PS3.4 C.4.1.1.4)
        EXPECT_EQ(lastExit_, 0) << c.keys[0] << "\n" << output;
        for (int study : c.studies) EXPECT_EQ(Containing(responses, Uid(study)), 1) << c.keys[0];
    }
    // The two series of study 1 have different modalities, and the study answers with both in one
    // multi-valued field.
    auto petCt = Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + Uid(1), "ModalitiesInStudy"});
    ASSERT_EQ(petCt.size(), 1u);
    EXPECT_TRUE(Has(petCt[0], "[CT\\PT]")) << petCt[0];
    auto one = Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + Uid(3), "PatientName", "RetrieveAETitle"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(Has(one[0], "Doe^Bob"));
    EXPECT_TRUE(Has(one[0], "FINDER")) << "the retrieve AE is the requester's";
}

TEST_F(ServicesFind, ALeadingWildcardNameKeepsTheStudyOrder) {
    // a later study of the first patient: its row comes after the other patients' studies
    studyindex::DatabaseUpdater updater(index_->context, index_->connection);
    // Study 5 is indexed last although its patient came first, so an answer grouped by patient
    // would place it before study 2.
    ASSERT_TRUE(updater.UpdateDatabase(Image("later.dcm", studyindex::test::Image("Anna", 5, 1, 1)).string(),
                                       library_.GetApplicationID(), true))
        << index_->DbLog();
    struct Case {
        std::vector<std::string> keys;
        std::vector<int> studies;  // in the order answered
    };
    // "*nn*" takes Anna and Annabel but not Anya. In the third case Annabel's name also contains a
    // "b", and it is the date that leaves her study out. In the last, the patient ID must equal
    // PAnna, which keeps PAnnabel out.
    const Case cases[] = {
        {{"PatientName=*nn*"}, {1, 2, 5}},
        {{"PatientName=?oe^An*"}, {1, 2, 4, 5}},
        {{"PatientName=*b*", "StudyDate=20240301-"}, {3}},  // an indexed key besides
        {{"PatientName=*Anna", "PatientID=PAnna"}, {1, 5}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys = {"QueryRetrieveLevel=STUDY", "StudyInstanceUID"};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        // A case with a second key gets no empty StudyDate: following "StudyDate=20240301-" it
        // could replace the condition with a match on everything.
        if (c.keys.size() == 1) keys.push_back("StudyDate");
        keys.push_back("AccessionNumber");
        auto responses = Find(keys);
        ASSERT_EQ(responses.size(), c.studies.size()) << c.keys[0];
        // Comparing by position is what checks the order; the size was asserted first, so the
        // index stays in range.
        for (std::size_t i = 0; i < c.studies.size(); ++i)
            EXPECT_TRUE(Has(responses[i], "[" + Uid(c.studies[i]))) << c.keys[0] << " #" << i << "\n" << responses[i];
    }
    // the responses share one message: a value of one study does not linger in the next
    auto three = Find({"QueryRetrieveLevel=STUDY", "PatientName=*nn*", "AccessionNumber", "StudyInstanceUID"});
    // The order is study 1, 2, 5. Study 2 sets the accession number and study 5 has none, so a
    // value left over in the shared message would show up in the third response.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_TRUE(Has(three[1], "[A%2]")) << three[1];
    EXPECT_FALSE(Has(three[2], "A%2")) << "study 5 has no accession number\n" << three[2];
}

TEST_F(ServicesFind, PatientSeriesAndImageLevels) {
    // Two patients match although Anna has two series and three images: the patient level answers
    // once per patient.
    auto patients = Find({"QueryRetrieveLevel=PATIENT", "PatientName=Doe^Ann*", "PatientID"}, "-P");
    EXPECT_EQ(patients.size(), 2u);
    EXPECT_EQ(Containing(patients, "PAnnabel"), 1);

    // patient root, study level: not restricted by the patient keys
    auto studies = Find({"QueryRetrieveLevel=STUDY", "PatientID=P1", "StudyInstanceUID"}, "-P");
    // No patient has the ID P1, yet all four studies come back.
    EXPECT_EQ(studies.size(), 4u);

    auto series = Find({"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + Uid(1), "SeriesInstanceUID",
                        "NumberOfSeriesRelatedInstances"});
    // The count per series tells the two apart: series 1 holds two images and series 2 holds one,
    // and they must arrive in that order.
    ASSERT_EQ(series.size(), 2u);
    EXPECT_TRUE(Has(series[0], Uid(1) + ".1")) << series[0];
    EXPECT_TRUE(Has(series[0], "IS [2]")) << series[0];
    EXPECT_TRUE(Has(series[1], "IS [1]")) << series[1];

    auto images = Find({"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + Uid(1), "SeriesInstanceUID=" + Uid(1) + ".1",
                        "SOPInstanceUID"});
    EXPECT_EQ(images.size(), 2u);
    // The exit code is checked below as well, because an empty answer must come from a completed
    // query and not from a failed association.
    std::string output;
    EXPECT_TRUE(Find({"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + Uid(1), "SOPInstanceUID"}, "-S", "FINDER",
                     &output)
                    .empty())
        << "without a series no image is returned\n"
        << output;
    EXPECT_EQ(lastExit_, 0) << output;
    EXPECT_TRUE(Find({"QueryRetrieveLevel=IMAGE", "SOPInstanceUID"}).empty());
}

TEST_F(ServicesFind, AnIndexWithoutTheStudiesCharacterSetsIsAnsweredAfterOneThatKeepsThem) {
    // The dispatcher runs in this process, so this first query lets it learn the index with the
    // column still present. Without it, the test could not show that nothing remembered from then
    // breaks the later queries.
    ASSERT_EQ(Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID", "PatientName=*"}).size(), 4u);
    // the same process now answers from an index of an earlier build (a copy put back)
    sitebase::odbc::Statement(*index_->db).Execute("ALTER TABLE \"Study\" DROP COLUMN \"SpecificCharacterSet\"");
    std::string output;
    EXPECT_EQ(Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID", "PatientName=*"}, "-S", "FINDER", &output).size(), 4u)
        << output;
    // The patient and series levels are asked too, since a missing column could break one level
    // and leave the others working.
    EXPECT_EQ(Find({"QueryRetrieveLevel=PATIENT", "PatientName=Doe^Ann*", "PatientID"}, "-P").size(), 2u);
    EXPECT_EQ(Find({"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + Uid(1), "SeriesInstanceUID"}).size(), 2u);
}

// The series level applies all the given keys together, while a list of UIDs in one key matches
// any of its values.
TEST_F(ServicesFind, SeriesLevelMatchesEveryKeyAndUidListsMatchAnyOfTheirValues) {
    // a study of three series: CT "Head", MR "Head contrast", SR "Report"
    studyindex::DatabaseUpdater updater(index_->context, index_->connection);
    const struct {
        const char* modality;
        const char* date;
        const char* time;
        const char* description;
    } series[] = {{"CT", "20240101", "080000", "Head"},
                  {"MR", "20240102", "090000", "Head contrast"},
                  {"SR", "20240103", "100000", "Report"}};
    // The index counts from 0 and the series from 1, so the CT series is Uid(6) + ".1" and the SR
    // series ".3".
    for (int i = 0; i < 3; ++i) {
        Attributes a = studyindex::test::Image("Eve", 6, i + 1, 1);
        a[0x00080060] = series[i].modality;
        a[0x00080021] = series[i].date;
        a[0x00080031] = series[i].time;
        a[0x0008103E] = series[i].description;
        a[0x00200011] = std::to_string(i + 1);
        fs::path file = Image("eve" + std::to_string(i) + ".dcm", a);
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), library_.GetApplicationID(), true)) << index_->DbLog();
    }
    // The trailing dot lets the cases append a series number: s + "2" is the MR series.
    const std::string s = Uid(6) + ".";
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> series;
    };
    // A plain "Head" matches the one description equal to it, unlike a plain patient name at the
    // study level, which also matches longer names. "?R" takes MR and SR and leaves CT. The list
    // with Uid(3) adds that study's single series to the three of study 6.
    const Case cases[] = {
        {{"StudyInstanceUID=" + Uid(6)}, {s + "1", s + "2", s + "3"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesInstanceUID=" + s + "9"}, {}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesInstanceUID=" + s + "2"}, {s + "2"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesInstanceUID=" + s + "1\\" + s + "3"}, {s + "1", s + "3"}},
        {{"StudyInstanceUID=" + Uid(1), "SeriesInstanceUID=" + s + "1"}, {}},  // another study's series
        {{"StudyInstanceUID=" + Uid(6), "Modality=MR"}, {s + "2"}},
        {{"StudyInstanceUID=" + Uid(6), "Modality=?R"}, {s + "2", s + "3"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesNumber=3"}, {s + "3"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesDescription=Head*"}, {s + "1", s + "2"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesDescription=Head"}, {s + "1"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesDate=20240102-"}, {s + "2", s + "3"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesDate=20240102"}, {s + "2"}},
        {{"StudyInstanceUID=" + Uid(6), "SeriesTime=-090000"}, {s + "1", s + "2"}},
        {{"StudyInstanceUID=" + Uid(6) + "\\" + Uid(3)}, {s + "1", s + "2", s + "3", Uid(3) + ".1"}},
        {{"StudyInstanceUID=%"}, {}},  // compared literally
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys = {"QueryRetrieveLevel=SERIES", "SeriesInstanceUID", "Modality"};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        std::string output;
        auto responses = Find(keys, "-S", "FINDER", &output);
        // The last key names the case in a failure message, since the first is nearly the same
        // throughout.
        std::string label = c.keys.back();
        EXPECT_EQ(responses.size(), c.series.size()) << label << "\n" << output;
        EXPECT_EQ(lastExit_, 0) << label;
        for (const std::string& uid : c.series)
            EXPECT_EQ(Containing(responses, "[" + uid + "]"), 1) << label << " " << uid << "\n" << output;
    }

    // UID lists at the study and image levels too
    auto studies = Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + Uid(1) + "\\" + Uid(3)});
    ASSERT_EQ(studies.size(), 2u);
    // The closing bracket matters: without it Uid(1) would also be found in a longer UID that
    // starts with the same digits.
    EXPECT_EQ(Containing(studies, "[" + Uid(1) + "]") + Containing(studies, "[" + Uid(3) + "]"), 2);
    const std::string one = Uid(1) + ".";
    struct ImageCase {
        std::vector<std::string> keys;
        std::size_t images;
    };
    // The study key is absent from most cases: a series UID is enough for the image level. The
    // first case counts 2 images of series 1 and 1 of series 2. Where a study or an image of
    // another series is named, the keys contradict each other and nothing matches.
    const ImageCase imageCases[] = {
        {{"SeriesInstanceUID=" + one + "1\\" + one + "2"}, 3},
        {{"SeriesInstanceUID=" + one + "1", "SOPInstanceUID=" + one + "1.2"}, 1},
        {{"SeriesInstanceUID=" + one + "1", "SOPInstanceUID=" + one + "1.2\\" + one + "1.1"}, 2},
        {{"SeriesInstanceUID=" + one + "1", "SOPInstanceUID=" + one + "2.1"}, 0},  // of another series
        {{"SeriesInstanceUID=" + one + "1", "StudyInstanceUID=" + Uid(3)}, 0},
        {{"SeriesInstanceUID=" + one + "1", "InstanceNumber=2"}, 1},
    };
    for (const ImageCase& c : imageCases) {
        std::vector<std::string> keys = {"QueryRetrieveLevel=IMAGE", "SOPInstanceUID"};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(Find(keys).size(), c.images) << c.keys.back();
    }
}

// A key that does not fit must not be dropped or cut, because an empty key matches everything and
// would hand out the whole index.
TEST_F(ServicesFind, AKeyTooLongToReadIsRefusedInsteadOfMatchingEverything) {
    struct Case {
        std::string key;
        const char* offending;  // null: not refused
    };
    // The boundary for the patient name lies between 1023 and 1024 characters. At 1023 the key is
    // read and simply matches nobody, so the query succeeds with no responses.
    const Case cases[] = {
        {"PatientName=" + std::string(65536, 'A'), "(0010,0010)"},
        {"PatientName=" + std::string(1024, 'A'), "(0010,0010)"},
        {"AccessionNumber=" + std::string(4000, '1'), "(0008,0050)"},
        {"PatientName=" + std::string(1023, 'A'), nullptr},
    };
    for (const Case& c : cases) {
        std::string output;
        // The debug option makes findscu print the status and the error elements that are checked
        // below.
        auto responses = Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID", c.key}, "-S -d", "FINDER", &output);
        // The size in the label is that of the whole key, name and equals sign included: 1035 for
        // the name of 1023 characters.
        const std::string label = c.key.substr(0, c.key.find('=')) + " of " + std::to_string(c.key.size());
        // Debug output echoes the long key, so a failure shows at most the last 3000 characters.
        const std::string tail = output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
        EXPECT_TRUE(responses.empty()) << label << "\n" << tail;
        const std::string status = c.offending ? "0xa900" : "0x0000";
        EXPECT_NE(output.find("DIMSE Status                  : " + status), std::string::npos) << label << "\n" << tail;
        // A refusal must also name the tag of the key at fault, in Offending Element (0000,0901).
        if (c.offending) {
            EXPECT_NE(output.find(std::string("(0000,0901) AT ") + c.offending), std::string::npos) << label << "\n" << tail;
        }
    }
    // a long list of short values is read whole: Modalities in Study beyond 255 characters
    std::string modalities = "ModalitiesInStudy=";
    // 120 entries of 3 characters make 360, and the one value that matches, US, comes last: a list
    // cut at 255 characters would lose it and find nothing.
    for (int i = 0; i < 120; ++i) modalities += "XA\\";
    auto responses = Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID", modalities + "US"});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(Containing(responses, "[" + Uid(4) + "]"), 1);
    // and a long UID list
    std::string uids = "StudyInstanceUID=";
    // The 60 UIDs from 100 to 159 exist in no study and take 26 characters each with their
    // separator, 1560 in all. The real one follows at the end, where a cut would drop it.
    for (int i = 100; i < 160; ++i) uids += Uid(i) + "\\";
    EXPECT_EQ(Find({"QueryRetrieveLevel=STUDY", uids + Uid(2)}).size(), 1u);
}

// STRANGER has no row in the Server table; FARAWAY has one, but with another address. Both must
// get no responses.
TEST_F(ServicesFind, UnknownCallersAndUnknownLevelsAreRefused) {
    std::string output;
    EXPECT_TRUE(Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID"}, "-S -d", "STRANGER", &output).empty());
    // unable to process, with the reason in the Error Comment: not "move destination unknown"
    EXPECT_NE(output.find("DIMSE Status                  : 0xc001"), std::string::npos) << output;
    EXPECT_NE(output.find("(0000,0902) LO [Refused: calling AE title is not a known remote AE"), std::string::npos)
        << output;
    EXPECT_TRUE(Find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID"}, "-S", "FARAWAY", &output).empty())
        << "a known title from another host";
    // The level is compared exactly: a trailing space or lower case gives no root. The
    // dispatcher's Find then returns false, and the association is aborted.
    EXPECT_EQ(CreateRootApplicator::CreateFindRoot("STUDY ", "STUDY_ROOT_QR_FIND", nullptr), nullptr);
    EXPECT_EQ(CreateRootApplicator::CreateFindRoot("study", "STUDY_ROOT_QR_FIND", nullptr), nullptr);
}

// Calls the root directly, without findscu or an association, and then once against a port where
// nobody answers.
TEST_F(ServicesFind, LocalSearchesOfTheUserCalls) {
    CResultsArray results;
    CFindStudyRoot root(&results, index_->db.get(), &library_);
    // Preset to a failure value, so that the check after the search can tell whether the call
    // wrote to it.
    DCMDLL_STATUS status = DCMDLL_FAILED;
    // Name and date alone allow studies 1 and 2, and the modality condition keeps both, as one has
    // CT and the other MR. Bob's CT study fails on the name.
    root.StudyQuery(index_->db.get(), "", "Doe^Ann", "", "", "", "20240101", "", "Modality = 'CT' OR Modality = 'MR'",
                    "", "localhost", "0", "", "", 0, 0, &status);
    ASSERT_EQ(results.GetSize(), 2);
    EXPECT_EQ(status, DCMDLL_FAILED) << "the local study search does not write the status";
    EXPECT_EQ(results.GetAt(0)->GetSize(), 20);
    // Results are appended to the array passed to the constructor: the two series of study 1
    // follow the two studies, so index 2 is the first series.
    root.SeriesQuery(Uid(1), "localhost", "0", "", "", &status);
    ASSERT_EQ(results.GetSize(), 4);
    EXPECT_EQ(*results.GetAt(2)->GetAt(12), "2");
    // This local image search adds no rows, and the count stays at 4.
    root.ImageQuery(Uid(1), Uid(1) + ".1", "localhost", "0", "", "", &status);
    EXPECT_EQ(results.GetSize(), 4);
    results.DeleteAll();
    EXPECT_EQ(results.GetSize(), 0);

    // Shares the array that was just emptied, so the final size shows that a failed query adds
    // nothing.
    CFindStudyRoot unreachable(&results, index_->db.get(), &library_);
    // A free port has no listener, so the association cannot be opened. Unlike the local study
    // search, this path does write the status.
    unreachable.StudyQuery(index_->db.get(), "", "", "", "", "", "", "", "", "", "127.0.0.1",
                           std::to_string(FreePort()), "", "NOBODY", 0, 0, &status);
    EXPECT_EQ(status, DCMDLL_ASSOCIATION_FAILED);
    EXPECT_EQ(results.GetSize(), 0);
}

}  // namespace

}  // namespace korvia::studyservices::test
