// Encode and decode MB/s of the compression callbacks, per transfer syntax, for a 512x512 16-bit
// CT-like frame and a 2048x2048 8-bit RGB frame (raw-frame bytes per second). The frames are made
// here unless files are given: the first frame of a native 16-bit grey file takes the CT slot, that
// of a native 8-bit RGB file the RGB slot, with its Pixel Representation. Each decode is measured
// beside dcmtk's decoder of the same coded frame (chooseRepresentation in this process) and GDCM's
// (gdcm::Image::GetBuffer), each peer round followed by one decode of ours timed by hand, the
// speeds taken from the medians of these pairs; and a JPEG 2000 decode beside OpenJPEG alone on the same codestream
// (no samples converted), which bounds any decoder built on it; JPEG baseline and JPEG 2000 encodes beside dcmtk's and GDCM's encoders
// of the same frame, the lossy ones at the quality that gives our compression ratio (within a few
// per cent). Every case's Time is the wall clock; its cpu_ms counter the process's CPU time (all
// its threads) per frame. Our coders may run a frame on several threads where the peers take one,
// so the peer cases carry our speed over theirs twice, on the wall clock and per CPU second, and
// the closing summary gives wall and CPU MB/s of both sides, the two speeds apart and the
// compression ratios, from the same run. The encodes time a round of the peer's and two of ours in
// turn (medians): ours held to one CPU, on one thread as the peer, gives the per-CPU figure, ours
// on every CPU allowed the wall figure. Pinned to one CPU (taskset -c N), our coders take one
// thread everywhere.
//   dicora_codec_bench [--benchmark_...] [FILE...]
#include "Config.h"
#include "Message.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmimage/diregist.h> // colour images for dcmtk's JPEG encoder
#include <dcmtk/oflog/oflog.h>

#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmSequenceOfFragments.h>

#include <openjpeg.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

DkConfigRecord g_record;
DkConfigRecord* configuration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.LOG_FILE = "/dev/null";
    return &g_record;
}

struct Frame {
    int rows, columns, samples, bits, stored;
    std::vector<uint8_t> bytes;
    std::string source = "made";
    int pixelRepresentation = 0;
};

std::optional<Frame> g_ct, g_rgb; // frames taken from files

// A smooth body with noise, as CT and photographs have.
Frame makeFrame(bool ct) {
    Frame f = ct ? Frame{512, 512, 1, 16, 12, {}} : Frame{2048, 2048, 3, 8, 8, {}};
    uint32_t state = 7;
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.columns; ++x)
            for (int s = 0; s < f.samples; ++s) {
                state = state * 1103515245u + 12345u;
                double r = std::hypot(x - f.columns / 2.0, y - f.rows / 2.0) / f.columns;
                int max = (1 << f.stored) - 1;
                int v = int(max * (0.5 + 0.4 * std::cos(r * 9 + s))) + int((state >> 28) & 7) - 3;
                v = v < 0 ? 0 : v > max ? max : v;
                f.bytes.push_back(uint8_t(v));
                if (f.bits == 16) f.bytes.push_back(uint8_t(v >> 8));
            }
    return f;
}

// Wall and process CPU time (every thread of the process) of a stretch of work.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpuNow();
    static double cpuNow() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    double wallSeconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
    double cpuSeconds() const { return cpuNow() - cpu; }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Holds the calling thread to the one CPU it runs on (one of those it may run on) while it lives:
// our coders then take one thread, as the peers do.
struct OneCpu {
    cpu_set_t allowed;
    bool held = false;
    OneCpu() {
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        int cpu = sched_getcpu();
        if (cpu < 0 || !CPU_ISSET(cpu, &allowed))
            for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {}
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        held = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCpu() {
        if (held) sched_setaffinity(0, sizeof allowed, &allowed);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
};

// One line of the closing summary: a peer case, our figures and the peer's, in this run.
struct SummaryLine {
    double frameBytes = 0;
    double oursWall = 0, oursCpu = 0, theirsWall = 0, theirsCpu = 0; // seconds per frame
    double oursRatio = 0, theirsRatio = 0;                             // compression ratios
};
std::map<std::string, SummaryLine> g_summary;

int makeMessage(const Frame& f, int syntax) {
    int id = -1;
    DK_Open_Empty_Message(&id);
    auto set = [&](uint32_t tag, int value) {
        DK_Add_Standard_Attribute(id, tag);
        DK_Set_Value_From_Int(id, tag, value);
    };
    set(0x00280002, f.samples);
    set(0x00280010, f.rows);
    set(0x00280011, f.columns);
    set(0x00280100, f.bits);
    set(0x00280101, f.stored);
    set(0x00280103, f.pixelRepresentation);
    if (f.samples > 1) set(0x00280006, 0);
    DK_Add_Standard_Attribute(id, 0x00280004);
    DK_Set_Value_From_String(id, 0x00280004, f.samples > 1 ? "RGB" : "MONOCHROME2");
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    dicora::DKI_SetObjectSyntax(DKI_msgObjPtr(id), syntax);
    return id;
}

std::vector<uint8_t> encode(DK_CompressionCallback compressor, int msg, Frame& f) {
    void* context = nullptr;
    unsigned int length = 0;
    void* out = nullptr;
    std::vector<uint8_t> coded;
    if (compressor(msg, &context, unsigned(f.bytes.size()), f.bytes.data(), &length, &out, 1, 1, 0) == DK_NORMAL_COMPLETION)
        coded.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + length);
    compressor(msg, &context, 0, nullptr, &length, &out, 0, 1, 1);
    return coded;
}

size_t decode(DK_CompressionCallback decompressor, int msg, std::vector<uint8_t>& coded) {
    void* context = nullptr;
    unsigned int length = 0;
    void* out = nullptr;
    decompressor(msg, &context, unsigned(coded.size()), coded.data(), &length, &out, 1, 1, 0);
    decompressor(msg, &context, 0, nullptr, &length, &out, 0, 0, 1);
    return length;
}

void Run(benchmark::State& state, bool ct, int syntax, bool decoding) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    const std::optional<Frame>& given = ct ? g_ct : g_rgb;
    Frame f = given ? *given : makeFrame(ct);
    state.SetLabel(f.source);
    int msg = makeMessage(f, syntax);
    DK_CompressionCallback c = syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor;
    DK_CompressionCallback d = syntax == RLE ? DK_RLE_Decompressor : DK_Standard_Decompressor;
    std::vector<uint8_t> coded = encode(c, msg, f);
    if (coded.empty()) state.SkipWithError("the frame could not be coded");
    Clock clock;
    for (auto _ : state) {
        if (decoding) benchmark::DoNotOptimize(decode(d, msg, coded));
        else benchmark::DoNotOptimize(encode(c, msg, f));
    }
    state.counters["cpu_ms"] = clock.cpuSeconds() * 1e3 / double(state.iterations() ? state.iterations() : 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    state.counters["ratio"] = coded.empty() ? 0 : double(f.bytes.size()) / double(coded.size());
    DK_Free_Message(&msg);
}

// How every peer case starts: the frame, its message and our coding of it. When the frame cannot
// be coded the case is skipped, the message freed and `coded` left empty.
struct PeerCase {
    Frame f;
    int msg = -1;
    DK_CompressionCallback decompressor = nullptr;
    std::vector<uint8_t> coded;
};

PeerCase startPeerCase(benchmark::State& state, bool ct, int syntax) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    const std::optional<Frame>& given = ct ? g_ct : g_rgb;
    PeerCase peer{given ? *given : makeFrame(ct)};
    state.SetLabel(peer.f.source);
    peer.msg = makeMessage(peer.f, syntax);
    peer.decompressor = syntax == RLE ? DK_RLE_Decompressor : DK_Standard_Decompressor;
    peer.coded = encode(syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor, peer.msg, peer.f);
    if (peer.coded.empty()) {
        state.SkipWithError("the frame could not be coded");
        DK_Free_Message(&peer.msg);
    }
    return peer;
}

// Per round, the peer's decode and then ours of the same frame, each timed by hand: load from
// elsewhere weighs on both sides alike, and the medians leave its spikes out.
struct PairedTimes {
    std::vector<double> theirWall, theirCpu, ourWall, ourCpu;
    void Theirs(const Clock& clock) {
        theirWall.push_back(clock.wallSeconds());
        theirCpu.push_back(clock.cpuSeconds());
    }
    // ours once, outside the library's timing
    void Ours(benchmark::State& state, PeerCase& peer) {
        state.PauseTiming();
        Clock clock;
        benchmark::DoNotOptimize(decode(peer.decompressor, peer.msg, peer.coded));
        ourWall.push_back(clock.wallSeconds());
        ourCpu.push_back(clock.cpuSeconds());
        state.ResumeTiming();
    }
};

// The end of a peer case: the medians of the paired rounds, our speed over the peer's on this
// frame (above 1: ours is faster) and the summary line; frees the message.
void CloseCase(benchmark::State& state, const std::string& name, PeerCase& peer, const PairedTimes& times,
               const char* counter) {
    const Frame& f = peer.f;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    SummaryLine line{double(f.bytes.size()), median(times.ourWall), median(times.ourCpu), median(times.theirWall),
                     median(times.theirCpu), 0, 0};
    line.oursRatio = line.theirsRatio = double(f.bytes.size()) / double(peer.coded.size());
    state.counters["cpu_ms"] = line.theirsCpu * 1e3;
    state.counters[counter] = line.oursWall > 0 ? line.theirsWall / line.oursWall : 0;
    state.counters[std::string(counter) + "_per_cpu"] = line.oursCpu > 0 ? line.theirsCpu / line.oursCpu : 0;
    g_summary[name] = line;
    DK_Free_Message(&peer.msg);
}

// The image pixel module of the frame in a data set of dcmtk's.
void PutImageModule(DcmDataset& dataset, const Frame& f) {
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(f.samples));
    dataset.putAndInsertString(DCM_PhotometricInterpretation, f.samples > 1 ? "RGB" : "MONOCHROME2");
    if (f.samples > 1) dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset.putAndInsertUint16(DCM_Rows, Uint16(f.rows));
    dataset.putAndInsertUint16(DCM_Columns, Uint16(f.columns));
    dataset.putAndInsertUint16(DCM_BitsAllocated, Uint16(f.bits));
    dataset.putAndInsertUint16(DCM_BitsStored, Uint16(f.stored));
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(f.stored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, Uint16(f.pixelRepresentation));
}

E_TransferSyntax dcmtkSyntax(int syntax) {
    switch (syntax) {
    case RLE: return EXS_RLELossless;
    case JPEG_LOSSLESS_HIER_14: return EXS_JPEGProcess14SV1;
    case JPEG_BASELINE: return EXS_JPEGProcess1;
    case JPEG_EXTENDED_2_4: return EXS_JPEGProcess2_4;
    default: return EXS_Unknown;
    }
}

// dcmtk decoding the same coded frame: a data set with the frame as its one fragment, decoded to
// explicit little endian, the decoded form dropped again after each round.
void RunDcmtk(benchmark::State& state, const std::string& name, bool ct, int syntax) {
    PeerCase peer = startPeerCase(state, ct, syntax);
    if (peer.coded.empty()) return;
    const Frame& f = peer.f;
    DcmDataset dataset;
    PutImageModule(dataset, f);
    // The coded frame as dcmtk reads it: a pixel sequence of an empty offset table and one fragment.
    auto encapsulate = [&] {
        auto* pixels = new DcmPixelData(DCM_PixelData);
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(peer.coded.data(), Uint32(peer.coded.size()));
        sequence->insert(fragment);
        pixels->putOriginalRepresentation(dcmtkSyntax(syntax), nullptr, sequence);
        dataset.insert(pixels, true);
    };
    PairedTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        encapsulate();
        state.ResumeTiming();
        Clock clock;
        OFCondition done = dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        times.Theirs(clock);
        if (done.bad()) {
            state.SkipWithError(done.text());
            break;
        }
        times.Ours(state, peer);
    }
    CloseCase(state, name, peer, times, "ours_vs_dcmtk");
}

gdcm::TransferSyntax::TSType gdcmSyntax(int syntax) {
    switch (syntax) {
    case RLE: return gdcm::TransferSyntax::RLELossless;
    case JPEG_LOSSLESS_HIER_14: return gdcm::TransferSyntax::JPEGLosslessProcess14_1;
    case JPEG_BASELINE: return gdcm::TransferSyntax::JPEGBaselineProcess1;
    case JPEG_EXTENDED_2_4: return gdcm::TransferSyntax::JPEGExtendedProcess2_4;
    case JPEG_2000_LOSSLESS_ONLY: return gdcm::TransferSyntax::JPEG2000Lossless;
    default: return gdcm::TransferSyntax::TS_END;
    }
}

// A peer's rounds, each timed by hand on the wall clock and in CPU time; the first that fails
// ends them with `failure`.
template <class Round>
void timePeerRounds(benchmark::State& state, Round round, const char* failure, PeerCase& peer, PairedTimes& times) {
    for (auto _ : state) {
        Clock clock;
        bool done = round();
        times.Theirs(clock);
        if (!done) {
            state.SkipWithError(failure);
            break;
        }
        times.Ours(state, peer);
    }
}

// GDCM decoding the same coded frame: an image of one fragment, decoded by GetBuffer each round.
void RunGdcm(benchmark::State& state, const std::string& name, bool ct, int syntax) {
    PeerCase peer = startPeerCase(state, ct, syntax);
    if (peer.coded.empty()) return;
    const Frame& f = peer.f;
    gdcm::Image image;
    image.SetNumberOfDimensions(2);
    image.SetDimension(0, unsigned(f.columns));
    image.SetDimension(1, unsigned(f.rows));
    image.SetPixelFormat(gdcm::PixelFormat(uint16_t(f.samples), uint16_t(f.bits), uint16_t(f.stored),
                                           uint16_t(f.stored - 1), uint16_t(f.pixelRepresentation)));
    image.SetPhotometricInterpretation(f.samples > 1 ? gdcm::PhotometricInterpretation::RGB
                                                     : gdcm::PhotometricInterpretation::MONOCHROME2);
    if (f.samples > 1) image.SetPlanarConfiguration(0);
    image.SetTransferSyntax(gdcm::TransferSyntax(gdcmSyntax(syntax)));
    gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
    gdcm::Fragment fragment;
    fragment.SetByteValue(reinterpret_cast<const char*>(peer.coded.data()), uint32_t(peer.coded.size()));
    fragments->AddFragment(fragment);
    gdcm::DataElement pixels(gdcm::Tag(0x7FE0, 0x0010));
    pixels.SetVR(gdcm::VR::OB);
    pixels.SetValue(*fragments);
    image.SetDataElement(pixels);
    std::vector<char> out(image.GetBufferLength());
    PairedTimes times;
    timePeerRounds(state, [&] { return image.GetBuffer(out.data()); }, "GDCM could not decode the frame", peer, times);
    CloseCase(state, name, peer, times, "ours_vs_gdcm");
}

// The frame as a native data set of dcmtk's, pixel data included.
void nativeDcmtk(DcmDataset& dataset, const Frame& f) {
    dataset.clear();
    PutImageModule(dataset, f);
    if (f.bits == 16)
        dataset.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(f.bytes.data()),
                                        unsigned(f.bytes.size() / 2));
    else
        dataset.putAndInsertUint8Array(DCM_PixelData, f.bytes.data(), unsigned(f.bytes.size()));
}

// dcmtk's JPEG baseline encoder at a quality; the coded size (0 when it fails), wall and CPU seconds.
size_t dcmtkEncode(const Frame& f, int quality, double* wall = nullptr, double* cpu = nullptr) {
    DcmDataset dataset;
    nativeDcmtk(dataset, f);
    DJ_RPLossy parameters(quality);
    Clock clock;
    OFCondition done = dataset.chooseRepresentation(EXS_JPEGProcess1, &parameters);
    if (wall) *wall = clock.wallSeconds();
    if (cpu) *cpu = clock.cpuSeconds();
    if (done.bad() || !dataset.canWriteXfer(EXS_JPEGProcess1)) return 0;
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) return 0;
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_JPEGProcess1, &parameters, sequence).bad() ||
        !sequence)
        return 0;
    size_t bytes = 0;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        if (sequence->getItem(item, i).good() && item) bytes += item->getLength();
    }
    return bytes;
}

// The frame as a native image of GDCM's (its filters hold their input by a counted pointer).
gdcm::SmartPointer<gdcm::Image> nativeGdcm(const Frame& f) {
    gdcm::SmartPointer<gdcm::Image> held = new gdcm::Image;
    gdcm::Image& image = *held;
    image.SetNumberOfDimensions(2);
    image.SetDimension(0, unsigned(f.columns));
    image.SetDimension(1, unsigned(f.rows));
    image.SetPixelFormat(gdcm::PixelFormat(uint16_t(f.samples), uint16_t(f.bits), uint16_t(f.stored),
                                           uint16_t(f.stored - 1), uint16_t(f.pixelRepresentation)));
    image.SetPhotometricInterpretation(f.samples > 1 ? gdcm::PhotometricInterpretation::RGB
                                                     : gdcm::PhotometricInterpretation::MONOCHROME2);
    if (f.samples > 1) image.SetPlanarConfiguration(0);
    image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixels(gdcm::Tag(0x7FE0, 0x0010));
    pixels.SetVR(f.bits == 16 ? gdcm::VR::OW : gdcm::VR::OB);
    pixels.SetByteValue(reinterpret_cast<const char*>(f.bytes.data()), uint32_t(f.bytes.size()));
    image.SetDataElement(pixels);
    return held;
}

// GDCM's encoder into a syntax; the coded size (0 when it fails).
size_t gdcmEncode(const gdcm::Image& image, int syntax, double* wall = nullptr, double* cpu = nullptr) {
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(gdcm::TransferSyntax(gdcmSyntax(syntax)));
    change.SetInput(image);
    Clock clock;
    bool done = change.Change();
    if (wall) *wall = clock.wallSeconds();
    if (cpu) *cpu = clock.cpuSeconds();
    if (!done) return 0;
    const gdcm::SequenceOfFragments* fragments = change.GetOutput().GetDataElement().GetSequenceOfFragments();
    if (!fragments) return 0;
    size_t bytes = 0;
    for (size_t i = 0; i < fragments->GetNumberOfFragments(); ++i) bytes += fragments->GetFragment(i).GetVL();
    return bytes;
}

// The quality in 1..100 whose compression ratio comes nearest ours (ratios fall as quality rises).
int matchQuality(double target, const std::function<size_t(int)>& codedBytes, double frameBytes) {
    int low = 1, high = 100, best = 50;
    double bestGap = 1e300;
    while (low <= high) {
        int q = (low + high) / 2;
        size_t n = codedBytes(q);
        if (n == 0) return -1;
        double ratio = frameBytes / double(n);
        double gap = std::fabs(ratio - target);
        if (gap < bestGap) {
            bestGap = gap;
            best = q;
        }
        if (ratio > target) low = q + 1;
        else high = q - 1;
    }
    return best;
}


// The coded frame as OpenJPEG reads it from memory.
struct CodedInput {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

OPJ_SIZE_T readCoded(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* in = static_cast<CodedInput*>(user);
    size_t n = std::min<size_t>(size, in->bytes->size() - in->at);
    if (n == 0) return OPJ_SIZE_T(-1);
    std::memcpy(buffer, in->bytes->data() + in->at, n);
    in->at += n;
    return n;
}

OPJ_OFF_T skipCoded(OPJ_OFF_T by, void* user) {
    auto* in = static_cast<CodedInput*>(user);
    size_t to = std::min<size_t>(in->bytes->size(), in->at + size_t(by));
    OPJ_OFF_T skipped = OPJ_OFF_T(to - in->at);
    in->at = to;
    return skipped;
}

OPJ_BOOL seekCoded(OPJ_OFF_T to, void* user) {
    auto* in = static_cast<CodedInput*>(user);
    if (to < 0 || size_t(to) > in->bytes->size()) return OPJ_FALSE;
    in->at = size_t(to);
    return OPJ_TRUE;
}

// OpenJPEG alone decoding the frame's codestream on `threads`: what any decoder on it pays at least.
bool openJpegDecode(const std::vector<uint8_t>& coded, int threads) {
    CodedInput in{&coded};
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_user_data(stream, &in, nullptr);
    opj_stream_set_user_data_length(stream, coded.size());
    opj_stream_set_read_function(stream, readCoded);
    opj_stream_set_skip_function(stream, skipCoded);
    opj_stream_set_seek_function(stream, seekCoded);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* image = nullptr;
    bool done = opj_setup_decoder(codec, &parameters) && (threads <= 1 || opj_codec_set_threads(codec, threads)) &&
                opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return done;
}

void RunOpenJpeg(benchmark::State& state, const std::string& name, bool ct, int syntax) {
    PeerCase peer = startPeerCase(state, ct, syntax);
    if (peer.coded.empty()) return;
    const Frame& f = peer.f;
    // the faster of our codec's thread count for the frame and every CPU: a bound must be the
    // best OpenJPEG does, whatever its caller asks of it
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    long samples = long(f.rows) * f.columns * f.samples;
    int threads = 1;
    if (opj_has_thread_support()) {
        int ours = int(std::min<long>({std::max(1, cpus), std::max(1L, samples >> 16), 8L}));
        double best = -1;
        for (int n : {ours, std::max(1, cpus)}) {
            Clock clock;
            int rounds = 0;
            while (clock.wallSeconds() < 0.3 && openJpegDecode(peer.coded, n)) ++rounds;
            double each = rounds ? clock.wallSeconds() / rounds : 0;
            if (rounds && (best < 0 || each < best)) {
                best = each;
                threads = n;
            }
        }
    }
    state.counters["threads"] = threads;
    PairedTimes times;
    timePeerRounds(state, [&] { return openJpegDecode(peer.coded, threads); }, "OpenJPEG could not decode the frame", peer,
                   times);
    CloseCase(state, name, peer, times, "ours_vs_openjpeg");
}

// A peer's encoder on the same frame as ours: dcmtk's JPEG baseline at the quality that matches
// our compression ratio, or GDCM's JPEG 2000 (reversible), a round of theirs and one of ours in
// turn. GDCM's JPEG baseline is left out: its quality setting does not reach its coder, so its
// ratio cannot be matched to ours.
void RunPeerEncode(benchmark::State& state, const std::string& name, bool ct, int syntax, bool gdcmSide) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    const std::optional<Frame>& given = ct ? g_ct : g_rgb;
    Frame f = given ? *given : makeFrame(ct);
    state.SetLabel(f.source);
    int msg = makeMessage(f, syntax);
    DK_CompressionCallback c = DK_Standard_Compressor;
    std::vector<uint8_t> coded = encode(c, msg, f);
    if (coded.empty()) {
        state.SkipWithError("the frame could not be coded");
        DK_Free_Message(&msg);
        return;
    }
    double frameBytes = double(f.bytes.size());
    double ours = frameBytes / double(coded.size());
    gdcm::SmartPointer<gdcm::Image> image = nativeGdcm(f);
    int quality = 0;
    if (!gdcmSide) {
        quality = matchQuality(ours, [&](int q) { return dcmtkEncode(f, q); }, frameBytes);
        if (quality < 0) {
            state.SkipWithError("the peer could not code the frame");
            DK_Free_Message(&msg);
            return;
        }
    }
    // the peer's round and ours in turn, so that load on the machine meets both alike; medians of
    // the rounds. Ours runs twice a round: held to one CPU, where it takes one thread as the peer
    // does (the per-CPU figure), and on every CPU allowed (the wall figure).
    std::vector<double> theirWalls, theirCpus, ourWalls, ourCpus, oneWalls, oneCpus;
    size_t theirBytes = 0;
    const bool spread = allowedCpus() > 1;
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        // GDCM's filter changes its input in place: a native image again for each round
        state.PauseTiming();
        if (gdcmSide) image = nativeGdcm(f);
        state.ResumeTiming();
        theirBytes = gdcmSide ? gdcmEncode(*image, syntax, &wall, &cpu) : dcmtkEncode(f, quality, &wall, &cpu);
        theirWalls.push_back(wall);
        theirCpus.push_back(cpu);
        if (theirBytes == 0) {
            state.SkipWithError("the peer could not code the frame");
            break;
        }
        state.PauseTiming();
        {
            OneCpu pinned;
            Clock clock;
            benchmark::DoNotOptimize(encode(c, msg, f));
            oneWalls.push_back(clock.wallSeconds());
            oneCpus.push_back(clock.cpuSeconds());
        }
        if (spread) {
            Clock clock;
            benchmark::DoNotOptimize(encode(c, msg, f));
            ourWalls.push_back(clock.wallSeconds());
            ourCpus.push_back(clock.cpuSeconds());
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    SummaryLine line{frameBytes, median(spread ? ourWalls : oneWalls), median(oneCpus), median(theirWalls),
                     median(theirCpus), ours, theirBytes ? frameBytes / double(theirBytes) : 0};
    state.counters["ours_cpu_ms_spread"] = spread ? median(ourCpus) * 1e3 : line.oursCpu * 1e3;
    state.counters["ratio"] = line.theirsRatio;
    if (quality) state.counters["quality"] = quality;
    state.counters["cpu_ms"] = line.theirsCpu * 1e3;
    state.counters[gdcmSide ? "ours_vs_gdcm" : "ours_vs_dcmtk"] = line.theirsWall / line.oursWall;
    state.counters[gdcmSide ? "ours_vs_gdcm_per_cpu" : "ours_vs_dcmtk_per_cpu"] =
        line.oursCpu > 0 ? line.theirsCpu / line.oursCpu : 0;
    g_summary[name] = line;
    DK_Free_Message(&msg);
}

void PrintSummary() {
    if (g_summary.empty()) return;
    // our coders take threads by the CPUs allowed (one when pinned to one CPU), the peers one
    std::printf("\nCPUs allowed: %d; the encode cases are the medians of rounds of ours and the peer's in turn,\n"
                "ours per CPU held to one CPU (one thread each), ours on the wall clock on every CPU allowed\n",
                allowedCpus());
    std::printf("summary (MB/s of raw frame on the wall clock and per second of the process's CPU; ratio = "
                "raw/coded; speed = ours/peer, on the wall clock and per CPU second apart)\n");
    std::printf("%-42s %9s %9s %9s %9s %7s %7s %6s %6s\n", "case", "ours wall", "ours cpu", "peer wall", "peer cpu",
                "ours r", "peer r", "wall", "cpu");
    for (const auto& [name, l] : g_summary) {
        auto mb = [&](double seconds) { return seconds > 0 ? l.frameBytes / seconds / 1e6 : 0.0; };
        std::printf("%-42s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %6.2f %6.2f\n", name.c_str(), mb(l.oursWall),
                    mb(l.oursCpu), mb(l.theirsWall), mb(l.theirsCpu), l.oursRatio, l.theirsRatio,
                    l.oursWall > 0 ? l.theirsWall / l.oursWall : 0.0, l.oursCpu > 0 ? l.theirsCpu / l.oursCpu : 0.0);
    }
    // no decoder on OpenJPEG goes faster than OpenJPEG alone: the best speed over GDCM any can reach
    for (const auto& [name, floor] : g_summary) {
        const std::string suffix = "/openjpeg";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        auto peer = g_summary.find(name.substr(0, name.size() - suffix.size()) + "/gdcm");
        if (peer != g_summary.end() && floor.theirsWall > 0)
            std::printf("bound %s over gdcm: %.2f wall\n", name.c_str(), peer->second.theirsWall / floor.theirsWall);
    }
}

struct Input {
    const std::vector<char>* bytes;
    bool given;
};

DK_STATUS readWhole(const char*, void* userInfo, int* size, void** block, int, int* last) {
    auto* input = static_cast<Input*>(userInfo);
    *size = input->given ? 0 : static_cast<int>(input->bytes->size());
    *block = input->given ? nullptr : const_cast<char*>(input->bytes->data());
    input->given = true;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS gather(int, uint32_t, void* user, int length, void* data, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    if (length > 0) out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    return DK_NORMAL_COMPLETION;
}

// The first frame of a native file, in the slot its image form fits; false when it fits none.
bool takeFrame(int app, const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int id = -1;
    DK_Create_Empty_File(&id, path);
    Input input{&bytes, false};
    DK_STATUS status = DK_Open_File(app, id, &input, readWhole);
    auto value = [&](uint32_t tag) {
        int v = 0;
        return DK_Get_Value_To_Int(id, tag, &v) == DK_NORMAL_COMPLETION ? v : 0;
    };
    Frame f{value(0x00280010), value(0x00280011), value(0x00280002), value(0x00280100), value(0x00280101), {}, path,
            value(0x00280103)};
    TRANSFER_SYNTAX syntax{};
    DK_Get_Message_Transfer_Syntax(id, &syntax);
    bool native = syntax >= IMPLICIT_LITTLE_ENDIAN && syntax <= EXPLICIT_BIG_ENDIAN;
    bool ct = f.samples == 1 && f.bits == 16, rgb = f.samples == 3 && f.bits == 8;
    if (status == DK_NORMAL_COMPLETION && native && (ct || rgb))
        status = DK_Get_Value_To_Function(id, 0x7FE00010, &f.bytes, gather);
    DK_Free_File(&id);
    size_t frame = size_t(f.rows) * size_t(f.columns) * size_t(f.samples) * size_t(f.bits / 8);
    if (status != DK_NORMAL_COMPLETION || !native || !(ct || rgb) || frame == 0 || f.bytes.size() < frame) {
        std::fprintf(stderr, "%s: not a native 16-bit grey or 8-bit RGB image, left out\n", path);
        return false;
    }
    f.bytes.resize(frame);
    (ct ? g_ct : g_rgb) = std::move(f);
    return true;
}

void Register() {
    struct Entry {
        const char* name;
        int syntax;
        bool ct, rgb;
    } entries[] = {{"RLE", RLE, true, true},
                   {"JPEG_LOSSLESS_SV1", JPEG_LOSSLESS_HIER_14, true, true},
                   {"JPEG_BASELINE", JPEG_BASELINE, false, true},
                   {"JPEG_EXTENDED", JPEG_EXTENDED_2_4, true, false},
                   {"J2K_REVERSIBLE", JPEG_2000_LOSSLESS_ONLY, true, true}};
    for (const auto& e : entries)
        for (bool ct : {true, false}) {
            if ((ct && !e.ct) || (!ct && !e.rgb)) continue;
            for (bool decoding : {false, true}) {
                std::string name = std::string(decoding ? "Decode/" : "Encode/") + e.name + (ct ? "/CT512x16" : "/RGB2k");
                // Time is the wall clock (the cases time the process's CPU themselves, in cpu_ms):
                // the names stay as registered
                auto timed = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
                timed(benchmark::RegisterBenchmark(name.c_str(),
                                                   [=](benchmark::State& s) { Run(s, ct, e.syntax, decoding); }));
                if (decoding && dcmtkSyntax(e.syntax) != EXS_Unknown) {
                    std::string peer = name + "/dcmtk";
                    timed(benchmark::RegisterBenchmark(peer.c_str(),
                                                       [=](benchmark::State& s) { RunDcmtk(s, peer, ct, e.syntax); }));
                }
                if (decoding && gdcmSyntax(e.syntax) != gdcm::TransferSyntax::TS_END) {
                    std::string peer = name + "/gdcm";
                    timed(benchmark::RegisterBenchmark(peer.c_str(),
                                                       [=](benchmark::State& s) { RunGdcm(s, peer, ct, e.syntax); }));
                }
                if (decoding && e.syntax == JPEG_2000_LOSSLESS_ONLY) {
                    std::string floor = name + "/openjpeg";
                    timed(benchmark::RegisterBenchmark(floor.c_str(),
                                                       [=](benchmark::State& s) { RunOpenJpeg(s, floor, ct, e.syntax); }));
                }
                if (!decoding && e.syntax == JPEG_BASELINE) {
                    std::string peer = name + "/dcmtk";
                    timed(benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& s) {
                        RunPeerEncode(s, peer, ct, e.syntax, false);
                    }));
                }
                if (!decoding && e.syntax == JPEG_2000_LOSSLESS_ONLY) {
                    std::string peer = name + "/gdcm";
                    timed(benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& s) {
                        RunPeerEncode(s, peer, ct, e.syntax, true);
                    }));
                }
            }
        }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    DcmRLEDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
    DJEncoderRegistration::registerCodecs();
    if (DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) return 2;
    int app = -1;
    DK_Register_Application(&app, "CODEC_BENCH");
    for (int i = 1; i < argc; ++i) takeFrame(app, argv[i]);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    DK_Library_Release();
    return 0;
}
