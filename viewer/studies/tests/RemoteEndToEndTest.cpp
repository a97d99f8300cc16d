// End to end: a study found on dcmtk's dcmqrscp from the remote tab is retrieved through the
// build's image receiver and opens from the local index.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <fstream>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "ServicesFixture.h"
#include "StudyFakes.h"
#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {
namespace {

namespace fs = std::filesystem;

// Stands in for the user during a retrieve: each question gets Yes at once, so nothing blocks on a
// dialog, and each text told is kept in order. The tests read told.back() to see the latest one,
// and clear the list before an action whose text they check.
class AskedPrompt : public dsxnet::DSXPrompt {
public:
    bool AskYesNo(const std::string&, Icon, bool) override { return true; }
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    std::vector<std::string> told;
};

// The remote source with the archive chosen in its device list.
class ChosenDevice : public DSXDeviceCtrl {
public:
    // The id is the [Server ID] that AddServer returned. It is fixed for the life of the control,
    // so Refresh has nothing to reload.
    explicit ChosenDevice(int id) : id_(id) {}
    QWidget* Widget() override { return nullptr; }
    void Refresh(int) override {}
    int GetFirstSelected() override {
        given_ = true;
        return id_;
    }
    // The selection is a single device, in step with the count of 1 below, so nothing follows the
    // first id.
    int GetNextSelected() override { return -1; }
    int GetSelectedCount() override { return 1; }

private:
    int id_;
    bool given_ = false;
};

// Decorates the real configuration: name, tab order, bitmap, source information and commands come
// from it unchanged, and just the device control is replaced. That gives the manager a chosen
// device without a widget or a user's click.
class ChosenConfig : public DSXConfigManager {
public:
    // Takes ownership of `real`, which is deleted along with this object, so the caller must hand
    // over a fresh one, as RemoteTab does.
    ChosenConfig(DSXConfigManager* real, int id) : real_(real), id_(id) {}
    std::string GetName() override { return real_->GetName(); }
    int GetTabOrder() override { return real_->GetTabOrder(); }
    void GetBitmap(DSXBitmap* b) override { real_->GetBitmap(b); }
    DSXDeviceCtrl* CreateDeviceCtrl() override { return new ChosenDevice(id_); }
    void GetSourceInfo(DSXSOURCEINFO& out) override { real_->GetSourceInfo(out); }
    void GetCommands(DSXCommandEntry* e, int n) override { real_->GetCommands(e, n); }

private:
    std::unique_ptr<DSXConfigManager> real_;
    int id_;
};

// The real network source except for CreateDSXConfigManager. Queries, event handlers and image
// managers are those of the product code, so a search or retrieve through this tab goes over the
// network to the server row with this id.
class RemoteTab : public DSXObjectFactory {
public:
    explicit RemoteTab(int id) : id_(id) {}
    std::string GetIdentifier() override { return real_.GetIdentifier(); }
    void SetDatabase(sitebase::CDatabase* d) override { real_.SetDatabase(d); }
    void SetAuditTrail(korvia::audit::AuditLog* a, unsigned char f) override { real_.SetAuditTrail(a, f); }
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override { return real_.CreateDSXStudyRootQuery(); }
    DSXStudyQuery* CreateDSXStudyQuery() override { return real_.CreateDSXStudyQuery(); }
    DSXSeriesQuery* CreateDSXSeriesQuery(int r) override { return real_.CreateDSXSeriesQuery(r); }
    DSXImageQuery* CreateDSXImageQuery(int r) override { return real_.CreateDSXImageQuery(r); }
    DSXEventHandler* CreateDSXEventHandler() override { return real_.CreateDSXEventHandler(); }
    DSXImageManager* CreateDSXImageManager() override { return real_.CreateDSXImageManager(); }
    // Each call wraps a new real configuration, and the id passes from here through ChosenConfig
    // into ChosenDevice, where the manager reads it as the selected device.
    DSXConfigManager* CreateDSXConfigManager() override { return new ChosenConfig(real_.CreateDSXConfigManager(), id_); }
    int SetUserName(const std::string& n) override { return real_.SetUserName(n); }
    int GetUserName(std::string* n) override { return real_.GetUserName(n); }
    void SetCallback(DSXRelayFunction f) override { real_.SetCallback(f); }
    void SetDICOMLibrary(korvia::objects::CDICOMLibrary* l) override { real_.SetDICOMLibrary(l); }

private:
    dsxnet::DSXNetObjectFactory real_;
    int id_;
};

// dcmqrscp with the archive ARCHIVE, which moves to this station's receiver, and CLOSED on the
// same store, which serves only another station.
class EndToEnd : public services::test::ServicesTest {
protected:
    int archivePort_ = 0;
    std::unique_ptr<korvia::test::Peer> archive_;

    // The archive holding study `study` of `images` images; false when dcmqrscp is missing.
    bool StartArchive(int study, int images) {
        // Checked before anything is created, so a false answer leaves no port, folder or process
        // behind and the test can simply skip.
        if (!korvia::test::HaveTool("dcmqrscp") || !korvia::test::HaveTool("dcmqridx")) return false;
        archivePort_ = studyindex::test::FreePort();
        const fs::path archive = work_ / "archive";
        // Succeeds when the folder is already there, which lets a test call StartArchive a second
        // time to bring the archive up again over the same store.
        fs::create_directories(archive / "db");
        {
            // The inner scope closes the stream, so the whole text is on disk before dcmqrscp
            // reads it. Opening it truncates, so a second call leaves just the new port in the
            // file.
            std::ofstream config(archive / "dcmqrscp.cfg");
            // HostTable maps a title to the address a C-MOVE sends to: KORVIA leads to port_ on
            // this machine. The AETable's last column says who may associate: ANY for ARCHIVE, and
            // for CLOSED just the host entry `other`, whose title is OTHER. A station calling
            // itself KORVIA can therefore search ARCHIVE and is turned away by CLOSED.
            config << "NetworkTCPPort = " << archivePort_ << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                   << "HostTable BEGIN\nkorvia = (KORVIA, 127.0.0.1, " << port_ << ")\nother = (OTHER, 127.0.0.1, 1)\n"
                   << "HostTable END\nVendorTable BEGIN\nVendorTable END\n"
                   << "AETable BEGIN\nARCHIVE " << (archive / "db").string() << " RW (100, 1024mb) ANY\n"
                   << "CLOSED " << (archive / "db").string() << " RW (100, 1024mb) other\nAETable END\n";
        }
        fs::path folder = services::test::MakeStudy(work_ / ("s" + std::to_string(study)), study, images);
        std::string files;
        // MakeStudy's files are numbered from 1, so two images give " .../ct1.dcm .../ct2.dcm".
        // The leading space separates each path from the one before it and the first from the
        // database folder.
        for (int i = 1; i <= images; ++i) files += " " + (folder / ("ct" + std::to_string(i) + ".dcm")).string();
        // Registers the files in the store's index, which is what dcmqrscp answers searches from.
        // It has to happen before the server is started and queried, or the study would not be
        // found.
        EXPECT_EQ(korvia::test::RunTool("dcmqridx " + (archive / "db").string() + files), 0);
        // Assigning replaces an earlier Peer, so the fixture holds one archive process at a time.
        // The port is the same one that was written to the configuration.
        archive_ = std::make_unique<korvia::test::Peer>(
            std::vector<std::string>{"dcmqrscp", "-c", (archive / "dcmqrscp.cfg").string(), std::to_string(archivePort_)});
        // A process that has been started is not yet listening. Without this wait the first query
        // could be refused and look like an archive that is down.
        EXPECT_TRUE(services::test::WaitUntil([&] { return services::test::Listening(archivePort_); }));
        return true;
    }
    // A [Server] row; its [Server ID].
    int AddServer(const std::string& aeTitle, int port, const std::string& description) {
        // The values are bound as parameters, the port as text. Both titles of the one dcmqrscp
        // get their own row with the same port, so they are told apart by the title alone.
        sitebase::odbc::Statement(*index_->db)
            .Execute("INSERT INTO \"Server\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\") VALUES (?, ?, ?, ?)",
                     {aeTitle, std::string("127.0.0.1"), std::to_string(port), description});
        // The id is looked up by title rather than taken from the insert, so a title should be
        // added just once in a test. A later change of port is an UPDATE of the row, which keeps
        // the id that a RemoteTab already holds.
        return static_cast<int>(sitebase::odbc::QueryInteger(
            *index_->db, "SELECT \"Server ID\" FROM \"Server\" WHERE \"AE Title\" = '" + aeTitle + "'"));
    }
    // The remote source as the viewer hands it the index and the toolkit, telling `prompt`.
    void StartRemoteSource(dsxnet::DSXPrompt& prompt) {
        // The app is a single instance for the process, while the database, the library and the
        // prompt it is given here belong to the running test. The tests therefore take their
        // prompt out again with SetPrompt(nullptr) when they end.
        dsxnet::CDSXApp& app = dsxnet::CDSXApp::Instance();
        app.InitInstance();
        app.settings.database = index_->db.get();
        app.settings.library = &library_;
        app.SetPrompt(&prompt);
        dsxnet::SetRetrievePacing(20, std::chrono::milliseconds(50), std::chrono::milliseconds(50));
        // No queue window: the retrieve would start the build's job monitor from the install folder.
        if (auto settings = sitebase::OpenSettingsKey()) settings->SetString("Install Dir", index_->root.path().string());
    }
    // Counts the rows the local index holds for the study, which is how a test sees what has
    // arrived. Images come in while the test runs, so the callers that expect some poll this
    // through WaitUntil.
    std::int64_t StudyImages(const std::string& uid) {
        return studyindex::test::Count(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"StudyInstanceUID\" = ?",
                                       {uid});
    }
};

TEST_F(EndToEnd, StudyFoundOnTheArchiveIsRetrievedThroughTheReceiverAndOpens) {
    if (IsSkipped()) return;
    StartReceiver();
    // A fatal assertion inside StartReceiver returns from that helper alone, so the test has to
    // look for it and stop itself.
    if (HasFatalFailure()) return;
    // The archive holds study 7 (four images of patient P7).
    if (!StartArchive(7, 4)) GTEST_SKIP() << "dcmqrscp is not installed";
    const int archivePort = archivePort_;
    int serverId = AddServer("ARCHIVE", archivePort, "Archive");
    AskedPrompt prompt;
    StartRemoteSource(prompt);
    dsxnet::CDSXApp& app = dsxnet::CDSXApp::Instance();

    test::FakePrompts prompts;
    test::FakeWindows windows;
    RemoteTab remote(serverId);
    LocalStudySource local(*index_->db);
    StudyManager manager(prompts, windows, ReadStudyManagerSettings());
    // Added first, the local source is tab 0, which SelectTab(0) relies on further down.
    manager.AddTab(&local);
    int tab = manager.AddTab(&remote);
    manager.SelectTab(tab);

    manager.Fields().patientID = "P7";
    ASSERT_TRUE(manager.QueryDevice(&remote, true));
    StudyListModel& list = *manager.CurrentList();
    ASSERT_EQ(list.RowCount(), 1) << ProcessLog();
    EXPECT_EQ(list.Row(0).Record().StudyInstanceUID, "1.2.826.0.1.3680043.9.20.7");
    // The row carries the server it was found on. That ties the study to the device the search was
    // sent to.
    EXPECT_EQ(list.Row(0).Record().DeviceID, serverId);

    list.Select(0, true);
    manager.OpenSelectedStudies(false, false, false);
    ASSERT_EQ(windows.windows.size(), 1u) << (prompt.told.empty() ? "" : prompt.told.back());
    EXPECT_EQ(windows.Last()->initialized, 1);
    // The window may be initialized before the last image is stored, so the count is waited for
    // rather than read once. Four is the number of images StartArchive made for study 7.
    EXPECT_TRUE(services::test::WaitUntil([&] { return StudyImages("1.2.826.0.1.3680043.9.20.7") == 4; })) << DicomLog();

    // Now stored here, the study is on the local tab too and its series list shows its images.
    manager.SelectTab(0);
    // Clears the P7 of the remote search, so the local list is asked without a restriction and the
    // study has to turn up among whatever the index holds.
    manager.Fields() = SearchFields{};
    ASSERT_TRUE(manager.QueryDevice(&local, true));
    EXPECT_GE(manager.CurrentList()->FindStudyRow("1.2.826.0.1.3680043.9.20.7"), 0);
    std::unique_ptr<DSXSeriesQuery> series(local.CreateDSXSeriesQuery(0));
    ASSERT_TRUE(series->Open("1.2.826.0.1.3680043.9.20.7", "", 0, nullptr));
    DSXSeriesRecord r;
    // The tag works both ways: the text QUERY asks the source to fill in the count, and GetNext
    // replaces it with the number as text, here "4".
    r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
    ASSERT_TRUE(series->GetNext(r));
    EXPECT_EQ(r.Tags[DSX_SERIES_IMAGE_COUNT], "4");

    // A device that is not there: the user is told which, where and why.
    const int nobody = studyindex::test::FreePort();
    const int goneId = AddServer("GONE", nobody, "Gone");
    RemoteTab gone(goneId);
    int goneTab = manager.AddTab(&gone);
    manager.SelectTab(goneTab);
    // Emptied before each query, so a size of exactly 1 shows that this query told the user once,
    // neither silently nor twice.
    prompts.messages.clear();
    manager.QueryDevice(&gone, true);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "Unable to query device Gone (127.0.0.1:" + std::to_string(nobody) +
                                       "): it is not answering: the connection to port " + std::to_string(nobody) +
                                       " was refused or not answered. Is the PACS running, and are its address and "
                                       "port right?");

    // A PACS that is up but does not know this station's AE title says so, apart from one that is down.
    const int closedId = AddServer("CLOSED", archivePort, "Closed");
    RemoteTab closed(closedId);
    manager.SelectTab(manager.AddTab(&closed));
    prompts.messages.clear();
    manager.QueryDevice(&closed, true);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "Unable to query device Closed (127.0.0.1:" + std::to_string(archivePort) +
                                       "): it rejected the association: it does not accept this station's AE title "
                                       "KORVIA, or its own AE title is not CLOSED. Add this station to the PACS's "
                                       "known stations.");
    // The priors search keeps its unreachable-device status for both.
    for (RemoteTab* tab : {&gone, &closed}) {
        // Opened directly on the source, without the manager, to see the raw outcome: a status and
        // an exception, before any wording for the user is made from them.
        std::unique_ptr<DSXStudyRootQuery> query(tab->CreateDSXStudyRootQuery());
        StudyRootTags key;
        key.DeviceID = tab == &gone ? goneId : closedId;
        int status = 0;
        // Stays empty if Open returns normally, so the comparison below also proves that it threw.
        // The expected text is host, port and description joined by colons, not the long
        // explanation.
        std::string thrown;
        try {
            query->Open(key, &status);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(thrown, tab == &gone ? "127.0.0.1:" + std::to_string(nobody) + ":Gone"
                                       : "127.0.0.1:" + std::to_string(archivePort) + ":Closed");
    }
    manager.SelectTab(goneTab);

    // A device that takes the connection and never answers: the host's query thread waits for it,
    // not the caller, and the user hears why.
    int silentPort = 0;
    // The socket listens but nothing accepts from it. The system still completes the TCP handshake
    // from the listen backlog, so the client connects, sends its association request and then
    // hears nothing.
    const int silent = korvia::test::ListenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    // Points the existing row at the silent port, so the tab `gone` is used again with its old id.
    // The message expected below names the new port, which shows that the row is read afresh for
    // the query.
    sitebase::odbc::Statement(*index_->db)
        .Execute("UPDATE \"Server\" SET \"Port\" = ? WHERE \"AE Title\" = 'GONE'",
                 {std::to_string(silentPort)});
    // The toolkit's setting outlives this query, so the old value is kept and put back afterwards.
    // Shortened, it keeps the test from waiting the full normal time for an answer that will not
    // come.
    int replyWait = 0;
    DK_Get_Int_Config_Value(ASSOC_REPLY_TIMEOUT, &replyWait);
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, 2);  // the toolkit's wait for the association's answer
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    int ticks = 0;
    // Takes the place of the host's way of running a query: the work runs on a second thread while
    // this one keeps looping, as a user interface would. It returns once the work is finished and
    // the thread joined.
    manager.runQuery = [&](const std::function<void()>& work, const std::function<void()>&) {
        // Read by the loop while the other thread sets it, hence atomic. The plain bool
        // `elsewhere` is read only after join, which makes the write visible.
        std::atomic<bool> done{false};
        std::thread asking([&] {
            elsewhere = std::this_thread::get_id() != caller;
            work();
            done = true;
        });
        while (!done) {
            ++ticks;  // the caller's loop goes on
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        asking.join();
        return true;
    };
    prompts.messages.clear();
    manager.QueryDevice(&gone, true);
    // The function refers to locals of this test, which end before the manager does, so it is
    // dropped as soon as the query is over.
    manager.runQuery = nullptr;
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, replyWait);
    ::close(silent);
    EXPECT_TRUE(elsewhere);
    // With a sleep of 10 ms per turn, more than ten ticks mean that the query waited for at least
    // about 100 ms while the caller's loop went on. A connection refused at once would not get
    // there.
    EXPECT_GT(ticks, 10);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "Unable to query device Gone (127.0.0.1:" + std::to_string(silentPort) +
                                       "): it took the connection but did not answer the association request.");
    app.SetPrompt(nullptr);
}

// Runs one found study through three retrieves, two that fail and one that succeeds, with another
// study open throughout. The open window may be given up only by the last.
TEST_F(EndToEnd, ARefusedOrFailedRetrieveIsToldAndKeepsTheStudyBeingRead) {
    if (IsSkipped()) return;
    StartReceiver();
    if (HasFatalFailure()) return;
    if (!StartArchive(8, 3)) GTEST_SKIP() << "dcmqrscp is not installed";
    const int serverId = AddServer("ARCHIVE", archivePort_, "Archive");
    AskedPrompt prompt;
    StartRemoteSource(prompt);

    test::FakePrompts prompts;
    test::FakeWindows windows;
    RemoteTab remote(serverId);
    StudyManager manager(prompts, windows, ReadStudyManagerSettings());
    manager.SelectTab(manager.AddTab(&remote));
    manager.Fields().patientID = "P8";
    ASSERT_TRUE(manager.QueryDevice(&remote, true));
    ASSERT_EQ(manager.CurrentList()->RowCount(), 1) << ProcessLog();
    // A copy, since the same answer is loaded three times later on, after the archive and the
    // settings have changed.
    const DSXStudyRecord found = manager.CurrentList()->Row(0).Record();
    // Sets up the check at the end: as the search gives no modality, the CT of the opened study
    // must have come from somewhere else, namely its series.
    EXPECT_TRUE(found.Modality.empty()) << "this archive names no modalities in its study answer";

    // A study being read, which "Close the current window?" Yes would replace.
    DSXStudyRecord reading = found;
    // A different UID makes it another study than the one to be retrieved, and the fake source as
    // its factory opens it without the network.
    reading.StudyInstanceUID = "1.2.826.0.1.3680043.9.99";
    test::FakeSource local;
    reading.Factory = &local;
    ASSERT_TRUE(manager.LoadStudies({reading}, &local, false, false, false));
    ASSERT_EQ(windows.windows.size(), 1u);
    // Kept to compare identity later: the same pointer in windows[0] means that the window was
    // neither closed nor replaced by a new one.
    test::FakeWindow* read = windows.Last();
    // FakePrompts answers No to an id without an entry. With Yes the manager is free to replace
    // the window, so its survival in the failing scenes is not due to the user's refusal.
    prompts.answers[906] = StudyPrompts::Answer::Yes;

    auto settings = sitebase::OpenSettingsKey();
    ASSERT_TRUE(settings);
    // `what` labels failures through SCOPED_TRACE, `make` brings about the fault just before the
    // load, and `told` is the start of the text the user must get.
    struct Scene {
        const char* what;
        std::function<void()> make;
        std::string told;
    };
    const std::string port = std::to_string(archivePort_);
    // The order matters: the refusal needs a running archive, and the second scene stops it for
    // good. STRANGER is accepted for the association because ARCHIVE allows ANY, but it has no
    // HostTable entry to send to, so it is the move that fails.
    std::vector<Scene> scenes = {
        // The archive does not know this station's title as a move destination.
        {"refused", [&] { settings->SetString("AE Title", "STRANGER"); },
         "The study cannot be opened. ARCHIVE refused the retrieve: status 0xA801"},
        // The archive went down after the search.
        {"down",
         [&] {
             // Undoes the first scene, so the archive being gone is the only cause left for this
             // failure.
             settings->SetString("AE Title", "KORVIA");
             archive_.reset();
             // Waits until the port is really closed. Otherwise the load could still reach the old
             // listener and fail in another way, or not at all.
             ASSERT_TRUE(services::test::WaitUntil([&] { return !services::test::Listening(archivePort_); }));
         },
         "The study cannot be opened. The retrieve failed: ARCHIVE could not be reached or refused the association."},
    };
    for (Scene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        scene.make();
        prompt.told.clear();
        EXPECT_FALSE(manager.LoadStudies({found}, &remote, false, false, true));
        ASSERT_FALSE(prompt.told.empty()) << "the user is told";
        // Compares just the beginning, as long as the expected text, so further detail after it
        // does not matter. The whole message is printed on a mismatch.
        EXPECT_EQ(prompt.told.back().substr(0, scene.told.size()), scene.told) << prompt.told.back();
        ASSERT_EQ(windows.windows.size(), 1u) << "no empty window";
        EXPECT_EQ(windows.windows[0].get(), read) << "the study being read stays";
        EXPECT_EQ(windows.closed, 0);
        EXPECT_EQ(StudyImages(found.StudyInstanceUID), 0);
    }
    settings->SetString("AE Title", "KORVIA");

    // Up again, the archive sends: the window opens with the modality its series name.
    ASSERT_TRUE(StartArchive(8, 3));
    // The restarted archive has a newly picked port. Updating the row by id keeps `remote` and
    // `found` valid, since both refer to the server by that id.
    sitebase::odbc::Statement(*index_->db)
        .Execute("UPDATE \"Server\" SET \"Port\" = ? WHERE \"Server ID\" = ?",
                 {std::to_string(archivePort_), std::to_string(serverId)});
    prompt.told.clear();
    ASSERT_TRUE(manager.LoadStudies({found}, &remote, false, false, true)) << (prompt.told.empty() ? "" : prompt.told.back());
    // The count was still 0 after both failures, so the old window was closed only in the load
    // that brought the study.
    EXPECT_EQ(windows.closed, 1) << "replaced once the study comes";
    ASSERT_EQ(windows.windows.size(), 1u);
    ASSERT_EQ(windows.Last()->studies.size(), 1u);
    EXPECT_EQ(windows.Last()->studies[0].Modality, "CT");
    EXPECT_TRUE(services::test::WaitUntil([&] { return StudyImages(found.StudyInstanceUID) == 3; })) << DicomLog();
    dsxnet::CDSXApp::Instance().SetPrompt(nullptr);
}

// A retrieve deleted from the network queue while its images come leaves the study on the local
// tab saying how far it got, as the queue does, until a retrieve of it ends otherwise.
TEST_F(EndToEnd, ARetrieveCancelledMidwayIsListedLocallyWithHowManyOfItsImagesArrived) {
    if (IsSkipped()) return;
    StartReceiver();
    if (HasFatalFailure()) return;
    if (!StartArchive(9, 400)) GTEST_SKIP() << "dcmqrscp is not installed";
    const int serverId = AddServer("ARCHIVE", archivePort_, "Archive");
    AskedPrompt prompt;
    StartRemoteSource(prompt);
    const std::string uid = "1.2.826.0.1.3680043.9.20.9";

    test::FakePrompts prompts;
    test::FakeWindows windows;
    RemoteTab remote(serverId);
    LocalStudySource local(*index_->db);
    StudyManager manager(prompts, windows, ReadStudyManagerSettings());
    const int localTab = manager.AddTab(&local);
    manager.SelectTab(manager.AddTab(&remote));
    manager.Fields().patientID = "P9";
    ASSERT_TRUE(manager.QueryDevice(&remote, true));
    ASSERT_EQ(manager.CurrentList()->RowCount(), 1) << ProcessLog();
    // Not const, because its address goes to RetrieveItems as a plain void pointer.
    DSXStudyRecord found = manager.CurrentList()->Row(0).Record();
    std::unique_ptr<DSXEventHandler> handler(remote.CreateDSXEventHandler());
    void* item = &found;
    // An array of one item at level 1, the study level, where the item is a study record. The
    // retrieve starts without a window, so the queue row is the place to follow it.
    ASSERT_TRUE(handler->RetrieveItems(&item, 1, 1));

    // The user deletes the job from the network queue once some images are in.
    sitebase::CQueueManager queue;
    // Walks the queue from slot -1, before the first entry, until the row whose identifier is this
    // study's UID. It returns a copy, so callers ask again whenever they need the current message,
    // and an empty optional when the study has no row.
    auto row = [&] {
        sitebase::QUEUEITEM r{};
        for (int slot = -1; sitebase::CQueueManager::GetNextItem(&slot, &r);)
            if (uid == r.szIdentifier) return std::optional<sitebase::QUEUEITEM>(r);
        return std::optional<sitebase::QUEUEITEM>();
    };
    // Twenty of 400 images leave plenty still to come, so the cancel falls in the middle of the
    // transfer and not after its end.
    ASSERT_TRUE(services::test::WaitUntil([&] { return StudyImages(uid) >= 20; })) << DicomLog();
    std::optional<sitebase::QUEUEITEM> job = row();
    ASSERT_TRUE(job);
    sitebase::CQueueManager::RequestCancel(*job);
    sitebase::CQueueManager::Remove(&*job);
    // The row may be gone for a while after Remove, so its presence is checked before its message.
    // The text with the final count appears only once the retrieve has noticed the cancel and
    // stopped.
    ASSERT_TRUE(services::test::WaitUntil([&] {
        return row() && std::string_view(row()->szMessage).ends_with(" of 400 images arrived.");
    })) << ProcessLog();
    const std::string told = row()->szMessage;

    // The local tab: the study is there, and says so in the queue's words where it said ONLINE.
    auto listed = [&] {
        // Searches anew on each call, so the text reflects the queue as it is at that moment. A
        // missing study becomes a readable text instead of a row index of -1.
        manager.SelectTab(localTab);
        manager.Fields() = SearchFields{};
        manager.Fields().patientID = "P9";
        EXPECT_TRUE(manager.QueryDevice(&local, true));
        StudyListModel& list = *manager.CurrentList();
        const int at = list.FindStudyRow(uid);
        return at < 0 ? std::string("not listed") : list.Row(at).Text(kColAvailability);
    };
    // Cuts out what follows the last ": " and drops the final full stop. From "...: 57 of 400
    // images arrived." it takes "57 of 400 images arrived": two characters are skipped in front,
    // and the length is shorter by those two and the stop.
    const std::string arrived = told.substr(told.rfind(": ") + 2, told.size() - told.rfind(": ") - 3);
    EXPECT_EQ(std::atoi(arrived.c_str()), std::atoi(told.c_str() + told.rfind(": ") + 2));
    EXPECT_EQ(listed(), arrived) << told;
    // atoi stops at the first character that is no digit, so it reads the leading count, 57 in a
    // text such as "57 of 400 images arrived".
    EXPECT_LT(std::atoi(arrived.c_str()), 400);
    // Only the text of the column changes. The record behind the row keeps its availability, so
    // opening the partly arrived study works from the same value as before.
    EXPECT_EQ(manager.CurrentList()->Row(manager.CurrentList()->FindStudyRow(uid)).Record().InstanceAvailability,
              "ONLINE")
        << "what the loader reads stays";

    // Once the queue no longer holds the failure (a retry, or the user deleted the row), the
    // study is listed as any other.
    job = row();
    ASSERT_TRUE(job);
    // No image is added or removed here, only the queue row. The column going back to ONLINE shows
    // that the notice is taken from the queue at search time and is not stored with the study.
    sitebase::CQueueManager::Remove(&*job);
    EXPECT_EQ(listed(), "ONLINE");
}

}  // namespace
}  // namespace korvia::viewer::studies
