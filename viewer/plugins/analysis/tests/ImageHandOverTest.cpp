// Choosing and checking the images handed to an analysis program, the sets a running program
// holds, the records made of them, the loading with its cancel, and the program requests that
// work on the images (another program with the same images, the studies of the patient, a
// series asked for and given back).
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/analysis/AnalysisPlugins.h"
#include "korvia/viewer/analysis/ImageLoader.h"
#include "korvia/viewer/analysis/ImageSets.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::analysis;

namespace {

constexpr DSXTag HandOverTag(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// The refusal of a text with values filled in.
constexpr unsigned kFormatted = 1;

// Gives 0 when f returns normally, the text id of a refusal that has one, and 1 (kFormatted) for a
// refusal whose text id is 0. Tests can then compare a single number for all three outcomes.
template <typename F>
unsigned RefusalOf(F&& f) {
    try {
        f();
    } catch (const KorviaException& e) {
        return e.GetTextId() ? e.GetTextId() : 1;
    }
    return 0;
}

// The flags come from the program's name alone, so the selector tests need neither an installed
// file nor a scan.
ProgramFlags FlagsOf(const std::string& name) { return DediZidedPluginManager::ParseInstalledPlugins(name); }

// Studies of a fake source opened into a tree: slices of 4 x 4 16-bit samples.
struct HandOver : ::testing::Test {
    // The order of these members matters: the factory refers to the source, and the tree is opened
    // with the factory. Members are destroyed in reverse, so the tree goes first while both still
    // exist.
    korvia::dsx::FakeDSXSource source;
    korvia::dsx::FakeDSXFactory factory{source};
    CTree tree;
    std::recursive_mutex lock;
    std::vector<DisplayDevice> bigDisplay{{1280, 1024, 24}};
    // Holds "study/series" keys, so Slice adds a series to the source once. The study is part of
    // the key because one test uses the same series UID in two studies.
    std::set<std::string> seriesAdded;

    // Date, study ID and name repeat what Slice and Open use; the study request test looks for
    // them in its reply, so a change here has to be made in all three places.
    void AddStudy(const std::string& study, const std::string& date = "20240405", const std::string& patient = "P1") {
        auto& s = source.AddStudy(study, patient);
        s.tags.T(DSX_STUDY_DATE) = date;
        s.tags.T(DSX_STUDY_ID) = "S7";
        s.tags.T(DSX_STUDY_PATIENTS_NAME) = "Doe^Jo";
    }
    // Adds one image and returns its header, so that a test can change a single element
    // afterwards. The defaults are unsigned 12-bit samples in 16 bits with square pixels and an
    // intercept of -1024.
    korvia::dsx::FakeDSXHeader& Slice(const std::string& study, const std::string& series, const std::string& sop,
                                      int instance, const std::string& modality = "CT", const std::string& spacing = "0.5\\0.5") {
        // insert reports true only for a new key, so the second slice of a series does not add the
        // series again.
        if (seriesAdded.insert(study + "/" + series).second) source.AddSeries(study, series, modality, "3");
        korvia::dsx::FakeDSXHeader& h = source.AddImage(study, series, sop, modality);
        h.SetText(HandOverTag(0x0010, 0x0020), "P1");
        h.SetText(HandOverTag(0x0010, 0x0010), "Doe^Jo");
        h.SetText(HandOverTag(0x0008, 0x0020), "20240405");
        h.SetText(HandOverTag(0x0020, 0x0011), "3");
        h.SetText(HandOverTag(0x0020, 0x0013), std::to_string(instance));
        // The slice position and the slice location both follow from the instance number, 5 apart:
        // instance 20 lies at 100. Tests of the order and of the position text depend on this.
        h.SetText(HandOverTag(0x0020, 0x0032), "0\\0\\" + std::to_string(instance * 5));
        h.SetText(HandOverTag(0x0020, 0x1041), std::to_string(instance * 5));
        h.SetText(HandOverTag(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
        h.SetText(HandOverTag(0x0028, 0x0002), "1");
        h.SetText(HandOverTag(0x0028, 0x0004), "MONOCHROME2");
        h.SetText(HandOverTag(0x0028, 0x0010), "4");
        h.SetText(HandOverTag(0x0028, 0x0011), "4");
        h.SetText(HandOverTag(0x0028, 0x0030), spacing);
        h.SetText(HandOverTag(0x0028, 0x0100), "16");
        h.SetText(HandOverTag(0x0028, 0x0101), "12");
        h.SetText(HandOverTag(0x0028, 0x0102), "11");
        h.SetText(HandOverTag(0x0028, 0x0103), "0");
        h.SetText(HandOverTag(0x0028, 0x1052), "-1024");
        h.SetText(HandOverTag(0x0028, 0x1053), "1");
        return h;
    }
    // Opens a study of the source into the tree. The tests add a study's slices before they open
    // it.
    CStudyNode* Open(const std::string& study, const std::string& patient = "P1") {
        StudyRootTags srt;
        srt.StudyInstanceUID = study;
        srt.PatientID = patient;
        srt.Factory = &factory;
        srt.StudyDate = "20240405";
        srt.StudyID = "S7";
        srt.PatientsName = "Doe^Jo";
        return tree.AddNewStudy(&srt, &factory, false, true, false);
    }
    CSeriesNode* Series(const std::string& uid) { return tree.FindSeries(uid); }
    // Returns the images of an opened series with their attributes loaded, so that tests can read
    // fields such as the spacing at once. The series found is used without a check, so uid must
    // name one that is open.
    std::vector<CImage*> Images(const std::string& uid, int order = -1) {
        std::vector<CImage*> images;
        Series(uid)->GetImagesInOrder(images, order);
        for (CImage* image : images) image->LoadAttributes();
        return images;
    }
    // One selected view showing the series at its first image.
    SelectedView ViewOf(const std::string& uid) {
        SelectedView v;
        v.series = Series(uid);
        v.seriesKind = v.series->GetSeriesType();
        v.imagesByLocation = Images(uid, 4);
        // The series needs at least one image, as front() of an empty list is undefined.
        v.current = v.imagesByLocation.front();
        // The fractions tell truncation from rounding: the accepted set must hold 400 and 40,
        // where rounding would give 401 and 41.
        v.windowWidth = 400.7f, v.windowCentre = 40.9f;
        return v;
    }
};

TEST_F(HandOver, SpacingsWithinATenthOfAPercentPassAndUpToOnePercentOnlyWhenTheUserAgrees) {
    AddStudy("1.1");
    Slice("1.1", "1.1.1", "1.1.1.1", 1);
    Open("1.1");
    const SelectedView view = ViewOf("1.1.1");
    // a and b are the two values compared. seriesForm and viewResult are the answers expected from
    // the two forms of the selector, asksInView says whether the view form asks the user, and yes
    // is the reply it then gets.
    struct Case {
        double a, b;
        bool seriesForm, asksInView, yes, viewResult;
    } cases[] = {
        {0.5, 0.5004, true, false, false, true},  // 0.08 %: no question
        {0.5, 0.502, false, true, true, true},    // 0.4 %: asked once; Yes raises the tolerance
        {0.5, 0.502, false, true, false, false},  // No refuses
        {0.5, 0.51, false, false, true, false},   // 2 %: never
        {0.0, 1e-7, true, false, false, true},    // both nought
    };
    for (const Case& c : cases) {
        int asked = 0;
        // The callback stands in for the question to the user; it counts the calls and replies as
        // the case says.
        ViewSelection selection{true, {&view}, bigDisplay, [&](unsigned id) {
                                    EXPECT_EQ(id, kTextRaiseTolerance);
                                    ++asked;
                                    return c.yes;
                                }};
        PluginImageSet viewSet;
        // The constructor runs the whole selection. The view has a single image and no question
        // arises from it, so the count below comes from the explicit calls alone.
        ImageSetSelector inView(FlagsOf("VariDovo"), selection, viewSet);
        EXPECT_EQ(inView.ValuesWithinTolerance(c.a, c.b), c.viewResult) << c.a << " " << c.b;
        EXPECT_EQ(asked, c.asksInView ? 1 : 0) << c.b;
        // one question at most: a second doubtful pair is asked only when none was
        inView.ValuesWithinTolerance(0.5, 0.502);
        // The count is 1 in each case, by two routes: where the first pair was already asked
        // about, this pair brings no further question, and where it was not, this pair brings the
        // first one.
        EXPECT_EQ(asked, 1) << c.b;
        if (c.asksInView && c.yes) {
            // The tolerance is in percent, so a Yes raises it to one percent.
            EXPECT_DOUBLE_EQ(inView.Tolerance(), 1.0);
        }

        PluginImageSet seriesSet{Images("1.1.1")};
        // The series form is given no callback, so a difference of 0.4 % is refused here without a
        // question.
        ImageSetSelector inSeries(FlagsOf("VariDovo"), seriesSet);
        EXPECT_EQ(inSeries.ValuesWithinTolerance(c.a, c.b), c.seriesForm) << c.a << " " << c.b;
    }
}

TEST_F(HandOver, SignedDataIsOffsetByHalfItsStoredRange) {
    CImage image("1", nullptr, 0, nullptr);
    image.rescaleIntercept = -1024;
    image.bitsStored = 12;
    // For unsigned samples the offset is the rescale intercept alone.
    EXPECT_FLOAT_EQ(PluginImageUtilities::GetPixelOffsetForPlugin(&image), -1024);
    image.pixelRepresentation = 1;
    // Signed 12-bit samples take a further 2^11 = 2048 off the intercept: -1024 - 2048 = -3072.
    EXPECT_FLOAT_EQ(PluginImageUtilities::GetPixelOffsetForPlugin(&image), -3072);
    EXPECT_EQ(RefusalOf([] { PluginImageUtilities::GetPixelOffsetForPlugin(nullptr); }), kTextInconsistent);
}

TEST_F(HandOver, TheSeriesFormTakesTheFirstOfTheLargestGroupsHighestSliceFirst) {
    AddStudy("2.1");
    // two groups of equal size by pixel spacing; the group of the lowest UID starts first
    for (int i = 1; i <= 20; ++i) {
        // This group has instances 1 to 20 at locations 5 to 100, the other has 21 to 40 at 105 to
        // 200. Equal sizes force a tie, and the different spacings show which group was taken.
        Slice("2.1", "2.1.1", "2.1.1.a" + std::to_string(100 + i), i, "CT", "0.7\\0.7");
        Slice("2.1", "2.1.1", "2.1.1.b" + std::to_string(100 + i), i + 20);
    }
    Slice("2.1", "2.1.1", "2.1.1.c", 50, "CT", "0.5\\0.6");  // not square: left out
    Open("2.1");
    PluginImageSet set{Images("2.1.1")};
    set.windowWidth = 5;
    // The set is both input and output: the constructor cuts its 41 images down to the chosen 20
    // and puts them in order.
    ImageSetSelector select(FlagsOf("VuvUdava"), set);
    ASSERT_EQ(set.images.size(), 20u);
    EXPECT_DOUBLE_EQ(set.images.front()->rowSpacing, 0.7);
    EXPECT_EQ(set.images.front()->instanceNumber, "20");  // slice location 100, the highest
    EXPECT_EQ(set.images.back()->instanceNumber, "1");
    // The width of 5 set above is dropped. A width of 0 means that none is chosen yet, and
    // FillDataCoupler then finds one.
    EXPECT_EQ(set.windowWidth, 0);

    // a CT-only program refuses other modalities; a set from two series is refused
    AddStudy("2.2");
    Slice("2.2", "2.2.1", "2.2.1.1", 1, "MR");
    Slice("2.2", "2.2.2", "2.2.2.1", 1, "MR");
    Open("2.2");
    PluginImageSet mr{Images("2.2.1")};
    EXPECT_EQ(RefusalOf([&] { ImageSetSelector s(FlagsOf("Reruroduz"), mr); }), kTextCtOnly);
    PluginImageSet mixed{Images("2.2.1")};
    mixed.images.push_back(Images("2.2.2").front());
    // VariDovo is used so that the refusal is about the two series and not about the modality,
    // which is MR in both.
    EXPECT_EQ(RefusalOf([&] { ImageSetSelector s(FlagsOf("VariDovo"), mixed); }), kTextInconsistent);
}

TEST_F(HandOver, TheViewFormRefusesWhatTheProgramCannotTake) {
    AddStudy("3.1");
    // With the slice of another intercept below, series 3.1.1 has four images, the number on which
    // the minimum checks of this test turn.
    for (int i = 1; i <= 3; ++i) Slice("3.1", "3.1.1", "3.1.1." + std::to_string(i), i);
    Slice("3.1", "3.1.1", "3.1.1.9", 9).SetText(HandOverTag(0x0028, 0x1052), "0");  // another intercept
    Slice("3.1", "3.1.2", "3.1.2.1", 1).SetText(HandOverTag(0x0028, 0x0004), "RGB");
    Open("3.1");
    const SelectedView ct = ViewOf("3.1.1"), rgb = ViewOf("3.1.2");
    // mpr and keys are copies of the accepted CT view that differ only in the kind of series, so
    // nothing else can be the cause of their refusal. empty has neither a series nor images.
    SelectedView mpr = ct, keys = ct, empty;
    mpr.seriesKind = CSeriesNode::SERIES_MPR;
    keys.seriesKind = CSeriesNode::SERIES_KEY_IMAGES;
    // A refusal of 0 means that the program takes the view. message is a part of the text that
    // must occur, and an empty one is not checked.
    struct Case {
        const char* program;
        ViewSelection view;
        unsigned refusal;
        std::string message;
    } cases[] = {
        {"VariDovo", {false, {}, bigDisplay, {}}, kTextUnknownError, ""},
        {"VariDovo", {true, {&ct, &rgb}, bigDisplay, {}}, kTextSingleViewport, ""},
        {"VariDovo", {true, {&empty}, bigDisplay, {}}, kTextSingleViewport, ""},
        {"VariDovo", {true, {&mpr}, bigDisplay, {}}, kTextDerivedImages, ""},
        {"VariDovo", {true, {&keys}, bigDisplay, {}}, kTextKeyImages, ""},
        {"VariDovo", {true, {&rgb}, bigDisplay, {}}, kTextGreyOnly, ""},
        {"VariDovo", {true, {&ct}, {{1024, 700, 32}}, {}}, kFormatted, "at least 1024x768"},
        {"DerozEdor", {true, {&ct}, {{800, 600, 8}}, {}}, kTextColourDepth, ""},
        {"ZIR", {true, {&ct}, bigDisplay, {}}, 0, ""},  // four images, its minimum; no intercept check
        {"VuvUdava", {true, {&ct}, bigDisplay, {}}, kTextSlopeIntercept, ""},
        {"VariDovo", {true, {&ct}, bigDisplay, {}}, 0, ""},
    };
    for (Case& c : cases) {
        // Each case starts with an empty set, so nothing chosen for one program reaches the next.
        PluginImageSet set;
        std::string message;
        unsigned refusal = 0;
        try {
            ImageSetSelector s(FlagsOf(c.program), c.view, set);
        } catch (const KorviaException& e) {
            // The same mapping as in RefusalOf, written out here because the message is needed as
            // well.
            refusal = e.GetTextId() ? e.GetTextId() : 1;
            message = e.GetMessage();
        }
        EXPECT_EQ(refusal, c.refusal) << c.program << " " << message;
        if (!c.message.empty()) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    // too few: Reruroduz needs five
    PluginImageSet set;
    try {
        ImageSetSelector s(FlagsOf("Reruroduz"), ViewSelection{true, {&ct}, bigDisplay, {}}, set);
        ADD_FAILURE() << "four images were taken";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetTextId(), 0u);  // a formatted text
        EXPECT_NE(e.GetMessage().find("4 images"), std::string::npos) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find("is 5"), std::string::npos) << e.GetMessage();
    }
    // the accepted set: the view's images, its window truncated, the current one kept
    PluginImageSet chosen;
    ImageSetSelector s(FlagsOf("VariDovo"), ViewSelection{true, {&ct}, bigDisplay, {}}, chosen);
    EXPECT_EQ(chosen.images.size(), 4u);
    // The current image is the one the view showed, not simply the first of the chosen set.
    EXPECT_EQ(chosen.current, ct.current);
    EXPECT_EQ(chosen.windowWidth, 400);
    EXPECT_EQ(chosen.windowCentre, 40);
}

TEST_F(HandOver, ASetKeepsItsImagesLoadedWhileHeldAndThePrimarySetStaysListed) {
    AddStudy("4.1");
    Slice("4.1", "4.1.1", "4.1.1.1", 1);
    Slice("4.1", "4.1.2", "4.1.2.1", 1);
    Open("4.1");
    CImage* a = Images("4.1.1").front();
    CImage* b = Images("4.1.2").front();
    {
        // The block ends the identifier's life before the last check, which looks at what its
        // destructor gave back.
        KorviaPluginIdentifier identifier({&tree, &lock});
        identifier.AddImageSet(PluginImageSet{{a}});
        identifier.AddImageSet(PluginImageSet{{b}});
        // Holding a set adds one use to each of its images; the count has to return to 0 when the
        // set is released.
        EXPECT_EQ(a->GetUseCount(), 1);
        EXPECT_EQ(b->GetUseCount(), 1);
        // A series that the identifier does not hold is refused, and the sets it does hold stay as
        // they are.
        EXPECT_EQ(RefusalOf([&] { identifier.RemoveImageSet("4.1", "9.9"); }), kFormatted);  // 468

        identifier.RemoveImageSet("4.1", "4.1.1");  // the primary: released, still listed
        EXPECT_EQ(a->GetUseCount(), 0);
        EXPECT_EQ(identifier.GetImageSetCount(), 2u);
        identifier.RemoveImageSet("4.1", "4.1.2");  // another: gone
        EXPECT_EQ(b->GetUseCount(), 0);
        EXPECT_EQ(identifier.GetImageSetCount(), 1u);
        // The set is added once more so that the destructor has a held image to release; after the
        // removals above both counts were 0.
        identifier.AddImageSet(PluginImageSet{{b}});
        EXPECT_EQ(b->GetUseCount(), 1);
    }
    EXPECT_EQ(b->GetUseCount(), 0) << "the identifier's end releases its sets";
}

TEST_F(HandOver, TheRecordsCarryEveryImageAndAWindowFromTheHeaderOrFromThePixels) {
    AddStudy("5.1");
    // The first header knows only a window width and the second only a centre, so the width found
    // shows whose header was read.
    Slice("5.1", "5.1.1", "5.1.1.1", 1).SetText(HandOverTag(0x0028, 0x1051), "300");
    Slice("5.1", "5.1.1", "5.1.1.2", 2).SetText(HandOverTag(0x0028, 0x1050), "77");
    Open("5.1");
    std::vector<CImage*> images = Images("5.1.1");
    // The records point at the pixels, so the images have to be loaded before they are filled.
    for (CImage* image : images) ASSERT_EQ(image->LoadImage(0, 1, 0, 1), 1);
    // With this mark cleared, the second record gets a null position although the header holds
    // one.
    images[1]->positionPresent = 0;

    // the set's window 0: the current image's header
    KorviaPluginIdentifier identifier({&tree, &lock});
    // The first image is the current one and its header has the width of 300; the set itself
    // brings 0 for both window values.
    identifier.AddImageSet(PluginImageSet{images, images[0], true, 0, 0});
    DataCoupler coupler;
    identifier.FillDataCoupler(coupler);
    ASSERT_TRUE(coupler.PrepareData());
    const PLUGINSERIESINFO& r = coupler.Records();
    EXPECT_EQ(r.windowWidth, 300);
    EXPECT_EQ(identifier.GetCurrentImageSet()->windowWidth, 300) << "written back into the set";
    EXPECT_EQ(r.imageCount, 2);
    EXPECT_EQ(r.inverted, 1);
    EXPECT_STREQ(r.seriesInstanceUID, "5.1.1");
    EXPECT_STREQ(r.modality, "CT");
    EXPECT_EQ(r.seriesNumber, 3);
    EXPECT_EQ(r.accessionNumber, nullptr) << "an empty text is null";
    EXPECT_STREQ(r.orientation, "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000");
    ASSERT_NE(r.slices, nullptr);
    EXPECT_EQ(r.slices[0].fields, 21);
    // The record holds the address of the image's own buffer, not a copy, so the image must stay
    // loaded for as long as the record is read.
    EXPECT_EQ(r.slices[0].pixels, CImage::GetPixelData(images[0]));
    EXPECT_EQ(r.slices[1].instanceNumber, 2);
    // Numbers are written with six decimals and separated by backslashes; instance 1 lies at 1 * 5
    // = 5.
    EXPECT_STREQ(r.slices[0].position, "0.000000\\0.000000\\5.000000");
    EXPECT_EQ(r.slices[1].position, nullptr) << "no position";
    EXPECT_FLOAT_EQ(r.slices[0].rowSpacing, 0.5f);
    EXPECT_FLOAT_EQ(r.slices[0].pixelOffset, -1024);
    EXPECT_EQ(r.slices[0].bitsStored, 12);

    // neither the set nor the header knows a window: it comes from the pixels
    KorviaPluginIdentifier second({&tree, &lock});
    second.AddImageSet(PluginImageSet{{images[1]}, nullptr, false, 0, 0});
    // The width is cleared on the image itself, and the set has no current image, so neither can
    // supply one.
    images[1]->headerWindowWidth = 0;
    source.SetPixels("5.1.1.2", {});
    // The coupler is the one filled above. A second filling replaces the first, so the image count
    // below is 1 and not 3.
    second.FillDataCoupler(coupler);
    // The width depends on the pixels, so the test only asks that the set and the coupler agree on
    // it.
    EXPECT_EQ(second.GetCurrentImageSet()->windowWidth, coupler.Series().windowWidth);
    EXPECT_EQ(coupler.Records().imageCount, 1);

    // an empty set, and a part left unfilled
    KorviaPluginIdentifier none({&tree, &lock});
    // An identifier without a set has nothing to hand over and refuses before any record is made.
    EXPECT_EQ(RefusalOf([&] { none.FillDataCoupler(coupler); }), kTextPrepareFailed);
    DataCoupler half;
    DataCoupler::SeriesValues two;
    // Two images are announced but only image 0 is filled at first. PrepareData fails until the
    // other one is filled too, here through SetSliceInfo19.
    two.imageCount = 2;
    half.SetCommonInfo(two);
    half.SetSliceInfo(0, nullptr, "");
    EXPECT_FALSE(half.PrepareData());
    half.SetSliceInfo19(1, "");
    EXPECT_TRUE(half.PrepareData());
    // Indices run from 0 to the announced count less one, so 2 is out of range and reported by the
    // return value, not by an exception.
    EXPECT_FALSE(half.SetSliceInfo(2, nullptr, "")) << "no third image";
}

// An image that reports a load without any pixels (a source that never fills them).
class EmptyLoadImage : public CImage {
public:
    EmptyLoadImage() : CImage("e", nullptr, 0, nullptr) {}
    int LoadImage(int, int, WindowHandle, int) override { return 1; }
};

// An image whose source found its pixels damaged.
class DamagedImage : public CImage {
public:
    // The two numbers turn up in the message the loader builds, so the test can see that the image
    // is named.
    DamagedImage() : CImage("d", nullptr, 0, nullptr) { instanceNumber = "21", seriesNumber = "3"; }
    int LoadImage(int, int, WindowHandle, int) override {
        // The loader takes its wording from this status: with it set, the refusal speaks of
        // damaged data instead of giving the general load failure.
        loadFailure = "DSX_STATUS_BAD_PIXEL_DATA";
        return 0;
    }
};

// Records what the loader reports and can cancel it from within a pump, which is where a user's
// click would arrive. The loader pointer is set after construction, because the loader itself
// needs this object first.
struct LoaderSteps : LoaderProgress {
    std::vector<int> progress;
    int pumps = 0, cancelling = 0, cancelAtPump = -1;
    ImageLoader* loader = nullptr;
    void Pump() override {
        // Pumps are counted from 1, so the default of -1 is never reached and means no cancel.
        if (++pumps == cancelAtPump && loader) loader->Cancel();
    }
    // Both numbers are packed into one: 2 of 5 becomes 205. This is unambiguous while the total
    // stays below 100.
    void Progress(int loaded, int total) override { progress.push_back(loaded * 100 + total); }
    void ShowCancelling() override { ++cancelling; }
};

class CountingLoader : public ImageLoader {
public:
    using ImageLoader::ImageLoader;
    // Keeps each result in turn, so an empty list shows that the load ended without any report,
    // which is different from a reported failure.
    std::vector<bool> finished;
    int loaded = 0;

protected:
    void OnImageLoaded(CImage*) override { ++loaded; }
    void OnLoadFinished(bool success) override { finished.push_back(success); }
};

TEST_F(HandOver, TheLoaderReportsEachImageStopsAtACancelAndFailsAnImageWithoutPixels) {
    AddStudy("6.1");
    for (int i = 1; i <= 5; ++i) Slice("6.1", "6.1.1", "6.1.1." + std::to_string(i), i);
    Open("6.1");
    const std::vector<CImage*> images = Images("6.1.1");
    // An empty list is refused by the constructor itself; Load is not reached.
    EXPECT_EQ(RefusalOf([] { ImageLoader nothing({}, {}, nullptr); }), kTextNothingToLoad);

    {
        LoaderSteps steps;
        CountingLoader loader(images, {}, &steps);
        EXPECT_TRUE(loader.Load());
        EXPECT_EQ(steps.progress, (std::vector<int>{105, 205, 305, 405, 505}));
        EXPECT_EQ(loader.finished, std::vector<bool>{true});
        for (CImage* image : images) EXPECT_NE(CImage::GetPixelData(image), nullptr);
    }
    // The pixels are given up so that the next loader again has something to load.
    for (CImage* image : images) image->UnloadImage(true);
    {
        // a cancel before the first image is asked for: nothing more happens
        LoaderSteps steps;
        CountingLoader loader(images, {}, &steps);
        steps.loader = &loader;
        steps.cancelAtPump = 1;
        EXPECT_FALSE(loader.Load());
        EXPECT_TRUE(loader.finished.empty());
        EXPECT_EQ(steps.cancelling, 0);
        // The five calls are those of the first load above; the cancelled one added none.
        EXPECT_EQ(source.loadPixelsCalls, 5);
    }
    {
        // a cancel after two images: the window says so, the loader finishes unsuccessfully
        LoaderSteps steps;
        CountingLoader loader(images, {}, &steps);
        steps.loader = &loader;
        // The second pass begins with pump 6, so pump 8 belongs to its third image, and two have
        // been counted as loaded by then.
        steps.cancelAtPump = 5 + 3;  // the first pass pumps once an image
        EXPECT_FALSE(loader.Load());
        EXPECT_EQ(loader.loaded, 2);
        EXPECT_EQ(loader.finished, std::vector<bool>{false});
        EXPECT_EQ(steps.cancelling, 1);
    }
    {
        // loaded without pixels: refused at once, never waited for
        EmptyLoadImage empty;
        LoaderSteps steps;
        // The progress object is shared with the loader below and has no loader to cancel, so only
        // the images decide how these loads end.
        CountingLoader loader({&empty}, {}, &steps);
        EXPECT_EQ(RefusalOf([&] { loader.Load(); }), kTextLoadFailed);
        // a damaged one is named, not blamed on memory
        DamagedImage damaged;
        CountingLoader refused({&damaged}, {}, &steps);
        std::string told;
        try {
            refused.Load();
        } catch (const KorviaException& e) {
            told = e.GetMessage();
        }
        EXPECT_EQ(told, "Image 21 of series 3 cannot be read: the pixel data is damaged or cut short.");
        EXPECT_EQ(RefusalOf([&] {
                      // Construction and Load are both inside the lambda, so the test accepts the
                      // refusal of a null image from either of them.
                      CountingLoader withNull({nullptr}, {}, &steps);
                      withNull.Load();
                  }),
                  kTextLoadFailed);
    }
}

// A streamed image: its load gives the reduced picture at once; the source marks it whole later
// (here: at the loader's `markAt`-th pump), or never.
class StreamedImage : public CImage {
public:
    explicit StreamedImage(DSXObjectFactory* f) : CImage("s", nullptr, 0, f) {}
    int LoadImage(int, int, WindowHandle, int) override {
        // The buffer is made once; a repeated load keeps the one that is there.
        if (!GetPixelData(this)) *GetPixelDataAddress(this) = new unsigned char[2]{};
        return 1;
    }
};

TEST_F(HandOver, AStreamedImageIsAwaitedUntilItsSourceMarksItWholeButNotForever) {
    korvia::dsx::FakeDSXSource streaming;
    // The identifier of the source is what makes the loader wait: the image reaches it through the
    // factory given to its constructor.
    streaming.identifier = dsx_source::kStreaming;
    korvia::dsx::FakeDSXFactory streamingFactory{streaming};
    struct Case {
        const char* what;
        int markAt, cancelAt;  // -1: never
        bool loads, refused;
    };
    for (const Case& c : {Case{"marked while awaited", 12, -1, true, false}, Case{"never marked", -1, -1, false, true},
                          Case{"cancelled while awaited", -1, 12, false, false}}) {
        // The loads flag is the expected result of Load; refused means that it throws instead.
        // Pump 12 comes late enough for the wait to be under way in both cases that use it.
        StreamedImage image(&streamingFactory);
        struct Steps : LoaderSteps {
            CImage* image = nullptr;
            int markAt = -1;
            void Pump() override {
                // The base runs first because it counts the pump and may cancel; the comparison
                // below needs the new count.
                LoaderSteps::Pump();
                if (pumps == markAt) image->sourceLoadResult = 1;
            }
        } steps;
        steps.image = &image, steps.markAt = c.markAt, steps.cancelAtPump = c.cancelAt;
        CountingLoader loader({&image}, {}, &steps);
        steps.loader = &loader;
        // A short limit lets the case that is never marked end soon. It must still leave time for
        // 12 pumps in the other two.
        loader.SetFullImageWait(std::chrono::milliseconds(200));
        if (c.refused) {
            EXPECT_EQ(RefusalOf([&] { loader.Load(); }), kTextLoadFailed) << c.what;
            // Running out of time throws and reports no finish, whereas a cancel reports an
            // unsuccessful one.
            EXPECT_TRUE(loader.finished.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(loader.Load(), c.loads) << c.what;
        EXPECT_EQ(loader.finished, std::vector<bool>{c.loads}) << c.what;
        EXPECT_EQ(steps.cancelling, c.loads ? 0 : 1) << c.what;
        // Reaching pump 12 with a single image shows that events are still handled while the
        // loader waits.
        EXPECT_GE(steps.pumps, 12) << c.what;
    }
}

// The manager with two programs of the tests installed, over a document with studies.
struct ProgramRequests : HandOver {
    korvia::test::TempRoot root;
    DediZidedPluginManager manager;
    // One message the manager sent to a program's window, in a form that outlives the call. images
    // stays -1 for messages without records, so it differs from a hand-over of 0 images.
    struct Answer {
        WindowHandle window;
        std::uintptr_t code;
        std::vector<std::string> texts;  // 107: the texts; 201: the message
        int images = -1;                 // 10 and 109: the number of images
        std::string seriesUID;
    };
    std::vector<Answer> answers;
    // Makes the load hook return false, which the manager takes as a cancel by the user.
    bool cancelLoads = false;
    int loadCalls = 0;

    void SetUp() override {
        const fs::path folder = root.path() / "Plugins";
        fs::create_directories(folder);
        for (const char* name : {"vari_dovo.so", "dadivodiv_aru.so", "reruroduz.so"}) {
            // The same shared object is installed three times: the manager tells programs apart by
            // file name, and their flags follow from it.
            fs::copy_file(TEST_PROGRAM, folder / name);
            fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        }
        manager.SetPluginDirectory(folder.string());
        ASSERT_EQ(manager.ScanPlugins(), 3);
        DediZidedPluginManager::ProgramHooks hooks;
        // Stands in for the programs' windows. Everything a test needs is copied out during the
        // call, so no pointer into the message is used after it.
        hooks.sendToWindow = [this](WindowHandle w, const ProgramCopyData& m) {
            Answer a{w, m.code, {}, -1, {}};
            if (m.code == 107)
                for (std::size_t i = 0; i < m.size / sizeof(const char*); ++i) a.texts.emplace_back(static_cast<const char* const*>(m.data)[i]);
            if (m.code == 201) a.texts.emplace_back(static_cast<const PLUGINFAILURE*>(m.data)->text);
            if ((m.code == 10 || m.code == 109) && m.data) {
                EXPECT_EQ(m.size, sizeof(PLUGINSERIESINFO));
                const auto* r = static_cast<const PLUGINSERIESINFO*>(m.data);
                a.images = r->imageCount;
                a.seriesUID = r->seriesInstanceUID ? r->seriesInstanceUID : "";
                // Every image handed over must already have its pixels, which shows that loading
                // comes before sending.
                for (int i = 0; i < r->imageCount; ++i) EXPECT_NE(r->slices[i].pixels, nullptr) << i;
            }
            answers.push_back(a);
        };
        // Counts the requests before it looks at the cancel flag, then runs the real loader
        // without a progress object.
        hooks.loadImages = [this](const std::vector<CImage*>& images, const std::vector<CImage*>& keep) {
            ++loadCalls;
            if (cancelLoads) return false;
            ImageLoader loader(images, keep, nullptr);
            return loader.Load();
        };
        manager.SetProgramHooks(std::move(hooks));

        AddStudy("7.1");
        // The series differ in size and modality: three CT, two CT and one MR image. The tests
        // recognise a series by its image count.
        for (int i = 1; i <= 3; ++i) Slice("7.1", "7.1.1", "7.1.1." + std::to_string(i), i);
        for (int i = 1; i <= 2; ++i) Slice("7.1", "7.1.2", "7.1.2." + std::to_string(i), i);
        Slice("7.1", "7.1.3", "7.1.3.1", 1, "MR");
        Open("7.1");
    }
    int Command(const std::string& name) {
        int number = manager.FindPluginByName(name);
        // The number is changed in place from the position in the table to the menu command, which
        // is what LaunchPlugin takes.
        manager.ConvertToResourceID(number);
        return number;
    }
    // A menu start on the view of series 7.1.1, announced as `window`.
    void StartFromView(const std::string& name, WindowHandle window) {
        // The view lives only in this function, so the manager must be done with it when
        // LaunchPlugin returns.
        const SelectedView view = ViewOf("7.1.1");
        manager.LaunchPlugin(Command(name), ViewSelection{true, {&view}, bigDisplay, {}}, PluginDocument{&tree, &lock});
        Announce(window);
    }
    void Announce(WindowHandle window) {
        // The data field carries the window handle itself and not a pointer to it; the size of 8
        // is that of the handle.
        const ProgramCopyData hello{2, 8, reinterpret_cast<const void*>(window)};
        manager.ProcessCopyDataMessage(window, &hello);
    }
    void Send(WindowHandle sender, std::uintptr_t code, std::vector<const char*> texts) {
        // The size is in bytes of pointers, so on a 64-bit platform three texts give 24. The
        // receiver can work out only from this how many texts there are.
        const ProgramCopyData m{code, static_cast<std::uint32_t>(texts.size() * sizeof(const char*)), texts.data()};
        manager.ProcessCopyDataMessage(sender, &m);
    }
};

TEST_F(ProgramRequests, AMenuStartHandsTheViewsImagesOverAndTheCloseReleasesThem) {
    StartFromView("VariDovo", 41);
    // The announcement is what brings the images: the manager has no window to send them to before
    // it.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 10u);
    EXPECT_EQ(answers[0].images, 3);
    EXPECT_EQ(answers[0].seriesUID, "7.1.1");
    EXPECT_TRUE(manager.IsDocumentInUse(&tree));
    const std::vector<CImage*> held = Images("7.1.1");
    for (CImage* image : held) EXPECT_EQ(image->GetUseCount(), 1);

    // already running: refused before any image is loaded
    const int loads = loadCalls;
    // The launch throws, so window 42 is not announced and the running program keeps its own.
    EXPECT_EQ(RefusalOf([&] { StartFromView("VariDovo", 42); }), kTextPluginRunning);
    EXPECT_EQ(loadCalls, loads);

    // the document closing is told to the program holding it
    manager.NotifyDocumentPlugins(&tree, 1);
    EXPECT_EQ(answers.back().code, 200u);

    // Code 999 reports the program's end; the manager then drops the identifier, and with it the
    // uses of the images.
    const ProgramCopyData bye{999, 0, nullptr};
    manager.ProcessCopyDataMessage(41, &bye);
    EXPECT_FALSE(manager.IsDocumentInUse(&tree));
    for (CImage* image : held) EXPECT_EQ(image->GetUseCount(), 0);

    // a cancelled load starts nothing and leaves nothing pending
    cancelLoads = true;
    EXPECT_EQ(RefusalOf([&] { StartFromView("VariDovo", 43); }), kTextLoadCancelled);
    // The identifier made for the launch has to go as well, or the next program to announce itself
    // could be given these images.
    EXPECT_EQ(manager.PendingIdentifier(), nullptr);
    EXPECT_EQ(manager.Launching(), 0);
}

TEST_F(ProgramRequests, AStudyRequestListsTheMatchingSeriesAndDropsWhatItCannotAnswer) {
    StartFromView("VariDovo", 41);
    answers.clear();
    // The blanks around the patient ID do not prevent the match. The MR series is left out by the
    // modality.
    Send(41, 107, {" P1 ", "20240405", "CT"});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].texts.size(), 3u);
    EXPECT_EQ(answers[0].texts[0], "1,2");
    // A line begins with the number of images and the series number, so series 7.1.1 starts with
    // "3,3" and 7.1.2, with two images, with "2,3".
    EXPECT_EQ(answers[0].texts[1], "3,3,1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000,S7,Doe^Jo,7.1.1");
    EXPECT_EQ(answers[0].texts[2].substr(0, 4), "2,3,");
    answers.clear();
    Send(41, 107, {"P1", "20240405", " "});  // an empty modality
    Send(41, 107, {"P1", "20240405", "US"});  // nothing matches
    Send(41, 107, {"P1", "20240405"});        // a short message
    // Requests of this kind that find no answer are dropped in silence; not even a failure message
    // goes back.
    EXPECT_TRUE(answers.empty());
}

TEST_F(ProgramRequests, ASeriesIsHandedOverOfTheNamedStudyAndGivenBack) {
    // the same series UID in a second study of the document
    AddStudy("7.2");
    // Study 7.2 has one image under this UID and study 7.1 has two, so the count in the answer
    // tells which study was used.
    Slice("7.2", "7.1.2", "7.2.2.1", 1);
    Open("7.2");
    StartFromView("VariDovo", 41);
    answers.clear();
    Send(41, 109, {"7.2", "7.1.2"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 109u);
    EXPECT_EQ(answers[0].images, 1) << "the series of study 7.2";
    KorviaPluginIdentifier* held = manager.GetIdentifierByWindow(41);
    ASSERT_NE(held, nullptr);
    // The series asked for is added to the program's sets beside the primary one it was started
    // with.
    EXPECT_EQ(held->GetImageSetCount(), 2u);

    answers.clear();
    Send(41, 109, {"7.9", "7.1.2"});  // neither study: ambiguous
    Send(41, 109, {"7.1", "9.9"});    // no such series
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, 201u);
    EXPECT_NE(answers[0].texts[0].find("7.1.2"), std::string::npos) << answers[0].texts[0];
    EXPECT_EQ(answers[1].code, 201u);

    // given back: the second set goes, the primary stays listed but released
    answers.clear();
    Send(41, 110, {"7.2", "7.1.2"});
    Send(41, 110, {"7.1", "7.1.1"});
    // A set given back without trouble gets no reply; only a failure is answered.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(held->GetImageSetCount(), 1u);
    for (CImage* image : Images("7.1.1")) EXPECT_EQ(image->GetUseCount(), 0);
    Send(41, 110, {"7.2", "7.1.2"});
    // The set is no longer held, so giving it back again is answered with a failure.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 201u);
}

TEST_F(ProgramRequests, AProgramStartsAnotherWithItsImagesOrIsToldWhyNot) {
    StartFromView("VariDovo", 41);
    answers.clear();
    // code 7: the projector program with the sender's primary images
    const ProgramCopyData project{7, 0, nullptr};
    manager.ProcessCopyDataMessage(41, &project);
    // The new program counts as starting until it announces its window, and only then are the
    // images sent.
    EXPECT_EQ(manager.Launching(), manager.FindPluginByName("DadivodivAru"));
    Announce(51);
    ASSERT_EQ(answers.size(), 1u);
    // The images go to the window of the new program, not to the one that asked for it.
    EXPECT_EQ(answers[0].window, 51u);
    EXPECT_EQ(answers[0].code, 10u);
    EXPECT_EQ(answers[0].images, 3);
    EXPECT_EQ(Images("7.1.1").front()->GetUseCount(), 2) << "both programs hold the images";

    // code 4: no such program here; code 7 again: it runs already
    answers.clear();
    const ProgramCopyData film{4, 0, nullptr};
    manager.ProcessCopyDataMessage(41, &film);
    manager.ProcessCopyDataMessage(41, &project);
    // Refusals are sent back as messages and do not leave ProcessCopyDataMessage as exceptions, so
    // the second request is still handled.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, 201u);
    EXPECT_EQ(answers[0].texts[0], ViewerText(kTextPluginNotFound));
    EXPECT_EQ(answers[1].texts[0], ViewerText(kTextPluginRunning));
    EXPECT_EQ(manager.PendingIdentifier(), nullptr);
}

}  // namespace

namespace {

TEST_F(ProgramRequests, AClosingDocumentWaitsForItsProgramsWithoutSpinningAndAsksAgainWhenOneHangs) {
    DediZidedPluginManager::ProgramWait wait;
    // Time is a variable moved by the pumps, so a limit of 30 seconds passes without any real
    // waiting.
    auto clock = std::chrono::steady_clock::time_point{};
    int pumps = 0;
    wait.now = [&] { return clock; };
    wait.limit = std::chrono::seconds(30);
    EXPECT_TRUE(manager.WaitForDocumentPrograms(&tree, false, wait)) << "nothing holds the document";
    EXPECT_TRUE(answers.empty());

    // the program ends on the third wait for events
    StartFromView("VariDovo", 41);
    answers.clear();
    wait.pump = [&](std::chrono::milliseconds most) {
        // The manager says how long a pump may wait; 0 would make the loop spin while the program
        // is still open.
        EXPECT_GT(most.count(), 0) << "each pump waits for events";
        clock += most;
        // The end arrives from inside the pump, as it would from a real event loop, so the manager
        // must look again after each one.
        if (++pumps == 3) {
            const ProgramCopyData bye{999, 0, nullptr};
            manager.ProcessCopyDataMessage(41, &bye);
        }
    };
    EXPECT_TRUE(manager.WaitForDocumentPrograms(&tree, true, wait));
    EXPECT_EQ(pumps, 3);
    ASSERT_EQ(answers.size(), 1u);
    // The program is told once that the document closes, not once per pump.
    EXPECT_EQ(answers[0].code, 200u);

    // one that never ends: asked after each 30 s; the second No stops the wait
    StartFromView("VariDovo", 42);
    answers.clear();
    pumps = -1000;
    int asked = 0;
    // Each pump takes 10 seconds, so three of them use up the limit and the question follows.
    wait.pump = [&](std::chrono::milliseconds) { clock += std::chrono::seconds(10); };
    // The first question is answered Yes, which starts a new period of waiting, and the second No.
    wait.keepWaiting = [&] { return ++asked == 1; };
    EXPECT_FALSE(manager.WaitForDocumentPrograms(&tree, false, wait));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(answers.size(), 2u) << "told again after the first Yes";
    // Giving up the wait releases nothing: the program still runs and holds its images, so the
    // document must stay.
    EXPECT_TRUE(manager.IsDocumentInUse(&tree));
}

}  // namespace
