/*
 * Backs the login preference pages: it loads and saves the Admin values, edits the table of login
 * sources and empties the Temp folder. Load turns stored numbers into what a page shows (seconds
 * into minutes text, a mask into boxes) and Save turns them back, so both directions must change
 * together. The login sources model keeps a listed copy of the table beside the edit fields; its
 * writing methods reread the table first and end in Fill, which lists it again and restores a
 * selection. Messages and questions go through the ui object, and hooks tell the running program
 * to pick up saved values.
 */
#include "korvia/viewer/login/LoginOptions.h"

#include <filesystem>

#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/login/StoredDatabaseLogin.h"

namespace korvia::viewer::login {

namespace fs = std::filesystem;
using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

// Gives nullopt when the key cannot be opened, so callers choose their own default and can tell a
// missing value from a stored 0.
std::optional<std::uint32_t> ReadAdminDword(const char* name) {
    auto key = RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::Read);
    return key ? key->GetDword(name) : std::nullopt;
}

// Any nonzero value counts as on. A stored 0 is a real "off" and beats whenAbsent: with whenAbsent
// true, 0 gives false and only a missing value gives true.
bool ReadAdminSwitch(const char* name, bool whenAbsent) {
    auto value = ReadAdminDword(name);
    return value ? *value != 0 : whenAbsent;
}

bool WriteAdminDword(const char* name, std::uint32_t value) {
    auto key = RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::ReadWrite);
    // The result of SetDword is true on failure, hence the negation. A key that cannot be opened
    // for writing also gives false.
    return key && !key->SetDword(name, value);
}

// Tries the access itself and writes nothing.
bool AdminKeyWritable() { return RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::ReadWrite).has_value(); }

// Box i becomes bit i, so the order of the boxes is part of the stored format. Boxes 1 and 3
// ticked give 2 + 8 = 10.
std::uint32_t LimitedReviewMask(const LimitedReviewBoxes& boxes) {
    std::uint32_t mask = 0;
    for (std::size_t bit = 0; bit < boxes.size(); ++bit)
        if (boxes[bit]) mask |= 1u << bit;
    return mask;
}

// The inverse of LimitedReviewMask. Bits beyond the last box are dropped here, so they do not come
// back when the boxes are saved.
LimitedReviewBoxes LimitedReviewFromMask(std::uint32_t mask) {
    LimitedReviewBoxes boxes{};
    for (std::size_t bit = 0; bit < boxes.size(); ++bit) boxes[bit] = (mask >> bit) & 1u;
    return boxes;
}

// Whatever comes in, the result starts with a number from 1 to 60, which the std::stoi in Save
// relies on. "0" and "abc" give "1", "75" gives "60", and "15" comes back as it was typed.
std::string ClampTimeoutText(const std::string& text) {
    long minutes = 0;
    try {
        std::size_t used = 0;
        minutes = std::stol(text, &used, 10);
    } catch (const std::exception&) {
        minutes = 0;  // not a number
    }
    if (minutes < 1) return "1";
    if (minutes > 60) return "60";
    return text;
}

// Whole minutes, rounded down: 150 seconds give "2". Under a minute gives "0", which Load then
// clamps to "1".
std::string MinutesText(std::uint32_t seconds) { return std::to_string(seconds / 60); }

// ---- the login sources

namespace {

// Compares content only, without the key, so it also serves for rows that are still in the edit
// fields and have no key yet.
bool SameRow(const LoginSourceRow& a, const LoginSourceRow& b) {
    return a.description == b.description && a.domainOrWebService == b.domainOrWebService && a.type == b.type;
}

}  // namespace

// Relists the table and picks the selection in this order: the row equal to the edit fields, the
// position selected before, the last row. This is why Add and Update end up on the row they just
// wrote. A table that cannot be read is shown as an empty list.
void LoginSourcesModel::Fill() {
    const int remembered = selected_;
    // Taken before Select overwrites the edit fields. The type is compared by its first 31
    // characters.
    const LoginSourceRow current{description, domain, type.substr(0, 31)};
    items_ = table_.Rows().value_or(std::vector<LoginSourceEntry>{});
    int match = -1;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameRow(items_[i].row, current)) match = static_cast<int>(i);
    if (match < 0 && !items_.empty())
        match = remembered >= 0 && remembered < static_cast<int>(items_.size()) ? remembered
                                                                                 : static_cast<int>(items_.size()) - 1;
    // With no rows match is still -1, and Select then clears the selection and the fields.
    Select(match);
}

// Copies the row into the edit fields, discarding unsaved edits. A position outside the list means
// nothing selected; the type then keeps its value while the other fields are cleared.
void LoginSourcesModel::Select(int item) {
    if (item < 0 || item >= static_cast<int>(items_.size())) {
        selected_ = -1;
        description.clear();
        domain.clear();
        testResult.clear();
        return;
    }
    selected_ = item;
    const LoginSourceRow& row = items_[static_cast<std::size_t>(item)].row;
    description = row.description;
    domain = row.domainOrWebService;
    // A row with any other type leaves the previous choice standing, so the type field does not
    // take on a value that Complete would refuse.
    if (row.type == "DOMAIN" || row.type == "CARAVEL") type = row.type;
    // The result belonged to the entry shown before.
    testResult.clear();
}

// Turns the chosen path into a service address: " svc\t" becomes "svc?wsdl". Only blanks at the
// ends go, those inside stay.
void LoginSourcesModel::Browsed(const std::string& path) {
    const char* blanks = " \t";
    std::size_t first = path.find_first_not_of(blanks);
    // An all-blank path has no first character, and substr throws for a start beyond the end, so
    // that case is handled apart.
    std::string trimmed = first == std::string::npos ? "" : path.substr(first, path.find_last_not_of(blanks) - first + 1);
    domain = trimmed + "?wsdl";
}

// Add and Update call this before touching the table, so an incomplete entry is neither written
// nor cleared from the fields.
bool LoginSourcesModel::Complete() {
    if (description.empty() || domain.empty() || (type != "DOMAIN" && type != "CARAVEL")) {
        ui_.Message("All fields must be completed.");
        return false;
    }
    return true;
}

void LoginSourcesModel::Add() {
    if (!Complete()) return;
    const LoginSourceRow row{description, domain, type};
    // Without a readable table, duplicates cannot be ruled out, so nothing is added.
    if (auto rows = table_.Rows()) {
        bool present = false;
        for (const LoginSourceEntry& entry : *rows) present = present || SameRow(entry.row, row);
        // A row that is already there is not added twice; Fill then simply selects the existing
        // one.
        if (!present) table_.Add(row);
    }
    Fill();
}

// Finds the selected row in a fresh read by the content it was listed with, then replaces it under
// the key from that read. If it was changed or removed meanwhile, nothing matches and nothing is
// written.
void LoginSourcesModel::Update() {
    if (!Complete()) return;
    if (selected_ >= 0) {
        const LoginSourceRow old = items_[static_cast<std::size_t>(selected_)].row;
        if (auto rows = table_.Rows()) {
            for (const LoginSourceEntry& entry : *rows) {
                if (!SameRow(entry.row, old)) continue;
                table_.Replace(entry.key, LoginSourceRow{description, domain, type});
                break;
            }
        }
    }
    Fill();
}

void LoginSourcesModel::Delete() {
    if (!ui_.AskYesNo("Are you sure you wish to delete the selected entry?")) return;
    if (selected_ >= 0) {
        const LoginSourceEntry listed = items_[static_cast<std::size_t>(selected_)];
        if (auto rows = table_.Rows()) {
            // The listed row itself, by its key while it is still there as listed.
            for (const LoginSourceEntry& entry : *rows) {
                // Key and content must both match, so a row that was edited since it was listed is
                // left alone and Fill shows its present state.
                if (entry.key != listed.key || !SameRow(entry.row, listed.row)) continue;
                table_.Remove(entry.key);
                break;
            }
        }
    }
    // The fields still hold the deleted row, so Fill normally falls back to the position. Of three
    // rows, deleting position 1 selects the former position 2, and deleting position 2 selects
    // position 1, now the last.
    Fill();
}

// Tries the edit fields as they stand, saved or not, with credentials asked for on the spot. No
// plug-in, no gatekeeper, a cancelled question or an empty name or password all end as failed.
void LoginSourcesModel::Test() {
    testResult = "Verifying...";
    // Held until the method returns, because the factory and its gatekeeper are used through this
    // session.
    auto session = openPlugin_();
    CLoginObjectFactory* factory = session ? session->Factory() : nullptr;
    bool success = false;
    if (factory && (type == "DOMAIN" || type == "CARAVEL")) {
        CGateKeeper* keeper = type == "DOMAIN" ? factory->CreateDomainGateKeeper(description, domain)
                                               : factory->CreateCaravelGateKeeper(description, domain);
        if (keeper) {
            try {
                auto credentials = ui_.AskCredentials();
                // The null token says that only the yes or no is wanted.
                if (credentials && !credentials->first.empty() && !credentials->second.empty())
                    success = keeper->AuthenticateUser(credentials->first, credentials->second, nullptr);
            } catch (const KorviaException& e) {
                ui_.ShowException(e.GetMessage(), e.GetDetail(), "CLoginManager::Login");
            } catch (const std::exception&) {
                ui_.Message("Login failed.");
            }
            // Both handlers finish inside the block above, so a login that throws still gets here.
            // The gatekeeper goes back to the factory that created it.
            factory->DestroyGateKeeper(keeper);
        }
    }
    testResult = success ? "Verifying...successful." : "Verifying...failed.";
}

// ---- the Admin values

LoginOptionsValues LoginOptionsModel::Load(bool withDatabaseLogin) const {
    LoginOptionsValues values;
    values.disableTimeout = ReadAdminSwitch("Disable Login Timeout", false);
    // Nothing stored (or 0) is the period the frame locks after, not the smallest one.
    const std::uint32_t period = ReadAdminDword("Login Timeout Period").value_or(0);
    // 900 stored seconds give "15". A stored 30 gives "0" minutes and is then raised to "1".
    values.timeoutMinutes = ClampTimeoutText(MinutesText(period ? period : kDefaultLoginTimeoutSeconds));
    // 62 is binary 111110, so with nothing stored box 0 is off and boxes 1 to 5 are on.
    values.limited = LimitedReviewFromMask(ReadAdminDword("Limited Review Mode").value_or(62));
    values.overlayFixed = ReadAdminSwitch("Overlay Fixed", true);
    try {
        audit::AuditSettings settings;
        values.auditOn = audit::AuditSettings::GetAuditLevel();
        values.auditPort = audit::AuditSettings::GetAuditorPort();
    } catch (const audit::KorviaException& e) {
        values.auditOn = true;  // unreadable settings count as auditing on
        ui_.ShowException(e.GetMessage(), e.GetDetail(), context_ + "::SaveAuditSettings");
    }
    if (withDatabaseLogin) {
        values.databaseLoginName = ReadDatabaseLoginName().value_or("");
        // The page learns only whether a password can be read back, not the password. A missing
        // value and one that does not decrypt both give false.
        values.hasDatabaseLogin = ReadDatabasePassword().has_value();
    }
    return values;
}

// Returns the state the box should show. If the write fails that is the state before the click:
// ticking it without write access returns false.
bool LoginOptionsModel::SetBypassAuthentication(bool checked) {
    return WriteAdminDword("Bypass Authentication", checked ? 1 : 0) ? checked : !checked;
}

bool LoginOptionsModel::SetBypassLoginWhenAutomated(bool checked) {
    return WriteAdminDword("Bypass Login When Automated", checked ? 1 : 0) ? checked : !checked;
}

// Takes the values by reference because the clamped timeout goes back to the page: "90" typed
// becomes "60" there too.
void LoginOptionsModel::Save(LoginOptionsValues& values) {
    if (context_ == "CLoginPage") {
        // On a mismatch neither name nor password is stored, but the remaining settings below are
        // still saved.
        if (values.databasePassword == values.databasePasswordAgain) {
            StoreDatabaseLoginName(values.databaseLoginName);
            // Empty fields mean "keep the stored password", as the page is not given it to show.
            if (!values.databasePassword.empty()) StoreDatabasePassword(values.databasePassword);
        } else {
            ui_.Message("password does not match");
        }
    }
    values.timeoutMinutes = ClampTimeoutText(values.timeoutMinutes);
    WriteAdminDword("Disable Login Timeout", values.disableTimeout ? 1 : 0);
    const int minutes = std::stoi(values.timeoutMinutes);
    // Stored in seconds: "15" becomes 900, which Load divides by 60 again.
    if (minutes > 0) WriteAdminDword("Login Timeout Period", static_cast<std::uint32_t>(minutes) * 60);
    try {
        audit::AuditSettings::SaveAuditSettings(values.auditOn, values.auditPort);
        // Runs only when the save did not throw, so auditing is not restarted on settings that
        // were not written.
        if (hooks_.reinitAudit) hooks_.reinitAudit();
    } catch (const audit::KorviaException& e) {
        ui_.ShowException(e.GetMessage(), e.GetDetail(), context_ + "::SaveAuditSettings");
    }
    WriteAdminDword("Limited Review Mode", LimitedReviewMask(values.limited));
    WriteAdminDword("Overlay Fixed", values.overlayFixed ? 1 : 0);
    // Comes after the timeout values are written, so that a reload can find the new ones.
    if (hooks_.reloadLoginTimeout) hooks_.reloadLoginTimeout();
}

// ---- temporary files

namespace {

// Works from the inside out: a subfolder is emptied first and then removed if nothing is left in
// it.
void CleanFolder(const fs::path& folder) {
    std::error_code ec;
    // The increment resets ec, so a file that cannot be removed does not end the loop; a folder
    // that cannot be opened or read on does.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        // symlink_status looks at the link itself, so a link to a folder is not a directory here
        // and is not descended into.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) continue;
        const std::string name = path.filename().string();
        if (fs::is_directory(status)) {
            CleanFolder(path);
            fs::remove(path, ec);  // stays when not empty
        } else if (name.size() >= 3 && name.compare(name.size() - 3, 3, "tmp") == 0) {
            fs::remove(path, ec);  // a link goes itself, never what it points at
        }
    }
}

}  // namespace

void CleanTemporaryFiles(const std::string& storageDir) {
    // An empty path would make "Temp" relative to the current directory and clean a folder that
    // has nothing to do with the storage.
    if (storageDir.empty()) return;
    const fs::path temp = fs::path(storageDir) / "Temp";
    std::error_code ec;
    // A Temp that is itself a link is refused, as is a missing one. The folder stays; only its
    // contents are cleaned.
    if (!fs::is_directory(fs::symlink_status(temp, ec))) return;
    CleanFolder(temp);
}

}  // namespace korvia::viewer::login
