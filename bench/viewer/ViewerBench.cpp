// Opening a 2,000-image study through the fake data source (tree built, echoes split) and the
// automatic window/level of one 512 x 512 16-bit frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/AutoWL.h"
#include "korvia/viewer/Tree.h"

using namespace korvia;
using namespace korvia::viewer;

namespace {

// Two CT series and two MR series of two echoes, 500 images each.
void FillStudy(dsx::FakeDSXSource& source) {
    for (int s = 0; s < 4; ++s) {
        const bool mr = s >= 2;
        const std::string series = "1.2.826.1." + std::to_string(s);
        source.AddSeries("1.2.826.1", series, mr ? "MR" : "CT", std::to_string(s + 1));
        for (int i = 0; i < 500; ++i) {
            const std::string sop = series + "." + std::to_string(i);
            dsx::FakeDSXHeader& h = source.AddImage("1.2.826.1", series, sop, mr ? "MR" : "CT");
            h.SetText(DSXMakeTag(0x0020, 0x0013), std::to_string(i + 1));
            // Positions repeat after 250 images: i = 3 and i = 253 both get location 3, and the
            // position below gives both the same z of 3.
            h.SetText(DSXMakeTag(0x0020, 0x1041), std::to_string(i % 250));
            h.SetText(DSXMakeTag(0x0020, 0x0032), "0\\0\\" + std::to_string(i % 250));
            h.SetText(DSXMakeTag(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
            h.SetText(DSXMakeTag(0x0028, 0x0010), "512");
            h.SetText(DSXMakeTag(0x0028, 0x0011), "512");
            // Only the MR images carry this tag, and it tells apart the two that share a position:
            // i = 3 gets "1", i = 253 gets "2".
            if (mr) h.SetText(DSXMakeTag(0x0018, 0x0086), i < 250 ? "1" : "2");
        }
    }
}

StudyRootTags Record(const char* patientID, const char* studyUID) {
    StudyRootTags srt{};
    srt.PatientID.assign(patientID);
    srt.StudyInstanceUID.assign(studyUID);
    return srt;
}

void BM_OpenStudy(benchmark::State& state) {
    dsx::FakeDSXSource source;
    FillStudy(source);
    dsx::FakeDSXFactory factory(source);
    const StudyRootTags srt = Record("P1", "1.2.826.1");
    for (auto _ : state) {
        // A new tree each round keeps the study from being added to one that already holds it; its
        // destruction falls within the timed loop too. The source and factory are shared by all
        // rounds.
        CTree tree;
        CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, false);
        benchmark::DoNotOptimize(study);
        // FillStudy adds four series, so a count of 8 shows that the splitting took place; any
        // other count reports the run as an error.
        if (!study || study->GetSeriesCount() != 8) state.SkipWithError("unexpected series");
    }
    // 4 series of 500 images; keep it in step with FillStudy.
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_OpenStudy)->Unit(benchmark::kMillisecond);

void BM_AutoWindowLevel(benchmark::State& state) {
    std::vector<unsigned char> pixels(512 * 512 * 2);
    // The fixed seed gives both registered methods the same frame.
    std::mt19937 random(7);
    std::normal_distribution<double> tissue(1040, 200);
    for (std::size_t i = 0; i < 512 * 512; ++i) {
        double v = tissue(random);
        // Clamped to 12 bits before the cast, matching the high bit 11 passed below: -3.5 becomes
        // 0, 1040.7 becomes 1040, 5000 becomes 4095. Converting a negative double to an unsigned
        // type would be undefined.
        auto w = static_cast<std::uint16_t>(v < 0 ? 0 : v > 4095 ? 4095 : v);
        std::memcpy(pixels.data() + 2 * i, &w, 2);
    }
    const int method = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Constructed inside the loop, so its set-up is timed along with the calculation.
        CAutoWL wl(512, 512, 0, 11, "MONOCHROME2", 1, -1024, "CT", pixels.data());
        float width = 0, centre = 0;
        wl.GetWindowLevel(&width, &centre, method);
        benchmark::DoNotOptimize(width);
        benchmark::DoNotOptimize(centre);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_AutoWindowLevel)->Arg(0)->Arg(CAutoWL::kFullRange)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
