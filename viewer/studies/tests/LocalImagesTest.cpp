// Real image files of the local store opened as the program opens them (the local tab's source,
// the data-source plug-in's image query and pixel loads, the study model, the series view) and
// the drawn tile compared with dcmtk's dcm2pnm for the same file and window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "IndexSupport.h"
#include "korvia/frames/FrameReader.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/test/ToolkitFiles.h"

namespace korvia::viewer::studies {
namespace {

namespace fs = std::filesystem;
using studyindex::test::IndexRoot;

// The folder depends on what the machine has installed, so SetUp skips every test of the fixture
// when it is absent.
const fs::path kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Takes the place of the program's dialogs: a question is answered with yes at once and a message
// is only stored, so no test waits for a user.
class QuietPrompt : public dsxnet::DSXPrompt {
public:
    bool AskYesNo(const std::string&, Icon, bool) override { return true; }
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    std::vector<std::string> told;
};

// There is no window behind the view. Repaint requests, timers and scroll bars can be dropped
// because the tests call PrepareBackBuffer themselves and read the buffer it fills.
struct Surface : view::ViewSurface {
    void Invalidate() override {}
    void InvalidateRect(const RECT&) override {}
    void PaintNow(const RECT&) override {}
    void StartTimer(int, int) override {}
    void SetScrollBar(bool, int, int) override {}
};

// A PGM or PPM as dcm2pnm writes it: width, height, and 1 or 3 bytes per pixel.
struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> bytes;
};

// Returns an empty Picture when the file cannot be read, so a caller has to compare the sizes
// before it touches the bytes. A P6 file of 3 x 2 pixels gives 3 channels and 18 bytes. One byte
// per sample is assumed; the maximum is read only to step past it.
Picture ReadPnm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Picture p;
    std::string magic;
    int maximum = 0;
    in >> magic >> p.width >> p.height >> maximum;
    // Extraction stops in front of the single whitespace byte that ends the header. Left unread,
    // it would become the first sample and shift all the others by one.
    in.get();
    p.channels = magic == "P6" ? 3 : 1;
    p.bytes.resize(static_cast<std::size_t>(p.width) * p.height * p.channels);
    in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    // A read that ends early sets the stream's fail state, so a truncated picture is refused as
    // well as one that never opened.
    if (!in || (magic != "P5" && magic != "P6")) return {};
    return p;
}

class LocalImages : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, with index_ still null; TearDown runs all the same
        // and tests for that.
        if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        if (!fs::is_directory(kSamples)) GTEST_SKIP() << "pydicom's test files are not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        // The toolkit's files have to be in the folder before Initialize is pointed at it.
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "KORVIA"));
        dsxnet::CDSXApp& app = dsxnet::CDSXApp::Instance();
        app.InitInstance();
        // The application object is shared by the whole process, so each test sets its pointers
        // anew to the members of its own fixture.
        app.settings.database = index_->db.get();
        app.settings.library = &library_;
        app.SetPrompt(&prompt_);
        App().InstallDir = index_->root.path().string();
        // Starts from an empty profile, since ShowWithOverlays draws at the profile's settings and
        // values left by an earlier test could change the picture.
        prefs::TheUserProfile().RemoveAll();
        local_ = std::make_unique<LocalStudySource>(*index_->db);
        local_->SetImageStore(&store_);
    }
    void TearDown() override {
        // After a skip local_ is null too, and CloseAll would dereference it.
        if (!index_) return;
        CloseAll();
        // The application object outlives the fixture, and prompt_ does not.
        dsxnet::CDSXApp::Instance().SetPrompt(nullptr);
        DK_Library_Release();
    }

    // An empty sop tells the caller that the file could not be opened, which is why the tests
    // assert on it first.
    struct Stored {
        std::string study, series, sop;
        fs::path path;
    };
    // The file copied to its place in the store and indexed, as the receiver files it.
    Stored Store(const fs::path& source) {
        Stored s;
        frames::ReaderOptions options;
        options.applicationId = library_.GetApplicationID();
        frames::FrameReader reader(options);
        if (reader.Open(source.c_str(), false) != frames::ReadStatus::Ok) return s;
        // The three tags are the Study, Series and SOP Instance UIDs. They name the folders and
        // the file in the store and are later used to find the study and series in the model.
        reader.GetTagToString(reader.FileId(), 0x0020000D, s.study);
        reader.GetTagToString(reader.FileId(), 0x0020000E, s.series);
        reader.GetTagToString(reader.FileId(), 0x00080018, s.sop);
        s.path = index_->store / s.study / s.series / (s.sop + ".dcm");
        fs::create_directories(s.path.parent_path());
        // Samples that share UIDs land on the same path, and files stay in the store when the
        // tables are emptied between samples. Without the overwrite option copy_file would throw
        // on the second one.
        fs::copy_file(source, s.path, fs::copy_options::overwrite_existing);
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        // Google Test's fatal assertions work only in functions returning void, so a failed update
        // is recorded here and the function goes on.
        EXPECT_TRUE(updater.UpdateDatabase(s.path.string(), library_.GetApplicationID(), true)) << s.path;
        return s;
    }
    // As the series window does when it closes: the study model goes, then the plug-in lets the
    // study's headers go (files of the samples share UIDs).
    void CloseAll() {
        trees_.clear();
        // This is not the handler object that registered the studies, so the window number and
        // study UID saved by Open are what tie the two calls together.
        std::unique_ptr<DSXEventHandler> handler(local_->CreateDSXEventHandler());
        for (const auto& [window, study] : registered_) handler->UnregisterStudies(&study, 1, 0, window);
        // Emptying the list lets TearDown call this again after a test has already closed its
        // studies.
        registered_.clear();
    }
    // The node returned belongs to a tree held in trees_, so it is valid only until CloseAll. Null
    // means the registration was refused or the tree added no study.
    CStudyNode* Open(const Stored& s) {
        auto tree = std::make_unique<CTree>();
        StudyRootTags srt;
        srt.StudyInstanceUID = s.study;
        // The patient ID is read back from the index row that Store caused to be written, not from
        // the file.
        std::string patient = studyindex::test::One(*index_->db, "SELECT \"PatientID\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?",
                                                    {s.study});
        srt.PatientID = patient;
        srt.Factory = local_.get();
        // The study manager registers the study with its window before it opens it.
        std::unique_ptr<DSXEventHandler> handler(local_->CreateDSXEventHandler());
        // Each call takes a new window number, the first being 101, so several studies can be
        // registered side by side.
        if (!handler || handler->RegisterStudy(s.study, "", 0, 0, ++windows_, 0, nullptr) == 2) return nullptr;
        // Noted only once registration has succeeded, but before the study is added, so CloseAll
        // also unregisters a study that then fails to open.
        registered_.emplace_back(windows_, s.study);
        CStudyNode* study = tree->AddNewStudy(&srt, local_.get(), false, true, false);
        trees_.push_back(std::move(tree));
        return study;
    }

    // One view showing the first image of the series pixel for pixel at the window given (width
    // 0: the image's own), into a back buffer with room around it.
    struct Shown {
        // Declared before the view, and so destroyed after it, because the view is given a plain
        // pointer to it.
        std::unique_ptr<CSeriesSettings> settings;
        view::SeriesView view;
        Surface surface;
        CImage* image = nullptr;
        // Tile pixel at image column x, row y: grey in the low byte, or 0xRRGGBB.
        unsigned At(int x, int y) {
            const view::BackBuffer& b = view.GetBackBuffer();
            const RECT r = image->GetImageScreenRect();
            const int bx = r.left + x, by = r.top + y;
            const int bytes = b.bitsPerPixel / 8;
            // Rows lie bottom up. In an 8-bit buffer of 168 x 168, the pixel at bx 20, by 0 is at
            // (167 * 168) + 20 = 28076. Neither x nor y is checked, so the caller keeps them
            // inside the image.
            const std::size_t at = (static_cast<std::size_t>(b.height - 1 - by) * b.width + bx) * bytes;
            if (bytes == 1) return b.bits[at];
            // The bytes are stored blue, green, red: 0x30, 0x20, 0x10 become 0x102030. The fourth
            // byte of a 32-bit pixel is left out.
            return static_cast<unsigned>(b.bits[at] | b.bits[at + 1] << 8 | b.bits[at + 2] << 16);
        }
    };
    std::unique_ptr<Shown> Show(CSeriesNode* series, float centre, float width, int index = 0) {
        auto shown = std::make_unique<Shown>();
        shown->settings = std::make_unique<CSeriesSettings>(series);
        CSeriesSettings& s = *shown->settings;
        s.empty = 0;
        // Text drawn over the image would be counted as pixel differences.
        s.overlayTextMode = 0;
        s.zoomMode = 1;
        // At adds x and y directly to the corner of the image's rectangle, which is right only at
        // one buffer pixel per image pixel.
        s.zoom = 1.0f;
        // With width 0 the default window stays in force and centre is ignored.
        if (width > 0) {
            s.defaultWindowLevel = 0;
            s.windowCentre = centre;
            s.windowWidth = width;
        }
        shown->image = series->GetImage(index);
        shown->view.SetSurface(&shown->surface);
        shown->view.SetSeriesSettings(shown->settings.get());
        shown->view.SetTileFormat(1, 1);
        // Both indices are set so that the single tile, at 0,0, shows the image that Shown points
        // to.
        shown->view.SetFirstImageIndex(index);
        shown->view.SetCurrentImageIndex(index);
        // A 100 x 80 image gets a 140 x 120 view, so it fits whole at zoom 1.
        shown->view.SetClientSize(shown->image->columns + 40, shown->image->rows + 40);
        shown->view.MarkDirty();
        shown->view.PrepareBackBuffer();
        return shown;
    }

    // The series' first image on a 200 x 200 view at the profile's settings, its corner texts
    // painted into `overlays`.
    std::unique_ptr<Shown> ShowWithOverlays(CSeriesNode* series, view::TileOverlays& overlays) {
        auto shown = std::make_unique<Shown>();
        shown->settings = std::make_unique<CSeriesSettings>(series);
        shown->settings->empty = 0;
        shown->image = series->GetImage(0);
        shown->view.SetSurface(&shown->surface);
        shown->view.SetSeriesSettings(shown->settings.get());
        // The view keeps a pointer to the caller's object, so overlays must outlive the Shown or
        // be taken out with SetOverlays(nullptr).
        shown->view.SetOverlays(&overlays);
        shown->view.SetTileFormat(1, 1);
        shown->view.SetClientSize(200, 200);
        shown->view.MarkDirty();
        shown->view.PrepareBackBuffer();
        return shown;
    }

    // Members are destroyed in reverse order, and the order here counts: trees_ goes before
    // local_, which the studies were opened with, and local_ goes before store_ and index_, which
    // it was given.
    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    QuietPrompt prompt_;
    dsxnet::DSXNetObjectFactory store_;
    std::unique_ptr<LocalStudySource> local_;
    std::vector<std::unique_ptr<CTree>> trees_;
    DSXWindow windows_ = 100;
    std::vector<std::pair<DSXWindow, std::string>> registered_;
};

// The files the toolkit decodes, each at a window that shows its anatomy (width 0: colour).
// dcm2pnm of the distribution reads neither JPEG nor JPEG 2000: dcmdjpeg and GDCM's gdcmconv
// decompress those files for it.
constexpr const char* kJpeg = "dcmdjpeg";
// Holds an option after the tool's name, so the name has to be cut out before HaveTool is asked
// about it.
constexpr const char* kJ2k = "gdcmconv --raw";
// A null decompress means dcm2pnm reads the file as it is. Otherwise it is the start of a command
// line to which the input and output paths are added.
struct Sample {
    const char* file;
    float centre, width;
    const char* decompress = nullptr;
};
const Sample kSampleFiles[] = {
    {"CT_small.dcm", 40, 400},
    {"MR_small.dcm", 600, 1600},
    {"MR_small_implicit.dcm", 600, 1600},
    {"MR_small_padded.dcm", 600, 1600},
    {"MR_small_RLE.dcm", 600, 1600},
    {"MR_small_jp2klossless.dcm", 600, 1600, kJ2k},
    {"JPEG-lossy.dcm", 500, 1000, kJpeg},
    {"JPGExtended.dcm", 500, 1000, kJpeg},
    {"JPEG2000.dcm", 500, 1000, kJ2k},
    {"693_J2KI.dcm", 40, 400, kJ2k},
    {"SC_rgb_small_odd.dcm", 0, 0},
    {"SC_rgb_rle.dcm", 0, 0},
    {"SC_rgb_rle_2frame.dcm", 0, 0},
    {"SC_rgb_rle_16bit.dcm", 0, 0},
    {"SC_rgb_rle_16bit_2frame.dcm", 0, 0},
    {"SC_rgb_jpeg_gdcm.dcm", 0, 0, kJpeg},
    {"SC_rgb_jpeg_dcmtk.dcm", 0, 0, kJpeg},
    {"SC_rgb_dcmtk_+eb+cr.dcm", 0, 0, kJpeg},
    {"SC_rgb_dcmtk_+eb+cy+np.dcm", 0, 0, kJpeg},
    {"SC_rgb_dcmtk_+eb+cy+s4.dcm", 0, 0, kJpeg},
    {"SC_rgb_dcmtk_+eb+cy+n1.dcm", 0, 0, kJpeg},
    {"SC_rgb_dcmtk_+eb+cy+s2.dcm", 0, 0, kJpeg},
    {"SC_rgb_small_odd_jpeg.dcm", 0, 0, kJpeg},
    {"SC_jpeg_no_color_transform.dcm", 0, 0, kJpeg},
    {"SC_rgb_jpeg_app14_dcmd.dcm", 0, 0, kJpeg},
    {"SC_rgb_jpeg_lossy_gdcm.dcm", 0, 0, kJpeg},
    {"SC_rgb_gdcm_KY.dcm", 0, 0, kJ2k},
    {"SC_ybr_full_422_uncompressed.dcm", 0, 0},
};

// Each sample is stored, indexed and opened, then every frame is drawn and compared sample by
// sample with the picture dcm2pnm writes. A sample or decompressor that is not installed is passed
// over without failing the test.
TEST_F(LocalImages, EachSampleIsDrawnAsDcm2pnmDrawsItAtTheSameWindow) {
    if (!korvia::test::HaveTool("dcm2pnm")) GTEST_SKIP() << "dcm2pnm is not installed";
    for (const Sample& c : kSampleFiles) {
        SCOPED_TRACE(c.file);
        const fs::path file = kSamples / c.file;
        if (!fs::exists(file)) continue;
        // strcspn gives the length up to the first space: "gdcmconv --raw" yields 8 and so
        // "gdcmconv", while "dcmdjpeg" has no space and is used whole.
        if (c.decompress && !korvia::test::HaveTool(std::string(c.decompress, std::strcspn(c.decompress, " ")))) continue;
        Stored stored = Store(file);
        ASSERT_FALSE(stored.sop.empty());
        CStudyNode* study = Open(stored);
        ASSERT_NE(study, nullptr);
        CSeriesNode* series = study->FindSeries(stored.series);
        ASSERT_NE(series, nullptr);
        ASSERT_GE(series->GetImageCount(), 1);
        // Only the peer's input is decompressed. The store received the compressed file, so the
        // viewer's own decoding is what gets compared.
        fs::path input = file;
        std::string output;
        if (c.decompress) {
            input = work_ / (std::string(c.file) + ".raw.dcm");
            ASSERT_EQ(korvia::test::RunTool(std::string(c.decompress) + " " + file.string() + " " + input.string(), &output), 0)
                << output;
        }
        // Every frame of a multi-frame file is an image of its own.
        const int images = series->GetImageCount();
        for (int index = 0; index < images; ++index) {
            SCOPED_TRACE("frame " + std::to_string(index + 1));
            auto shown = Show(series, c.centre, c.width, index);
            ASSERT_EQ(shown->view.GetTileImage(0, 0), shown->image);
            ASSERT_EQ(shown->image->frameNumber, index);
            ASSERT_NE(CImage::GetPixelData(shown->image), nullptr) << "not loaded";

            const fs::path pnm = work_ / (std::string(c.file) + "." + std::to_string(index) + ".pnm");
            std::ostringstream command;
            // dcm2pnm counts frames from 1, the series from 0.
            command << "dcm2pnm --frame " << index + 1 << " ";
            if (c.width > 0) command << "--set-window " << c.centre << " " << c.width << " ";
            command << "--write-raw-pnm " << input << " " << pnm;
            ASSERT_EQ(korvia::test::RunTool(command.str(), &output), 0) << output;
            Picture peer = ReadPnm(pnm);
            // An unreadable picture comes back as 0 x 0 and stops here. Equal sizes also keep the
            // loops below inside both the drawn image and the peer's bytes.
            ASSERT_EQ(peer.width, shown->image->columns);
            ASSERT_EQ(peer.height, shown->image->rows);
            const bool colour = peer.channels == 3;
            // At returns grey from an 8-bit buffer and 0xRRGGBB from a 32-bit one, so the depth
            // has to match before the values can be compared.
            ASSERT_EQ(shown->view.GetBackBuffer().bitsPerPixel, colour ? 32 : 8);

            double total = 0;
            int worst = 0, worstX = 0, worstY = 0;
            for (int y = 0; y < peer.height; ++y)
                for (int x = 0; x < peer.width; ++x) {
                    const unsigned drawn = shown->At(x, y);
                    const std::size_t at = (static_cast<std::size_t>(y) * peer.width + x) * peer.channels;
                    for (int ch = 0; ch < peer.channels; ++ch) {
                        // Channel 0 is red and sits in the top byte: of 0x102030, channels 0, 1
                        // and 2 give 0x10, 0x20 and 0x30.
                        const int mine = colour ? static_cast<int>((drawn >> (8 * (2 - ch))) & 0xFF) : static_cast<int>(drawn);
                        const int d = std::abs(mine - peer.bytes[at + static_cast<std::size_t>(ch)]);
                        total += d;
                        // The strict comparison keeps the position of the first pixel that has the
                        // largest difference.
                        if (d > worst) worst = d, worstX = x, worstY = y;
                    }
                }
            // The mean catches a shift that the worst value lets through: a grey image off by 2
            // everywhere passes the limit of 2 but has a mean of 2.0.
            const double mean = total / (static_cast<double>(peer.width) * peer.height * peer.channels);
            EXPECT_LE(mean, 1.0) << "mean difference";
            // YCbCr turned into RGB here and by dcmtk rounds its own way: up to 3 levels apart.
            EXPECT_LE(worst, colour ? 3 : 2) << "at " << worstX << "," << worstY;
        }
        // The study model and its registration go before the index rows they came from are
        // deleted.
        CloseAll();
        // Several samples share UIDs: each starts on an empty index.
        for (const char* table : {"Image", "Series", "Study", "Patient"})
            sitebase::odbc::Statement(*index_->db).Execute(std::string("DELETE FROM \"") + table + "\"", {});
    }
}

// Remembers the images whose corner text was painted.
struct RecordingOverlays : view::TileOverlays {
    // One entry for each call, repeats included, so back() is the image painted last.
    std::vector<std::string> painted;
    void PaintText(CDC&, CImage& image, const RECT&, const TextArgs&) override { painted.push_back(image.sopInstanceUID); }
};

TEST_F(LocalImages, DeletedFilesListTheStudyOfflineAndTheirTilesSayWhyBesideTheCornerText) {
    Stored stored = Store(kSamples / "CT_small.dcm");
    ASSERT_FALSE(stored.sop.empty());
    // Availability is judged by looking in this folder; with no folder to look in, the answer
    // expected further down is ONLINE even for deleted files.
    local_->SetStorageFolder(index_->store.string());
    auto availability = [&] {
        std::unique_ptr<DSXStudyRootQuery> query(local_->CreateDSXStudyRootQuery());
        StudyRootTags key;
        key.StudyInstanceUID = stored.study;
        StudyRootTags row;
        if (!query->Open(key, nullptr) || !query->GetNext(row)) return std::string("<none>");
        return row.InstanceAvailability;
    };
    EXPECT_EQ(availability(), "ONLINE");
    CStudyNode* study = Open(stored);
    ASSERT_NE(study, nullptr);
    CSeriesNode* series = study->FindSeries(stored.series);
    ASSERT_NE(series, nullptr);

    // The study was opened while its file still existed. The file goes before the first tile is
    // drawn, so it is the pixel load that finds it missing.
    fs::remove(stored.path);
    EXPECT_EQ(availability(), "OFFLINE") << "the series folder is left, empty";
    fs::remove_all(index_->store / stored.study);
    EXPECT_EQ(availability(), "OFFLINE");
    // A UID with a path step in it points beside the store, not into it, and is expected to count
    // as offline.
    EXPECT_EQ(LocalAvailability(index_->store.string(), "../" + stored.study), "OFFLINE");
    EXPECT_EQ(LocalAvailability("", stored.study), "ONLINE") << "no store to look in";

    RecordingOverlays overlays;
    auto shown = ShowWithOverlays(series, overlays);
    EXPECT_EQ(CImage::GetPixelData(shown->image), nullptr);
    EXPECT_NE(shown->image->failureText.find("File not found"), std::string::npos) << shown->image->failureText;
    ASSERT_FALSE(overlays.painted.empty()) << "no corner text on the failed tile";
    EXPECT_EQ(overlays.painted.back(), stored.sop);
    // The overlay text itself, of an image whose file is gone.
    shown->view.SetOverlays(nullptr);
    // The same failed tile is drawn once more, now with no overlay object to call.
    shown->view.MarkDirty();
    EXPECT_TRUE(shown->view.PrepareBackBuffer());
}

TEST_F(LocalImages, ACorruptFileNamesItsFaultOnItsTile) {
    Stored stored = Store(kSamples / "MR_small.dcm");
    ASSERT_FALSE(stored.sop.empty());
    CStudyNode* study = Open(stored);
    ASSERT_NE(study, nullptr);
    CSeriesNode* series = study->FindSeries(stored.series);
    ASSERT_NE(series, nullptr);
    // The file cut short inside its pixel data.
    fs::resize_file(stored.path, fs::file_size(stored.path) - 4000);

    RecordingOverlays overlays;
    auto shown = ShowWithOverlays(series, overlays);
    EXPECT_EQ(CImage::GetPixelData(shown->image), nullptr);
    // The text is searched for its parts, not compared whole, so other words around them do not
    // fail the test.
    EXPECT_NE(shown->image->failureText.find("Unable to display image\nError: "), std::string::npos)
        << shown->image->failureText;
    // in the user's words, not the source's status name
    EXPECT_NE(shown->image->failureText.find("The pixel data is damaged or cut short."), std::string::npos)
        << shown->image->failureText;
    EXPECT_EQ(shown->image->failureText.find("DSX_STATUS"), std::string::npos) << shown->image->failureText;
    ASSERT_FALSE(overlays.painted.empty()) << "no corner text on the failed tile";
    // A tile that shows an error still has to identify its image, so the corner text must have
    // been painted for this very file.
    EXPECT_EQ(overlays.painted.back(), stored.sop);
}

}  // namespace
}  // namespace korvia::viewer::studies
