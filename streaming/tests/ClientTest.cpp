// The streaming client against the pixway-server program on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PixwaySupport.h"
#include "korvia/pixway/PXClient.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Tools.h"

namespace {

using namespace pixway_test;

constexpr char kToken[] = "client-test-token";
constexpr uint32_t kWidth = 96, kHeight = 64;

std::vector<uint8_t> picturePixels() {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint16_t v = static_cast<uint16_t>((x * 37 + y * 11 + (x * y) % 53) & 0x0FFF);
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    return out;
}

// A 12-bit picture in a 16-bit PGM, started as `pixway-server 0 picture.pgm` in its own folder.
class PixwayClientTest : public PixwayToolkit {
protected:
    void SetUp() override {
        PixwayToolkit::SetUp();
        pixels = picturePixels();
        std::string pgm = (root.path() / "picture.pgm").string();
        {
            std::ofstream out(pgm, std::ios::binary);
            out << "P5\n" << kWidth << " " << kHeight << "\n4095\n";
            for (std::size_t i = 0; i < pixels.size(); i += 2) out.put(static_cast<char>(pixels[i + 1])).put(static_cast<char>(pixels[i]));
        }
        std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pixway-server").string();
        korvia::test::ScopedEnv token("PIXWAY_TOKEN", kToken);
        server = std::make_unique<korvia::test::Peer>(
            std::vector<std::string>{"/bin/sh", "-c", "cd '" + root.path().string() + "' && exec '" + program + "' 0 picture.pgm"},
            korvia::test::Peer::Output::Capture);
        ASSERT_TRUE(server->started());
        // The server announces its port on its first line.
        std::string line;
        char c = 0;
        while (::read(server->output(), &c, 1) == 1 && c != '\n') line += c;
        auto at = line.rfind("port ");
        ASSERT_NE(at, std::string::npos) << line;
        port = static_cast<unsigned>(std::stoul(line.substr(at + 5)));
    }
    void TearDown() override {
        EXPECT_EQ(server->stop(), 0);
        PixwayToolkit::TearDown();
    }
    void initialize(PXClientImage& image, const char* sop, std::vector<uint8_t>& buffer) {
        buffer.assign(pixels.size(), 0);
        image.Initialize("1.2.3", "1.2.3.1", sop, buffer.data(), buffer.size(), kWidth, kHeight, 16, 12, 1, 0,
                         "MONOCHROME2");
    }
    // Runs the exchanges until the server marks the data final; the percentages seen on the way.
    std::vector<int> stream(PXClient& client, PXClientImage& image, unsigned long bytes) {
        std::vector<int> percents;
        for (int round = 0; round < 200 && !image.IsResolutionComplete() && !image.IsComplete(); ++round) {
            if (!client.Request(&image, bytes) || !client.Wait(10)) break;
            PXClientImage* answered = client.ReadMessage();
            EXPECT_EQ(answered, &image);
            if (!answered) break;
            EXPECT_EQ(image.ProcessReceivedData(), PX_NORMAL_COMPLETION);
            EXPECT_EQ(image.Decompress(), PX_NORMAL_COMPLETION);
            EXPECT_TRUE(image.IsUpdated());
            percents.push_back(image.GetPercentCompleted());
        }
        return percents;
    }

    std::unique_ptr<korvia::test::Peer> server;
    std::vector<uint8_t> pixels;
    unsigned port = 0;
};

TEST_F(PixwayClientTest, ProgressiveImageConvergesToTheLosslessOriginal) {
    PXClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1));
    PXClientImage image;
    std::vector<uint8_t> buffer;
    initialize(image, "1.2.3.1.1", buffer);
    EXPECT_EQ(image.GetImageSize(), pixels.size());

    std::vector<int> percents = stream(client, image, 1200);
    ASSERT_GT(percents.size(), 2u);
    for (std::size_t i = 0; i + 1 < percents.size(); ++i) {
        EXPECT_GE(percents[i], 1);
        EXPECT_LE(percents[i], 99);
    }
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(image.IsComplete());
    EXPECT_FALSE(image.ReceiverCreated());  // finished: the codec objects are gone
    EXPECT_GT(image.GetCompressionRatio(), 1.0f);
    ASSERT_EQ(image.GetPixelDataLength(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.GetPixelData()));
    ASSERT_TRUE(image.ClonePixeldata());
    EXPECT_EQ(buffer, pixels);
    EXPECT_FALSE(client.Request(&image, 1000));  // already complete
}

// The demo client: a 12-bit picture is written with the range of 12 bits, not of 16 (which shows
// it almost black), and a token the server does not take is told as such.
TEST_F(PixwayClientTest, TheDemoClientWritesThePicturesRangeAndNamesAWrongToken) {
    const std::string client =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pixway-client").string();
    const std::string out = (root.path() / "out.pgm").string();
    const std::string where = " '" + client + "' 127.0.0.1 " + std::to_string(port) + " '" + out + "' 1000000";
    std::string said;
    ASSERT_EQ(korvia::test::RunTool(std::string("PIXWAY_TOKEN=") + kToken + where, &said), 0) << said;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    unsigned width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxValue, 4095u);
    EXPECT_EQ(korvia::test::RunTool("PIXWAY_TOKEN=wrong" + where, &said), 1);
    EXPECT_NE(said.find("does not take the token (PIXWAY_TOKEN)"), std::string::npos) << said;
}

TEST_F(PixwayClientTest, RequestAndReplyErrorsLeaveTheConnectionUsable) {
    PXClient client;
    PXClientImage image;
    std::vector<uint8_t> buffer;
    initialize(image, "1.2.3.1.1", buffer);
    EXPECT_FALSE(client.Request(&image, 1000));  // not connected

    // A closed port, a wrong token, then the right one: each Connect tries again.
    int closed = korvia::test::FreePort();
    EXPECT_FALSE(client.Connect("127.0.0.1", static_cast<unsigned>(closed), nullptr, kToken, sizeof kToken - 1));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Connect("127.0.0.1", port, nullptr, "guess", 5));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1));

    EXPECT_FALSE(client.Request(&image, 0));
    EXPECT_FALSE(image.ReceiverCreated());  // nothing was sent
    EXPECT_TRUE(client.IsConnected());

    // The reply for an image no longer outstanding is not handed to anyone.
    ASSERT_TRUE(client.Request(&image, 1000));
    client.Terminate(&image);
    ASSERT_TRUE(client.Wait(10));
    EXPECT_EQ(client.ReadMessage(), nullptr);
    EXPECT_EQ(client.GetStatusInfo(), PX_INTERNAL_ERROR);
    EXPECT_TRUE(client.IsConnected());

    // The same client goes on with the image.
    std::vector<int> percents = stream(client, image, 1 << 20);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(image.IsComplete());
}

TEST_F(PixwayClientTest, RegionsAndResolutions) {
    PXClientImage image;
    std::vector<uint8_t> buffer;
    initialize(image, "1.2.3.1.2", buffer);
    image.SetRegion(0, 0, kWidth, kHeight);
    EXPECT_FALSE(image.IsRegionSet());  // the whole image is no region
    image.SetRegion(-1, 0, 4, 4);
    image.SetRegion(90, 0, 10, 4);
    EXPECT_FALSE(image.IsRegionSet());  // refused, old region kept
    image.SetRegion(0, 0, 32, 32);
    ASSERT_TRUE(image.IsRegionSet());
    EXPECT_EQ(image.GetRegion().y, kHeight - 32);  // counted from the bottom edge
    EXPECT_EQ(image.GetRegionSize(), 32u * 32u * 2u / 2u);

    PXClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1));
    stream(client, image, 1 << 20);
    EXPECT_TRUE(image.IsResolutionComplete());
    EXPECT_FALSE(image.IsComplete());  // only the region is there
    uint32_t regionBytes = image.GetBytesReceived();
    EXPECT_EQ(regionBytes, 0u);  // the region counter holds them until the region changes
    const uint8_t* decoded = image.GetPixelData();
    ASSERT_NE(decoded, nullptr);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            std::size_t at = (y * kWidth + x) * 2;
            ASSERT_EQ(decoded[at], pixels[at]) << x << "," << y;
            ASSERT_EQ(decoded[at + 1], pixels[at + 1]) << x << "," << y;
        }

    // A second image at a quarter of the size: each image keeps its own decoded picture.
    PXClientImage small;
    std::vector<uint8_t> smallBuffer;
    initialize(small, "1.2.3.1.3", smallBuffer);
    small.SetOutputResolution(2);
    EXPECT_EQ(small.GetRegionSize(), pixels.size() / 2 / 16);
    stream(client, small, 1 << 20);
    EXPECT_TRUE(small.IsResolutionComplete());
    EXPECT_FALSE(small.IsComplete());
    EXPECT_EQ(small.GetBitmapHeader().width, static_cast<int32_t>(kWidth / 4));
    EXPECT_EQ(small.GetBitmapHeader().height, static_cast<int32_t>(kHeight / 4));
    EXPECT_EQ(small.GetPixelDataLength(), pixels.size() / 16);
    EXPECT_EQ(image.GetPixelData(), decoded);
    EXPECT_EQ(std::memcmp(decoded, pixels.data(), 64), 0);

    // Back to the whole image: the data already held is not sent again.
    image.ResetRegion();
    stream(client, image, 1 << 20);
    EXPECT_TRUE(image.IsComplete());
    ASSERT_EQ(image.GetPixelDataLength(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.GetPixelData()));
}

}  // namespace
