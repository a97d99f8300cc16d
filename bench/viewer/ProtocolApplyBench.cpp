// A study opened by a hanging protocol, as the study manager applies one: a window of four studies
// (the current one and three priors) of 20 series of 200 images each, against a list whose
// protocol has 4 layouts of 2 screens of 4 x 4 viewports over 4 image sets. One run builds the
// studies document, lets the engine select the image sets, describes the 16000 images, matches,
// reads the layouts and lays the window out. The resident memory is read before and after the
// runs (after the allocator gave its free memory back): what a repeated application keeps. A
// repeated application uses the images document of the last match again while the studies are
// unchanged; the first application of a study makes it.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

#include "HPEngineImpl.h"

using namespace korvia;
using namespace korvia::viewer;

namespace {

constexpr int kStudies = 4, kSeries = 20, kImages = 200, kLayouts = 4, kScreens = 2, kSide = 4;

// After the allocator gave back what it holds free: what stays is what the runs keep.
long ResidentKb() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The bytes the allocator has handed out and not had back: grows only with what is kept.
long HeapInUseKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

struct BenchDocument : contracts::StudyDocument {
    std::recursive_mutex lock;
    std::string protocol = "No Protocol";
    contracts::StudyTree* GetTree() override { return nullptr; }
    std::recursive_mutex& GetLock() override { return lock; }
    std::string GetProtocolName() const override { return protocol; }
    void SetProtocolName(const std::string& name) override { protocol = name; }
    bool IsProtocolAccepted(const std::string&) const override { return false; }
};

class BenchSeries : public CSeriesNode {
public:
    BenchSeries(CStudyNode* study, std::string uid) : CSeriesNode(uid, study), uid_(std::move(uid)) {}
    ~BenchSeries() override {
        for (CImage* image : Images()) delete image;
    }
    std::string GetSeriesUID() const override { return uid_; }
    int GetSeriesType() const override { return SERIES_DICOM; }
    std::string GetDisplayName() const override { return uid_; }
    int GetSeriesNumber() const override { return 1; }
    std::string GetDisplaySetName() const override { return {}; }
    void RemoveImage(int) override {}

private:
    std::string uid_;
};

const char* const kKinds[] = {"axial", "coronal", "sagittal", "axial contrast", "t1 axial"};

std::string Description(int series) { return std::string(kKinds[series % 5]) + " " + std::to_string(series); }

// The protocol: image set 1 the current study, 2 to 4 the priors; each layout shows one image
// set's series in its 32 viewports.
std::string ProtocolList() {
    std::string groups;
    for (int layout = 0; layout < kLayouts; ++layout) {
        std::string screens;
        for (int screen = 0; screen < kScreens; ++screen) {
            std::string sets;
            for (int v = 0; v < kSide * kSide; ++v)
                sets += "<ChoiceDisplaySet><DisplaySet Description='v' ImageSetNumber='" + std::to_string(layout + 1) +
                        "'><FilterOperationsSequence><FilterOperation Category='c' Attribute='SeriesDescription' "
                        "Operator='EQUALS' Value='" +
                        Description((screen * kSide * kSide + v) % kSeries) +
                        "'/></FilterOperationsSequence><MatchingImages/></DisplaySet></ChoiceDisplaySet>";
            screens += "<Screen Rows='4' Columns='4'><DisplaySetSequence>" + sets + "</DisplaySetSequence></Screen>";
        }
        groups += "<PresentationGroup Description='L" + std::to_string(layout) + "'><ScreenSequence>" + screens +
                  "</ScreenSequence></PresentationGroup>";
    }
    return "<ProtocolList xmlns='" + std::string(protocols::hp::kNamespace) +
           "'><Protocol Name='Bench' UID='b' NumberOfColourScreens='2' NumberOfGrayscaleScreens='0'>"
           "<Version Major='2' Minor='0'/><DefinitionSequence><Definition Modality='MR'/></DefinitionSequence>"
           "<ImageSetsSequence><PrimaryImageSet><TimeBasedImageSetsSequence><TimeBasedImageSet Number='1' "
           "AbstractPriorValue='PRIMARY'/></TimeBasedImageSetsSequence></PrimaryImageSet><ImageSet>"
           "<TimeBasedImageSetsSequence><TimeBasedImageSet Number='2' Category='ABSTRACT_PRIOR' "
           "AbstractPriorValue='FIRST_PRIOR' Label='1'/><TimeBasedImageSet Number='3' Category='ABSTRACT_PRIOR' "
           "AbstractPriorValue='SECOND_PRIOR' Label='2'/><TimeBasedImageSet Number='4' Category='ABSTRACT_PRIOR' "
           "AbstractPriorValue='THIRD_PRIOR' Label='3'/></TimeBasedImageSetsSequence></ImageSet></ImageSetsSequence>"
           "<PresentationGroupSequence>" +
           groups +
           "<ResidualPresentationGroup Description='R'><ScreenSequence><Screen Rows='1' Columns='1'><DisplaySetSequence>"
           "<ResidualDisplaySet Description='r'><MatchingImages/></ResidualDisplaySet></DisplaySetSequence></Screen>"
           "</ScreenSequence></ResidualPresentationGroup></PresentationGroupSequence></Protocol></ProtocolList>";
}

struct Window {
    test::TempRoot root;
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    CTree tree;
    view::window::SeriesWindowHost host;
    std::unique_ptr<view::window::SeriesWindow> window;
    BenchDocument document;
    studies::hp::HPApplicator applicator{[] { return nullptr; }, [] {
                                             protocols::ComPtr<protocols::engine::HPEngineImpl> impl(
                                                 new protocols::engine::HPEngineImpl);
                                             return impl.As<protocols::IKorviaHpEngine2>(protocols::IID_IKorviaHpEngine2);
                                         }};
    protocols::ComPtr<protocols::XmlDocument> list = protocols::XmlDocument::FromText(ProtocolList());

    Window() {
        App().InstallDir = root.path().string();
        const char* dates[] = {"20240115", "20240110", "20231127", "20220115"};
        for (int s = 0; s < kStudies; ++s) {
            StudyRootTags srt;
            srt.StudyInstanceUID = "1.2." + std::to_string(s);
            srt.PatientID = "P1";
            srt.StudyDate = dates[s];
            srt.StudyTime = "120000";
            srt.Modality = "MR";
            srt.Factory = &factory;
            CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, s > 0);
            for (int se = 0; se < kSeries; ++se) {
                const std::string uid = srt.StudyInstanceUID + "." + std::to_string(se);
                auto* series = new BenchSeries(study, uid);
                for (int i = 0; i < kImages; ++i) {
                    const std::string sop = uid + "." + std::to_string(i);
                    dsx::FakeDSXHeader& h = source.AddImage(srt.StudyInstanceUID, uid, sop, "MR");
                    auto* image = new CImage(sop, &h, 0, &factory);
                    image->seriesDescription = Description(se);
                    series->AddImage(sop, image);
                }
                study->AddSeries(series);
            }
        }
        window = std::make_unique<view::window::SeriesWindow>(&tree, nullptr, &host, 1);
        window->SetClientSize(1600, 1200);
        applicator.SetSeriesWindow(window.get());
        applicator.SetDocument(&document);
    }
    void Apply() { applicator.ApplyHP(list.Get(), 3); }
};

void BM_ApplyOnStudyOpen(benchmark::State& state) {
    Window w;
    w.Apply();  // the first run loads what stays loaded (engine, texts)
    const long before = ResidentKb(), heapBefore = HeapInUseKb();
    for (auto _ : state) {
        try {
            w.Apply();
        } catch (const KorviaException& e) {
            state.SkipWithError(e.GetDetail().c_str());
            break;
        }
    }
    const long after = ResidentKb();
    state.counters["images"] = kStudies * kSeries * kImages;
    state.counters["viewports"] = kLayouts * kScreens * kSide * kSide;
    state.counters["rss_kb"] = static_cast<double>(after);
    state.counters["rss_growth_kb"] = static_cast<double>(after - before);
    state.counters["heap_growth_kb_per_run"] =
        static_cast<double>(HeapInUseKb() - heapBefore) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (w.document.protocol != "Bench") state.SkipWithError("not applied");
}
BENCHMARK(BM_ApplyOnStudyOpen)->Unit(benchmark::kMillisecond);

// A study's first application: an applicator of its own each time, so no images document of
// an earlier match is there to use again (what opening a study costs).
void BM_FirstApplication(benchmark::State& state) {
    Window w;
    w.Apply();
    const long before = ResidentKb(), heapBefore = HeapInUseKb();
    // The program drops an applicator's engine, and the images document with it, when the study's
    // window closes, not when the study opens: the two are timed apart too.
    double applyMs = 0, dropMs = 0, applyCpuMs = 0;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The process's CPU, helper threads included, beside the wall time.
    const auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    for (auto _ : state) {
        auto fresh = std::make_unique<studies::hp::HPApplicator>([] { return nullptr; }, [] {
            protocols::ComPtr<protocols::engine::HPEngineImpl> impl(new protocols::engine::HPEngineImpl);
            return impl.As<protocols::IKorviaHpEngine2>(protocols::IID_IKorviaHpEngine2);
        });
        fresh->SetSeriesWindow(w.window.get());
        fresh->SetDocument(&w.document);
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        try {
            fresh->ApplyHP(w.list.Get(), 3);
        } catch (const KorviaException& e) {
            state.SkipWithError(e.GetDetail().c_str());
            break;
        }
        const auto applied = Clock::now();
        applyCpuMs += cpuMs() - cpuStart;
        fresh.reset();
        applyMs += ms(applied - start);
        dropMs += ms(Clock::now() - applied);
    }
    const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["apply_wall_ms"] = applyMs / runs;
    state.counters["drop_wall_ms"] = dropMs / runs;
    state.counters["apply_cpu_ms"] = applyCpuMs / runs;
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - before);
    state.counters["heap_growth_kb_per_run"] = static_cast<double>(HeapInUseKb() - heapBefore) / runs;
}
BENCHMARK(BM_FirstApplication)->Unit(benchmark::kMillisecond);

// The two halves apart: the engine's match of the window's studies, and the window laid out
// again without protocol (what the window keeps per layout is its own, not the protocol's).
void BM_MatchOnly(benchmark::State& state) {
    Window w;
    w.Apply();
    const long before = ResidentKb(), heapBefore = HeapInUseKb();
    for (auto _ : state) {
        auto studies = w.applicator.CreateStudyInfoList();
        protocols::ComPtr<protocols::XmlNodeRef> matched;
        w.applicator.Match(studies.Get(), "Bench", matched);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - before);
    state.counters["heap_growth_kb_per_run"] =
        static_cast<double>(HeapInUseKb() - heapBefore) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_MatchOnly)->Unit(benchmark::kMillisecond);

void BM_InitializeOnly(benchmark::State& state) {
    Window w;
    w.Apply();
    const long before = ResidentKb(), heapBefore = HeapInUseKb();
    for (auto _ : state) w.window->Initialize(false, false, 0, -1);
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - before);
    state.counters["heap_growth_kb_per_run"] =
        static_cast<double>(HeapInUseKb() - heapBefore) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_InitializeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
