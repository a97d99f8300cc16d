/*
 * Keeps the addresses and on/off state of three visualization services in the registry, tests
 * whether a service answers, and backs the settings page for them. A service's kind is its index
 * in kServices, which supplies the registry value names, URL endings and mask bits. Load fills the
 * page state, the handlers change it, and Save writes it back. RebuildAddresses composes addresses
 * from the host and channel fields, so handlers settle the tcp flag and the channel before calling
 * it.
 */
#include "korvia/viewer/prefs/ServicesSettings.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/prefs/ProfileLink.h"

namespace korvia::viewer::prefs {

namespace {

struct ServiceNames {
    const char* value;
    const char* disable;
    const char* web;
    const char* tcp;
    const char* version;
    int bit;
};
// Rows must stay in the order of the service kind numbers, because the kind is used directly as
// the index.
constexpr std::array<ServiceNames, 3> kServices = {{
    {"Hanging Protocol Server", "Disable Hanging Protocol Server", "HangingProtocols.asmx?wsdl", "HangingProtocols",
     "GetHPVisualizationServiceVersion", kHangingProtocolBit},
    {"Key Image Server", "Disable Key Image Server", "KeyImages.asmx?wsdl", "KeyImages",
     "GetKeyImageVisualizationServiceVersion", kKeyImageBit},
    {"Profile Server", "Disable Profile Server", "Profiles.asmx?wsdl", "Profiles", "GetProfileVisualizationServiceVersion",
     kProfileBit},
}};

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Tries to create the key first and falls back to opening it, so an empty result means both
// attempts failed.
std::optional<platform::RegistryKey> SettingsKey() {
    if (auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey)) return key;
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
}

ServerAddress ReadAddress(int kind, unsigned text, const char* detail) {
    std::optional<platform::RegistryKey> key = SettingsKey();
    std::optional<std::string> value = key ? key->GetString(kServices[static_cast<std::size_t>(kind)].value) : std::nullopt;
    if (!value) throw PrefsError(text, detail);
    return {*value, IsTcpAddress(*value)};
}

// Without a settings key the service counts as enabled, but with a key whose flag is missing it
// counts as disabled. A flag of 0 means enabled, any other number disabled.
bool Disabled(int kind) {
    std::optional<platform::RegistryKey> key = SettingsKey();
    if (!key) return false;
    std::optional<std::uint32_t> value = key->GetDword(kServices[static_cast<std::size_t>(kind)].disable);
    return !value || *value != 0;
}

}  // namespace

bool IsTcpAddress(const std::string& address) {
    std::string head = Trim(address).substr(0, 4);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head == "tcp:";
}

bool IsValidChannel(const std::string& channel) {
    // Accepts one to nine digits without a leading zero: "8086" passes, "080" and "0" fail. The
    // empty test must come before channel[0] is read.
    if (channel.empty() || channel.size() > 9 || channel[0] == '0') return false;
    return std::all_of(channel.begin(), channel.end(), [](unsigned char c) { return std::isdigit(c); });
}

ServerAddress GetHPServerFromRegistry() {
    return ReadAddress(kHangingProtocolService, 258, "CVisualizationServicesPage::GetHPServerFromRegistry");
}
ServerAddress GetKeyImageServerFromRegistry() {
    return ReadAddress(kKeyImageService, 284, "CVisualizationServicesPage::GetKeyImageServerFromRegistry");
}
ServerAddress GetProfileServerFromRegistry() {
    return ReadAddress(kProfileService, 286, "CVisualizationServicesPage::GetProfileServerFromRegistry");
}
bool IsHPServerDisabled() { return Disabled(kHangingProtocolService); }
bool IsKeyImageServerDisabled() { return Disabled(kKeyImageService); }
bool IsProfileServerDisabled() { return Disabled(kProfileService); }

namespace {

// Why a call of a service failed, for the page's result text.
std::string Failure(const std::string& url, long status, const std::string& error) {
    if (status == 0) return error.empty() ? "No answer from " + url + "." : error + ".";
    return "The server answered " + url + " with status " + std::to_string(status) +
           (status == 404 ? " (no such service at this address)." : ".");
}

// Returns false in every case, so a test can store its reason and fail in one return statement. A
// null why just drops the reason.
bool Failed(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

}  // namespace

bool TestServer(const std::string& address, int kind, std::string* why) {
    // A kind outside 0 to 2 is tested as the profile service, which also keeps the table index in
    // range.
    if (kind < 0 || kind > 2) kind = kProfileService;
    // Each client, the profile one too, posts Initialize and then its version call below the base.
    std::string base = HttpBaseOf(address);
    if (base.empty()) return Failed(why, "\"" + address + "\" is no service address.");
    // The first operation not answered with 200 ends the test, so the version call is made after a
    // successful Initialize.
    for (const char* operation : {"Initialize", kServices[static_cast<std::size_t>(kind)].version}) {
        HttpAnswer a = PostOperation(base, operation, {}, nullptr);
        if (a.status != 200) return Failed(why, Failure(base + "/" + operation, a.status, a.error));
    }
    return true;
}

bool TestWebAddress(const std::string& address, std::string* why) {
    const std::string url = Trim(address);
    long status = GetStatus(url);
    return status == 200 || Failed(why, Failure(url, status, {}));
}

// ---- the page

VisualizationServicesModel::VisualizationServicesModel(Notice* notice) : notice_(notice) {}

void VisualizationServicesModel::Message(unsigned text, Icon icon) {
    (notice_ ? *notice_ : DefaultNotice()).ShowMessage(PrefsText(text), PrefsText(5092), icon);
}

void VisualizationServicesModel::Load() {
    ServerAddress (*readers[3])() = {GetHPServerFromRegistry, GetKeyImageServerFromRegistry, GetProfileServerFromRegistry};
    for (int kind = 0; kind < 3; ++kind) {
        Service& s = Of(kind);
        try {
            ServerAddress a = readers[kind]();
            s.address = a.address;
            s.tcp = a.tcp;
        } catch (const KorviaException&) {
            // An address that can't be read leaves this service empty and off, and loading goes on
            // with the next.
            s.address.clear();
            s.tcp = false;
        }
        s.use = !Disabled(kind) && !s.address.empty();
        s.editEnabled = s.use;
        loadedUse_[static_cast<std::size_t>(kind)] = s.use;
        edited_[static_cast<std::size_t>(kind)] = false;
    }
    resultText = PrefsText(499);
}

bool VisualizationServicesModel::Save() {
    std::optional<platform::RegistryKey> key = SettingsKey();
    if (!key) {
        (notice_ ? *notice_ : DefaultNotice())
            .ShowException(PrefsError(257, "CVisualizationServicesPage::SaveToRegistry"), "CVisualizationServicesPage::OnOK");
        return false;
    }
    // A service that wasn't edited, is off now and was off at loading keeps its registry values.
    // One that was on at loading is written even if it is now off, so that switching it off gets
    // stored.
    auto untouched = [this](int kind) {
        const auto k = static_cast<std::size_t>(kind);
        return !edited_[k] && !Of(kind).use && !loadedUse_[k];
    };
    for (int kind = 0; kind < 3; ++kind) {
        if (untouched(kind)) continue;
        const char* value = kServices[static_cast<std::size_t>(kind)].value;
        // A true result from SetString is the failure case. All addresses are written before the
        // first disable flag, so a failure here leaves the flags unchanged, though addresses
        // already written stay.
        if (key->SetString(value, Of(kind).address)) {
            (notice_ ? *notice_ : DefaultNotice())
                .ShowException(PrefsError(257, std::string("CVisualizationServicesPage::SaveToRegistry --> unable to write ") +
                                                   value + " value"),
                               "CVisualizationServicesPage::OnOK");
            return false;
        }
    }
    for (int kind = 0; kind < 3; ++kind)
        if (!untouched(kind)) key->SetDword(kServices[static_cast<std::size_t>(kind)].disable, Of(kind).use ? 0 : 1);
    return true;
}

// Collects the bits of the services with the given transport, so a host change rebuilds just the
// addresses that use that host.
int VisualizationServicesModel::MaskOf(bool tcp) const {
    int mask = 0;
    for (int kind = 0; kind < 3; ++kind)
        if (Of(kind).tcp == tcp) mask |= kServices[static_cast<std::size_t>(kind)].bit;
    return mask;
}

void VisualizationServicesModel::RebuildAddresses(int mask) {
    std::string web = Trim(webHost), remoting = Trim(remotingHost);
    for (int kind = 0; kind < 3; ++kind) {
        const ServiceNames& names = kServices[static_cast<std::size_t>(kind)];
        if (!(mask & names.bit)) continue;
        Service& s = Of(kind);
        // On host "srv" a web service gets srv, the common path and its .asmx name; a tcp service
        // gets srv:8086, for channel 8086, the same path and its plain name. A blank host for the
        // service's transport clears the address.
        if (!web.empty() && !s.tcp)
            s.address = "http://" + web + "/VisualizationServices/" + names.web;
        else if (!remoting.empty() && s.tcp)
            s.address = "tcp://" + remoting + ":" + channel + "/VisualizationServices/" + names.tcp;
        else
            s.address.clear();
        // Losing the address switches the service off. A later rebuild that yields an address
        // doesn't switch it on again.
        if (s.address.empty()) s.use = s.editEnabled = false;
    }
}

void VisualizationServicesModel::OnWebHostChanged() { RebuildAddresses(MaskOf(false)); }

void VisualizationServicesModel::OnRemotingHostChanged() { RebuildAddresses(MaskOf(true)); }

void VisualizationServicesModel::OnChannelChanged() {
    if (!IsValidChannel(channel)) {
        channel = "8086";
        Message(586, Icon::Warning);
    }
    RebuildAddresses(MaskOf(true));
}

void VisualizationServicesModel::OnAddressChanged(int kind) {
    edited_[static_cast<std::size_t>(kind)] = true;
    Of(kind).tcp = IsTcpAddress(Of(kind).address);
}

void VisualizationServicesModel::OnUseClicked(int kind) {
    edited_[static_cast<std::size_t>(kind)] = true;
    Service& s = Of(kind);
    if (s.address.empty()) {
        Message(498, Icon::Information);
        s.use = false;
    } else {
        s.use = !s.use;
    }
    s.editEnabled = s.use;
}

void VisualizationServicesModel::OnTcpClicked(int kind) {
    edited_[static_cast<std::size_t>(kind)] = true;
    Service& s = Of(kind);
    s.tcp = !s.tcp;
    if (s.tcp) {
        // A bad channel is replaced with 8086 but the switch to tcp is undone, so it takes a
        // second click. A blank host becomes localhost, because the rebuild below would otherwise
        // clear the address.
        if (!IsValidChannel(channel)) {
            channel = "8086";
            s.tcp = false;
            Message(586, Icon::Warning);
        } else if (Trim(remotingHost).empty()) {
            remotingHost = "localhost";
        }
    }
    // Rebuilds this service alone. Going back to web with a blank web host clears its address and
    // turns it off.
    RebuildAddresses(kServices[static_cast<std::size_t>(kind)].bit);
}

void VisualizationServicesModel::OnTest(int kind) {
    const std::string& address = Of(kind).address;
    resultText = PrefsText(500);
    std::string why;
    // The address text, not the tcp flag, picks the test.
    bool passed = IsTcpAddress(address) ? serverTest(address, kind, &why) : webTest(address, &why);
    resultText = PrefsText(passed ? 502 : 503);
    if (!passed && !why.empty()) resultText += " " + why;
}

}  // namespace korvia::viewer::prefs
