// DeepView's two costs outside the device: building the full- and half-resolution volumes from a
// 512 x 512 x 300 stack, and filling the colour table from bands. Beside them, a plain copy of
// the same stack as the floor any build pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Bands.h"
#include "VolumeBuilder.h"

using namespace korvia::render3d;

namespace {

// BuildVolumes and CopyStack both work on a stack of this size and report the same bytes an
// iteration, so their rates compare directly; a change here moves both.
constexpr int kSide = 512, kSlices = 300;

struct Stack {
    std::vector<std::vector<std::uint16_t>> buffers;
    std::vector<VolumeSlice> slices;
    std::vector<VolumeSlice*> list;
    Stack() {
        // Both vectors get their final size before an address is taken: pixels points into buffers
        // and list into slices, so growing either later, or copying a Stack, would leave pointers
        // to the wrong storage.
        buffers.resize(kSlices, std::vector<std::uint16_t>(kSide * kSide));
        slices.resize(kSlices);
        for (int i = 0; i < kSlices; ++i) {
            // Values stay in 0..2999, within the 12 bits declared below, and shift from slice to
            // slice: at k = 428, slice 0 holds 2996 and slice 1 holds 3009 % 3000 = 9.
            for (int k = 0; k < kSide * kSide; ++k)
                buffers[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((k * 7 + i * 13) % 3000);
            VolumeSlice& s = slices[static_cast<std::size_t>(i)];
            s.pixels = buffers[static_cast<std::size_t>(i)].data();
            s.position = static_cast<float>(i) * 0.8f;
            s.columns = s.rows = kSide;
            s.bitDepth = 12;
            s.intercept = -1024;
            list.push_back(&s);
        }
    }
};

Stack& TheStack() {
    // Built on the first call, which both callers make ahead of their timed loop, then shared.
    static Stack stack;
    return stack;
}

void BuildVolumes(benchmark::State& state) {
    Stack& stack = TheStack();
    PresetContext reference;
    reference.isSigned = 1, reference.intercept = -1024;
    for (auto _ : state) {
        // Volumes and builder are new in each iteration, so their construction and release are
        // timed too.
        CKorviaVolumeData full, half;
        CKorviaVolumeBuilder builder;
        builder.SetVolumes(&full, &half);
        builder.SetReference(reference);
        if (!builder.Prepare(stack.list, kSlices, 256) || !builder.Build(stack.list, nullptr)) state.SkipWithError("build");
        benchmark::DoNotOptimize(full.TileCount());
    }
    // Counts the source voxels only, 512 * 512 * 300 * 2 = 157,286,400 bytes an iteration, not the
    // half volume.
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * kSlices * 2);
}
BENCHMARK(BuildVolumes)->Unit(benchmark::kMillisecond);

void CopyStack(benchmark::State& state) {
    Stack& stack = TheStack();
    // Allocated and zeroed before timing, so the loop measures the copy alone.
    std::vector<std::uint16_t> out(static_cast<std::size_t>(kSide) * kSide * kSlices);
    for (auto _ : state) {
        for (int i = 0; i < kSlices; ++i)
            std::memcpy(out.data() + static_cast<std::size_t>(i) * kSide * kSide, stack.buffers[static_cast<std::size_t>(i)].data(),
                        sizeof(std::uint16_t) * kSide * kSide);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * kSlices * 2);
}
BENCHMARK(CopyStack)->Unit(benchmark::kMillisecond);

void FillTable(benchmark::State& state) {
    CColorOpacityPreset bands;
    bands.context.isSigned = 1;
    bands.context.intercept = -1024;
    // The three bands adjoin without overlap: -200 is followed by -199, and 300 by 301.
    bands.AddBand(MakeBand(10, 200, 120, -1000, -200, 20, 10));
    bands.AddBand(MakeBand(80, 200, 120, -199, 300, 60, 10));
    bands.AddBand(MakeBand(160, 200, 120, 301, 3000, 90, 10));
    // One table is refilled in every iteration.
    ColorTable table;
    for (auto _ : state) {
        FillColorTable(bands, 1, table);
        benchmark::DoNotOptimize(table.planes.data());
    }
}
BENCHMARK(FillTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
