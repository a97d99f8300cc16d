// The rotating volume's frame math, and the files the AVI writer makes as ffprobe reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "korvia/viewer/avi/AviWriter.h"
#include "korvia/viewer/avi/SeriesAvi.h"
#include "korvia/viewer/avi/VolumeAvi.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::avi;

namespace {

// A folder for one test in one process, removed with its contents even when an ASSERT leaves the
// test early. It takes the name of the running test, so it must be created inside one.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("korvia-avi-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// The stream's values as ffprobe counts them; empty without ffprobe.
std::map<std::string, std::string> Probe(const fs::path& file) {
    std::map<std::string, std::string> values;
    if (!fs::exists("/usr/bin/ffprobe")) return values;
    // With -count_frames ffprobe decodes the stream, so nb_read_frames is what can really be read,
    // not what the header claims. The 2>&1 brings error texts into the same pipe.
    const std::string command = "/usr/bin/ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_read_frames,r_frame_rate:format=duration "
                                "-of default=noprint_wrappers=1 '" + file.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return values;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Values come as key=value. A line without "=" is taken for an error text and collected
        // under "error".
        const auto eq = text.find('=');
        if (eq == std::string::npos) values["error"] += text;
        else values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    values["exit"] = std::to_string(::pclose(pipe));
    return values;
}

// A volume that draws a bar moving one column per step, and can be told to fail at a frame.
struct FakeVolume : VolumeFrames {
    // `step` counts the calls of Advance and `rendered` the successful draws. The default failAt
    // of -1 never equals the count, so nothing fails.
    int step = 0, failAt = -1, rendered = 0;
    bool Render(unsigned char* pixels, int width, int height) override {
        // Returns before counting, so with failAt = 5 the frames 0 to 4 succeed and each later
        // call fails too.
        if (rendered == failAt) return false;
        ++rendered;
        for (int y = 0; y < height; ++y) {
            // The bar is one pixel wide and its column is step * 4, wrapped at the width: at 256
            // columns step 3 draws column 12 and step 64 is back at 0. The last * 4 turns the
            // column into bytes.
            unsigned char* p = pixels + static_cast<std::ptrdiff_t>(y) * width * 4 + ((step * 4) % width) * 4;
            // The other pixels are not touched, so the picture relies on the caller clearing the
            // buffer.
            p[0] = 40, p[1] = 200, p[2] = 250;
        }
        return true;
    }
    void Advance() override { ++step; }
};

}  // namespace

TEST(VolumeAvi, FramesAndRunningTime) {
    struct Case {
        Rotation rotation;
        int fps, repeats, frames;
        double seconds;
    } cases[] = {
        {{360, 10, true}, 24, 1, 36, 1.5},
        {{360, 10, true}, 24, 3, 108, 4.5},
        {{90, 7, false}, 24, 1, 12, 90.0 / 7 / 24},  // 12.857... frames truncated
        {{90, 10, true}, 12, 1, 36, 3.0},           // a full turn ignores the span
    };
    for (const Case& c : cases) {
        // The repeats are multiplied in before truncating: 36 frames a turn make 108 for three.
        EXPECT_EQ(FrameCount(c.rotation, c.repeats), c.frames) << c.rotation.span << "/" << c.rotation.step;
        // The time keeps the fraction that the count drops, 12.857 / 24 seconds in the third case.
        EXPECT_DOUBLE_EQ(RunningTime(c.rotation, c.fps, c.repeats), c.seconds);
    }
    EXPECT_EQ(RoundDownTo4(257), 256);
    EXPECT_EQ(RoundDownTo4(101), 100);
    EXPECT_EQ(RoundDownTo4(256), 256);
}

TEST(VolumeAvi, AnyParameterChangeDisablesViewUntilTheNextCreate) {
    VolumeAviModel model;
    model.SizeChanged();  // before initialisation nothing happens
    EXPECT_FALSE(model.viewEnabled);
    // Set before Initialize, to show that it clamps a rate that was already there.
    model.framesPerSecond = 0;
    model.Initialize();
    EXPECT_EQ(model.framesPerSecond, 1) << "a rate of 0 becomes 1";
    EXPECT_EQ(model.QualityLabel(), "75 ");
    // The unary + turns each lambda into a plain function pointer. Without it the lambdas would
    // have different types and could not share one list.
    for (auto change : {+[](VolumeAviModel& m) { m.SizeChanged(); }, +[](VolumeAviModel& m) { m.RateOrRepeatsChanged(); },
                        +[](VolumeAviModel& m) { m.CompressorChanged(1); }}) {
        // Puts the model back into the state after an export, so each change is tested on its own.
        model.ExportSucceeded();
        ASSERT_TRUE(model.viewEnabled);
        ASSERT_FALSE(model.createEnabled);
        change(model);
        EXPECT_FALSE(model.viewEnabled);
        EXPECT_TRUE(model.createEnabled);
    }
    // The loop ended on the raw encoder with quality 100, so 75 can come back just through the
    // encoder's default.
    model.CompressorChanged(0);
    EXPECT_EQ(model.QualityLabel(), "75 ") << "the encoder's default quality";
}

// Both encoders: ffprobe reads the frame count, the rate and the size the dialog asked for, the
// width and height rounded down to multiples of four.
TEST(VolumeAvi, TheWrittenFileIsReadBackByFfprobe) {
    if (!fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TempDir dir;
    for (int c = 0; c < static_cast<int>(Compressors().size()); ++c) {
        VolumeAviModel model;
        model.SetRotation({360, 10, true});
        model.Initialize();
        model.CompressorChanged(c);
        // Neither number is a multiple of four, so the file must come out as 256 x 100.
        model.width = 257, model.height = 101;
        model.outputPath = (dir.path / ("turn" + std::to_string(c) + ".avi")).string();
        FakeVolume volume;
        int last = 0, total = 0;
        std::string error;
        // Keeps the last report, which must be the final frame of the full count.
        const bool written = model.Export(volume, [&](int done, int of) { last = done, total = of; }, error);
        ASSERT_TRUE(written) << error;
        // 360 degrees in steps of 10 make 36 frames.
        EXPECT_EQ(total, 36);
        EXPECT_EQ(last, 36);
        // The volume is advanced once for each frame written, the last one included.
        EXPECT_EQ(volume.step, 36);
        const auto probe = Probe(model.outputPath);
        SCOPED_TRACE(Compressors()[static_cast<std::size_t>(c)].description);
        // gtest evaluates the streamed text on failure, when the "error" key exists, so at() does
        // not throw on success.
        EXPECT_EQ(probe.count("error"), 0u) << probe.at("error");
        // Ties the order of the compressor list to the codecs: position 0 is Motion JPEG.
        EXPECT_EQ(probe.at("codec_name"), c == 0 ? "mjpeg" : "rawvideo");
        EXPECT_EQ(probe.at("nb_read_frames"), "36");
        // Comes from the rate and scale of the stream header, 24 over 1.
        EXPECT_EQ(probe.at("r_frame_rate"), "24/1");
        EXPECT_EQ(probe.at("width"), "256");
        EXPECT_EQ(probe.at("height"), "100");
        // 36 frames at 24 per second last 1.5 seconds. The tolerance is a little over one frame,
        // 0.042 seconds.
        EXPECT_NEAR(std::stod(probe.at("duration")), 1.5, 0.05);
    }
}

// The raw frames keep the volume's pixels: the bar's colour at its column, bottom-up rows as the
// section holds them.
TEST(VolumeAvi, RawFramesKeepThePixels) {
    TempDir dir;
    const fs::path file = dir.path / "raw.avi";
    {
        // This writer lives in its own block, so the file is released before the second writer
        // opens the same path and empties it.
        AviWriter writer(file.string(), 8, 2, 5, kHandlerRaw, 0);
        ASSERT_TRUE(writer.IsOpen()) << writer.Error();
        std::vector<unsigned char> frame(8 * 2 * 4, 0);
        // Four bytes a pixel, so column 3 starts at byte 12. Three different values would reveal a
        // swapped colour order.
        frame[4 * 3 + 0] = 1, frame[4 * 3 + 1] = 2, frame[4 * 3 + 2] = 3;  // row 0, column 3
        // The stride is 8 pixels x 4 bytes = 32.
        ASSERT_TRUE(writer.AddFrame(0, frame.data(), 32));
        // One frame has been written, so index 1 is expected. The refusal also spoils the writer,
        // which is why Close fails next although frame 0 was good.
        EXPECT_FALSE(writer.AddFrame(2, frame.data(), 32)) << "frames come in order";
        EXPECT_FALSE(writer.Close()) << "a failed write is not reported as success";
    }
    AviWriter writer(file.string(), 8, 2, 5, kHandlerRaw, 0);
    std::vector<unsigned char> frame(8 * 2 * 4, 0);
    frame[4 * 3 + 0] = 1, frame[4 * 3 + 1] = 2, frame[4 * 3 + 2] = 3;
    ASSERT_TRUE(writer.AddFrame(0, frame.data(), 32));
    ASSERT_TRUE(writer.Close());
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    ASSERT_EQ(data.substr(0, 4), "RIFF");
    EXPECT_EQ(data.substr(8, 4), "AVI ");
    // The index repeats this tag for each frame but comes after the frames, so the first match is
    // the chunk itself.
    const auto chunk = data.find("00db");
    ASSERT_NE(chunk, std::string::npos);
    // Skips the tag and the size, four bytes each. A row of 8 x 3 = 24 bytes is already a multiple
    // of four, so there is no padding to step over.
    const std::string pixels = data.substr(chunk + 8, 8 * 3 * 2);
    // Column 3 of the first stored row starts at 3 x 3 = 9. Finding it there shows that row 0 is
    // written first, without a flip.
    EXPECT_EQ(pixels.substr(9, 3), std::string("\x01\x02\x03", 3));
    EXPECT_NE(data.find("idx1"), std::string::npos);
}

TEST(VolumeAvi, AFrameThatCannotBeRenderedEndsTheExport) {
    TempDir dir;
    VolumeAviModel model;
    model.SetRotation({360, 10, true});
    model.Initialize();
    model.outputPath = (dir.path / "partial.avi").string();
    FakeVolume volume;
    // The sixth frame fails, so five have been written and advanced when the export ends.
    volume.failAt = 5;
    std::string error;
    // The null progress becomes an empty std::function, which WriteFrames tests before calling.
    EXPECT_FALSE(model.Export(volume, nullptr, error));
    EXPECT_EQ(volume.step, 5);
    EXPECT_TRUE(fs::exists(model.outputPath)) << "the partial file is closed, not left open";

    // The parent folder does not exist, so the writer fails to open the file. That happens before
    // any drawing, so the volume that still fails plays no part.
    model.outputPath = (dir.path / "no-such-folder" / "x.avi").string();
    EXPECT_FALSE(model.Export(volume, nullptr, error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    // An index of -1 means no encoder and is refused before the writer is made.
    model.compressor = -1;
    EXPECT_FALSE(model.Export(volume, nullptr, error));
}

// The marked images' video: the first image gives the size, a stored rate the frames per
// second (within the box's range), the running time is frames / rate.
TEST(SeriesAvi, StartValuesRateAndRunningTime) {
    // `stored` is the rate handed in, while `stored_` is whether the model is expected to accept
    // and use it.
    struct Case {
        int frames, columns, rows;
        double stored;
        int fps, width, height;
        bool stored_;
        double seconds;
    } cases[] = {
        {10, 512, 480, 0, 25, 512, 480, false, 0.4},   // no stored rate: 25
        {30, 0, 0, -1, 25, 256, 256, false, 1.2},      // no first frame: 256 x 256
        {30, 64, 64, 15, 15, 64, 64, true, 2.0},       // a cine rate of 15
        {12, 64, 64, 12.5, 12, 64, 64, true, 1.0},     // whole frames per second
        {60, 64, 64, 60, 30, 64, 64, true, 2.0},       // kept within the box's 1..30
        {5, 64, 64, 0.5, 25, 64, 64, false, 0.2},      // below 1 is no rate
    };
    for (const Case& c : cases) {
        SeriesAviModel model(c.frames, c.columns, c.rows, c.stored);
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(model.framesPerSecond, c.fps);
        EXPECT_EQ(model.width, c.width);
        EXPECT_EQ(model.height, c.height);
        EXPECT_EQ(model.hasStoredRate, c.stored_);
        EXPECT_EQ(model.useStoredRate, c.stored_);
        // Follows the rate after clamping: 60 frames with a stored rate of 60 run at 30 and last 2
        // seconds.
        EXPECT_DOUBLE_EQ(model.RunningTime(), c.seconds);
    }
    SeriesAviModel model(10, 64, 64, 15);
    // Each pair is a typed rate and the one kept, with one above the range, one below and one
    // inside it.
    for (auto [typed, kept] : {std::pair{45, 30}, {0, 1}, {20, 20}}) {
        model.framesPerSecond = typed;
        model.RateChanged();
        EXPECT_EQ(model.framesPerSecond, kept) << typed;
    }
    // The loop left 20 as the rate, so 15 can just have come from the stored value.
    model.UseStoredRate(true);
    EXPECT_EQ(model.framesPerSecond, 15) << "the stored rate comes back with the box";
    model.UseStoredRate(false);
    EXPECT_FALSE(model.useStoredRate);
    SeriesAviModel none(10, 64, 64, 0);
    // With no stored rate the request must change neither the flag nor the default rate of 25.
    none.UseStoredRate(true);
    EXPECT_FALSE(none.useStoredRate) << "nothing stored to use";
    EXPECT_EQ(none.framesPerSecond, 25);

    // Goes through four kinds of change, each one starting from the state after a successful
    // export.
    for (auto change : {+[](SeriesAviModel& m) { m.SizeChanged(); }, +[](SeriesAviModel& m) { m.RateChanged(); },
                        +[](SeriesAviModel& m) { m.QualityChanged(); }, +[](SeriesAviModel& m) { m.CompressorChanged(1); }}) {
        model.ExportSucceeded();
        change(model);
        EXPECT_FALSE(model.viewEnabled);
        EXPECT_TRUE(model.createEnabled);
    }
}

// One frame per marked image at the size rounded down to fours; a frame that cannot be drawn
// ends the export as a failure.
TEST(SeriesAvi, OneFramePerImageReadBackByFfprobe) {
    TempDir dir;
    // 510 x 130 is not divisible by four either way and is written as 508 x 128. The 0 means no
    // stored rate, so the rate of 5 set next applies.
    SeriesAviModel model(7, 510, 130, 0);
    model.framesPerSecond = 5;
    model.RateChanged();
    model.outputPath = (dir.path / "marked.avi").string();
    FakeVolume frames;
    std::string error;
    int last = 0;
    ASSERT_TRUE(model.Export(frames, [&](int done, int) { last = done; }, error)) << error;
    EXPECT_EQ(frames.rendered, 7);
    EXPECT_EQ(last, 7);
    // Without ffprobe just this part is left out, and the checks on the export itself still run.
    if (fs::exists("/usr/bin/ffprobe")) {
        const auto probe = Probe(model.outputPath);
        EXPECT_EQ(probe.count("error"), 0u);
        EXPECT_EQ(probe.at("nb_read_frames"), "7");
        EXPECT_EQ(probe.at("width"), "508");
        EXPECT_EQ(probe.at("height"), "128");
        EXPECT_EQ(probe.at("r_frame_rate"), "5/1");
    }
    FakeVolume failing;
    // Three frames succeed and the one at index 3 fails, which the message, counting from 1, calls
    // frame 4.
    failing.failAt = 3;
    model.outputPath = (dir.path / "failed.avi").string();
    EXPECT_FALSE(model.Export(failing, nullptr, error));
    EXPECT_NE(error.find("frame 4"), std::string::npos) << error;
}
