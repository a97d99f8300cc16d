// The visualization services: the addresses of the hanging-protocol, key-image and profile
// servers with their on/off switches in the machine settings, the readers the viewer uses, and
// the model of the options page that edits them and tests a connection.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "korvia/viewer/prefs/Notice.h"

namespace korvia::viewer::prefs {

enum ServiceKind { kHangingProtocolService = 0, kKeyImageService = 1, kProfileService = 2 };
enum ServiceMask { kProfileBit = 1, kHangingProtocolBit = 2, kKeyImageBit = 4 };

// A tcp address: trimmed, it starts with "tcp:" in any case.
bool IsTcpAddress(const std::string& address);
// One decimal whole number above 0, written without sign, leading zeros or spaces.
bool IsValidChannel(const std::string& channel);

// Readers of the settings. The address readers throw KorviaException when the value is missing
// or not text.
struct ServerAddress {
    std::string address;
    bool tcp = false;
};
ServerAddress GetHPServerFromRegistry();
ServerAddress GetKeyImageServerFromRegistry();
ServerAddress GetProfileServerFromRegistry();
bool IsHPServerDisabled();
bool IsKeyImageServerDisabled();
bool IsProfileServerDisabled();

// The connection test of one service: its client answers Initialize and the version call.
// A failed test puts into `why`, when given, what failed and where.
bool TestServer(const std::string& address, int kind, std::string* why = nullptr);
// The test of a web address: a GET answered with status 200.
bool TestWebAddress(const std::string& address, std::string* why = nullptr);

class VisualizationServicesModel {
public:
    struct Service {
        std::string address;
        bool use = true;
        bool tcp = false;
        bool editEnabled = true;
    };
    explicit VisualizationServicesModel(Notice* notice = nullptr);

    // Reads the three addresses and switches (a reader's error leaves that address empty).
    void Load();
    // Writes the addresses and switches; false when the addresses could not be written. A row
    // the user left alone (its address, Use and TCP never edited) that was off when loaded and is
    // off still keeps what is stored for it: the address a host field filled in for it was never
    // asked for.
    bool Save();

    Service& Of(int kind) { return services_[static_cast<std::size_t>(kind)]; }
    const Service& Of(int kind) const { return services_[static_cast<std::size_t>(kind)]; }
    std::string webHost, remotingHost, channel = "8086";
    std::string resultText;

    void RebuildAddresses(int mask);
    void OnWebHostChanged();
    void OnRemotingHostChanged();
    void OnChannelChanged();
    void OnAddressChanged(int kind);
    void OnUseClicked(int kind);
    void OnTcpClicked(int kind);
    void OnTest(int kind);

    // The tests the page runs; replaced in tests.
    std::function<bool(const std::string&, std::string*)> webTest = TestWebAddress;
    std::function<bool(const std::string&, int, std::string*)> serverTest = TestServer;

private:
    int MaskOf(bool tcp) const;
    void Message(unsigned text, Icon icon);
    std::array<Service, 3> services_;
    std::array<bool, 3> loadedUse_{true, true, true};
    std::array<bool, 3> edited_{false, false, false};
    Notice* notice_;
};

}  // namespace korvia::viewer::prefs
