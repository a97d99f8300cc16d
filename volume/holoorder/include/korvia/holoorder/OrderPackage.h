// The order package: the lookup-table file, the encrypted parameter file and the JPEG snapshot
// of an order, written next to each other in the order folder.
#pragma once

#include "korvia/holoorder/OrderRecord.h"
#include "korvia/volume/SimgramContext.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvia::holoorder {

// How the preview dialog placed the volume on the film.
struct OrderPlacement {
    bool centered = true;
    float patientPosition[3] = {0, 0, 0};  // as the owner gave it (mm)
    float currentCenter[3] = {0, 0, 0};    // where the user put the volume centre (mm)
    double film[3] = {0, 0, 0};            // position on the film (mm)
    int scale = 100;                       // percent
    float row[3] = {1, 0, 0}, column[3] = {0, 1, 0}, normal[3] = {0, 0, 1};  // the front context's orientation
};

// The settings the parameter file carries; a missing key is nullopt.
struct OrderSettings {
    struct Machine {
        std::string version, gamma;
    };
    struct User {
        std::string stereoAngle = "3.178", stereoOffset = "0", maxSlabs = "60";
    };
    std::optional<Machine> machine;
    std::optional<User> user;
    static OrderSettings Read();
};

// Seals the card number, holder and expiry for the order's receiver: the text to write, or
// nullopt when they cannot be sealed.
using CardSealer = std::function<std::optional<std::string>(const std::string&)>;

// The parameter text, CR LF line breaks, no break after the last value. Card details go in only
// through the sealer; nullopt when the order has card details and the sealer refuses them.
std::optional<std::string> ComposeParameterText(const CVoxelOrderRecord& order, const OrderPlacement& placement,
                                                const CkvSimgramContext& front, const OrderSettings& settings,
                                                const std::tm& date, const CardSealer& seal);

// RC2 (40-bit key from the MD5 hash of the pass phrase, zero salt, CBC with a zero IV, PKCS#5
// padding), as the hologram maker's order service reads it.
std::string EncryptOrderText(const std::string& plain, const std::string& passPhrase);
std::optional<std::string> DecryptOrderText(const std::string& cipher, const std::string& passPhrase);
// Encrypts the file in place through a temporary file beside it; false leaves neither the plain
// file nor the temporary one.
bool EncryptFileInPlace(const std::filesystem::path& path, const std::string& passPhrase);
// "A1B-2CDE.vox" -> "A1B-2CDE.tmp".
std::filesystem::path TemporaryName(const std::filesystem::path& parameterPath);

// The pass phrase of the order files ("Order Pass Phrase" under HKLM Settings, 2808125037
// when missing), and the receiver's public key for card details ("Order Receiver Key": base64 of
// a DER public key), empty when none is set up.
std::string OrderPassPhrase();
std::string OrderReceiverKey();
// RSA-OAEP (SHA-256) to the receiver's key, base64 with a "RSA-OAEP-SHA256:" prefix.
std::optional<std::string> SealForReceiver(const std::string& plain, const std::string& publicKeyBase64);

// The summed display table of the front context as 65,536 little-endian 32-bit values (the
// table rebuilt linearly for the file, the context's own table restored afterwards).
bool WriteLookupTableFile(CkvSimgramContext& front, const std::filesystem::path& path);

// A 32-bit (bytes blue, green, red, x) or 8-bit capture, bottom-up rows of `stride` bytes.
bool WriteSnapshotJpeg(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
                       int bitsPerPixel, int stride);

struct OrderPaths {
    std::filesystem::path lut, parameters, snapshot;
};

struct SnapshotCapture {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0, bitsPerPixel = 32;
};

// Writes the snapshot, the table and the encrypted parameter file; false (with its message) when
// the parameter file could not be written or encrypted.
bool GenerateOrder(const CVoxelOrderRecord& order, const OrderPlacement& placement, CkvSimgramContext& front,
                   const SnapshotCapture& capture, const OrderPaths& paths, IHoloMessages& messages);

}  // namespace korvia::holoorder
