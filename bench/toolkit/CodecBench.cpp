// Encode and decode MB/s of the compression callbacks, per transfer syntax, for a 512x512 16-bit
// CT-like frame and a 2048x2048 8-bit RGB frame (raw-frame bytes per second). The frames are made
// here unless files are given: the first frame of a native 16-bit grey file takes the CT slot, that
// of a native 8-bit RGB file the RGB slot, with its Pixel Representation. Each decode is measured
// beside dcmtk's decoder of the same coded frame (chooseRepresentation in this process) and GDCM's
// (gdcm::Image::GetBuffer), and the peer cases carry the ratio of our speed to theirs.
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
#include <dcmtk/oflog/oflog.h>

#include <gdcmImage.h>
#include <gdcmSequenceOfFragments.h>

#include <chrono>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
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
    for (auto _ : state) {
        if (decoding) benchmark::DoNotOptimize(decode(d, msg, coded));
        else benchmark::DoNotOptimize(encode(c, msg, f));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    state.counters["ratio"] = coded.empty() ? 0 : double(f.bytes.size()) / double(coded.size());
    DK_Free_Message(&msg);
}

// Our decode of the frame once more, timed by hand, for the ratio beside dcmtk.
double ourSeconds(DK_CompressionCallback d, int msg, std::vector<uint8_t>& coded) {
    auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    do {
        benchmark::DoNotOptimize(decode(d, msg, coded));
        ++n;
    } while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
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
void RunDcmtk(benchmark::State& state, bool ct, int syntax) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    const std::optional<Frame>& given = ct ? g_ct : g_rgb;
    Frame f = given ? *given : makeFrame(ct);
    state.SetLabel(f.source);
    int msg = makeMessage(f, syntax);
    DK_CompressionCallback c = syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor;
    DK_CompressionCallback d = syntax == RLE ? DK_RLE_Decompressor : DK_Standard_Decompressor;
    std::vector<uint8_t> coded = encode(c, msg, f);
    if (coded.empty()) {
        state.SkipWithError("the frame could not be coded");
        DK_Free_Message(&msg);
        return;
    }
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, Uint16(f.samples));
    dataset.putAndInsertString(DCM_PhotometricInterpretation, f.samples > 1 ? "RGB" : "MONOCHROME2");
    if (f.samples > 1) dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset.putAndInsertUint16(DCM_Rows, Uint16(f.rows));
    dataset.putAndInsertUint16(DCM_Columns, Uint16(f.columns));
    dataset.putAndInsertUint16(DCM_BitsAllocated, Uint16(f.bits));
    dataset.putAndInsertUint16(DCM_BitsStored, Uint16(f.stored));
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(f.stored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, Uint16(f.pixelRepresentation));
    // The coded frame as dcmtk reads it: a pixel sequence of an empty offset table and one fragment.
    auto encapsulate = [&] {
        auto* pixels = new DcmPixelData(DCM_PixelData);
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(coded.data(), Uint32(coded.size()));
        sequence->insert(fragment);
        pixels->putOriginalRepresentation(dcmtkSyntax(syntax), nullptr, sequence);
        dataset.insert(pixels, true);
    };
    double theirs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        encapsulate();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        OFCondition done = dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (done.bad()) {
            state.SkipWithError(done.text());
            break;
        }
    }
    theirs /= double(state.iterations() ? state.iterations() : 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    // Our speed over dcmtk's on this frame (above 1: ours is faster), both timed in this run.
    state.counters["ours_vs_dcmtk"] = theirs / ourSeconds(d, msg, coded);
    DK_Free_Message(&msg);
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

// GDCM decoding the same coded frame: an image of one fragment, decoded by GetBuffer each round.
void RunGdcm(benchmark::State& state, bool ct, int syntax) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    const std::optional<Frame>& given = ct ? g_ct : g_rgb;
    Frame f = given ? *given : makeFrame(ct);
    state.SetLabel(f.source);
    int msg = makeMessage(f, syntax);
    DK_CompressionCallback c = syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor;
    DK_CompressionCallback d = syntax == RLE ? DK_RLE_Decompressor : DK_Standard_Decompressor;
    std::vector<uint8_t> coded = encode(c, msg, f);
    if (coded.empty()) {
        state.SkipWithError("the frame could not be coded");
        DK_Free_Message(&msg);
        return;
    }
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
    fragment.SetByteValue(reinterpret_cast<const char*>(coded.data()), uint32_t(coded.size()));
    fragments->AddFragment(fragment);
    gdcm::DataElement pixels(gdcm::Tag(0x7FE0, 0x0010));
    pixels.SetVR(gdcm::VR::OB);
    pixels.SetValue(*fragments);
    image.SetDataElement(pixels);
    std::vector<char> out(image.GetBufferLength());
    double theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool done = image.GetBuffer(out.data());
        theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!done) {
            state.SkipWithError("GDCM could not decode the frame");
            break;
        }
    }
    theirs /= double(state.iterations() ? state.iterations() : 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
    state.counters["ours_vs_gdcm"] = theirs / ourSeconds(d, msg, coded);
    DK_Free_Message(&msg);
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
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Run(s, ct, e.syntax, decoding); })
                    ->Unit(benchmark::kMillisecond);
                if (decoding && dcmtkSyntax(e.syntax) != EXS_Unknown) {
                    std::string peer = std::string("Decode/") + e.name + (ct ? "/CT512x16" : "/RGB2k") + "/dcmtk";
                    benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& s) { RunDcmtk(s, ct, e.syntax); })
                        ->Unit(benchmark::kMillisecond);
                }
                if (decoding && gdcmSyntax(e.syntax) != gdcm::TransferSyntax::TS_END) {
                    std::string peer = std::string("Decode/") + e.name + (ct ? "/CT512x16" : "/RGB2k") + "/gdcm";
                    benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& s) { RunGdcm(s, ct, e.syntax); })
                        ->Unit(benchmark::kMillisecond);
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
    if (DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) return 2;
    int app = -1;
    DK_Register_Application(&app, "CODEC_BENCH");
    for (int i = 1; i < argc; ++i) takeFrame(app, argv[i]);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DJDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    DK_Library_Release();
    return 0;
}
