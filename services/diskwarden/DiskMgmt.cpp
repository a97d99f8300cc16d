/*
 * Keeps the volume of an image directory from filling up by deleting whole studies, their index
 * rows first and their files after the commit. ParseArguments has to set the directory and both
 * marks before Run, which then polls: CheckCycle handles the warning and the receive setting, and
 * a usage above the high mark starts DeletionPass. That calls DeleteOldestStudy and measures again
 * until the low mark is reached or a call returns false. m_tried lasts for one pass and keeps a
 * study from being picked twice in it.
 */
#include "DiskMgmt.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "korvia/audit/AuditLog.h"
#include "korvia/platform/VolumeSpace.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/Stations.h"

namespace korvia::services {

namespace fs = std::filesystem;
using sitebase::DB;
using sitebase::DISK;
using sitebase::Log;
using sitebase::PROCESS;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Longer text is cut at 2047 characters, since vsnprintf keeps room for the terminating zero.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A refused argument: shown to the caller and logged.
bool Refuse(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    // The console text keeps its newline, the log line goes without it. The constant false lets a
    // caller refuse and return in one statement.
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    Log(line, DISK);
    return false;
}

bool EndsWithDcm(const fs::path& path) {
    std::string name = path.filename().string();
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dcm") == 0;
}

// A study UID from the index becomes one path component below the image directory. An empty name
// or "." would mean the image directory itself, and ".." or a separator would lead the deletion to
// some other folder.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

std::optional<VolumeFigures> MeasureVolume(const std::string& folder) {
    // As the service console and the study manager count: what the suite can still write.
    auto space = platform::MeasureWriterSpace(folder);
    if (!space) return std::nullopt;
    VolumeFigures volume;
    volume.total = space->total;
    volume.free = space->free;
    return volume;
}

CDiskMgmt::CDiskMgmt(VolumeMeter meter)
    : CKorviaProcess("Global\\KorviaDiskManagementStopEvent", "<Image Directory> [Lowwater Mark] [Highwater Mark]"),
      m_meter(std::move(meter)) {}

CDiskMgmt::~CDiskMgmt() = default;

// The image directory is argv[3], so argc must be at least 4; the two marks after it are optional.
// The members are filled in as the checks go on, so they count only when this returns true.
bool CDiskMgmt::ParseArguments(int argc, char** argv) {
    if (argc < 4) {
        ShowUsage();
        Log("No image directory provided", DISK);
        return false;
    }
    m_strImageDirectory = argv[3];
    std::error_code ec;
    if (!fs::is_directory(m_strImageDirectory, ec)) {
        Refuse(Format("Path does not exist (%s).\n", argv[3]));
        // ec is clear when the path exists but is a plain file, so ENOENT is logged in its place.
        sitebase::LogSystemError(static_cast<std::uint32_t>(ec ? ec.value() : ENOENT), PROCESS);
        sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
        sitebase::LogFunctionError("PathIsDirectory", PROCESS, "s", argv[3]);
        sitebase::LogFooter(PROCESS);
        return false;
    }
    if (argc > 6) {
        ShowUsage();
        return Refuse("Too many arguments.\n");
    }
    // atoi gives 0 for text that does not start with a number, which is why a 0 is reported below
    // as not numeric. The defaults are not 0, so argv[4] and argv[5] are read in those messages
    // only when they were given.
    m_nLowWatermark = argc >= 5 ? std::atoi(argv[4]) : 80;
    m_nHighWatermark = argc >= 6 ? std::atoi(argv[5]) : 90;
    if (m_nLowWatermark == 0) return Refuse(Format("Low watermark must be numeric (%s).\n", argv[4]));
    if (m_nLowWatermark < 1 || m_nLowWatermark > 99)
        return Refuse(Format("Low watermark must be between 1 and 99 (%d).\n", m_nLowWatermark));
    if (m_nHighWatermark == 0) return Refuse(Format("High watermark must be numeric (%s).\n", argv[5]));
    if (m_nHighWatermark < 1 || m_nHighWatermark > 99)
        return Refuse(Format("High watermark must be between 1 and 99 (%d).\n", m_nHighWatermark));
    // The defaults take part in this check too: a low mark of 95 given alone is refused, because
    // the high mark is then 90.
    if (m_nHighWatermark < m_nLowWatermark) return Refuse("High watermark must be greater than low watermark.\n");
    return true;
}

std::optional<int> CDiskMgmt::GetCapacityUsed() {
    auto volume = m_meter(m_strImageDirectory);
    // These checks keep the division from a zero total and the unsigned subtraction from wrapping
    // around.
    if (!volume || volume->total == 0 || volume->free > volume->total) return std::nullopt;
    // The percentage is rounded down: 909 of 1000 units in use gives 90, which is not yet above a
    // high mark of 90, while 910 gives 91.
    return static_cast<int>((volume->total - volume->free) * 100 / volume->total);
}

// Works in MiB, not in whole percent, so the warning can come shortly before the mark. With 100000
// MiB in total, a mark of 90 and a threshold of 5, the limit is 90000 - 5 = 89995, and 89996 MiB
// in use is near. A volume that cannot be measured counts as not near.
bool CDiskMgmt::IsNearHighWatermark() {
    auto volume = m_meter(m_strImageDirectory);
    if (!volume || volume->total == 0 || volume->free > volume->total) return false;
    std::int64_t totalMiB = static_cast<std::int64_t>(volume->total >> 20);
    std::int64_t usedMiB = totalMiB - static_cast<std::int64_t>(volume->free >> 20);
    return usedMiB > m_nHighWatermark * totalMiB / 100 - m_nWarningThreshold;
}

bool CDiskMgmt::ReadWarningSettings() {
    auto key = sitebase::OpenSettingsKey();
    const platform::RegistryKey* open = key ? &*key : nullptr;
    m_bWarningOn = sitebase::GetRegLocalMachineInt(open, "Warn If Reaching High Watermark", 1);
    // The threshold is in MiB and at least 5; the default of 1 and any smaller setting are raised
    // to that.
    m_nWarningThreshold = std::max(5, sitebase::GetRegLocalMachineInt(open, "Watermark Threshold", 1));
    return true;
}

void CDiskMgmt::SetSuspendReceive(int value) {
    auto key = sitebase::OpenSettingsKey();
    // A result that tests true is taken as a failure to write. That, or a key that did not open,
    // leads to one more try on a created key, whose own result is not looked at.
    if (!key || key->SetDword("Suspend Receive Operations", static_cast<std::uint32_t>(value))) {
        if (auto again = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey))
            again->SetDword("Suspend Receive Operations", static_cast<std::uint32_t>(value));
    }
}

bool CDiskMgmt::IsInteractiveUserLoggedOn() {
    // Someone sits at the machine when a display session is there; "SYSTEM" is nobody.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return false;
    // USER has to be set as well: a process with a display but without a user name counts as
    // unattended.
    const char* user = std::getenv("USER");
    std::string name = user ? user : "";
    return !name.empty() && name != "SYSTEM";
}

void CDiskMgmt::InitAuditLog() {
    m_auditLog = std::make_unique<audit::AuditLog>();
    m_auditLog->SetSourceID("DiskWarden.exe");
    try {
        m_auditLog->Connect();
    } catch (const audit::KorviaException& e) {
        // A null m_auditLog stands for no auditing. DeleteOldestStudy tests it before writing, so
        // studies are still deleted when the auditor is out of reach.
        m_auditLog.reset();
        std::string text = "Auditor initialization failed.";
        if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
        if (!e.GetDetail().empty()) text += "\n" + e.GetDetail() + "\n";
        Log(text, DISK);
    }
}

// Tells the studies of this store from others in the index by their folder. An error while looking
// counts as not stored here.
bool CDiskMgmt::StoredHere(const std::string& studyUID) const {
    std::error_code ec;
    return PlainName(studyUID) && fs::is_directory(fs::path(m_strImageDirectory) / studyUID, ec);
}

std::string CDiskMgmt::Station() const { return m_strStation.empty() ? sitebase::StationName() : m_strStation; }

// The study's DICOM files (any case of ".dcm") in its series folders, named by their SOP
// Instance UIDs. False, with the reason logged, when one of them could not be deleted: its rows
// must then stay, so none of the study goes.
bool CDiskMgmt::ListStudyFiles(const std::string& studyUID, std::vector<StudyFile>& files) {
    // A study folder that has gone since the study was picked gives an empty list, not a failure.
    if (!StoredHere(studyUID)) return true;
    fs::path study = fs::path(m_strImageDirectory) / studyUID;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(study, ec)) {
        // Linked folders are passed over, so files that lie outside the study's own folder are not
        // listed.
        if (!folder.is_directory(ec) || folder.is_symlink(ec)) continue;
        // Removing a file needs write and search permission on its folder, not on the file.
        // Testing it here finds the obstacle before any row is touched.
        const bool writable = ::access(folder.path().c_str(), W_OK | X_OK) == 0;
        for (const auto& entry : fs::directory_iterator(folder.path(), ec)) {
            if (!EndsWithDcm(entry.path())) continue;
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || !writable) {
                Log(Format("Unable to delete %s: %s", entry.path().c_str(),
                           writable ? "not a file" : std::strerror(errno ? errno : EACCES)),
                    DISK);
                return false;
            }
            // stem() drops only the last extension, so "1.2.3.dcm" gives the UID "1.2.3".
            files.push_back({entry.path(), entry.path().stem().string()});
        }
    }
    return true;
}

// Deletes the files whose rows went, then the folders that are left empty. A file that will not
// go after all is only logged: its rows are gone, and a rebuild indexes it again.
void CDiskMgmt::DeleteStudyFiles(const std::string& studyUID, const std::vector<StudyFile>& files) {
    std::error_code ec;
    for (const StudyFile& file : files) {
        std::error_code removed;
        // remove returns false without an error when the file no longer exists, so both results
        // are needed to tell "gone meanwhile" from a real failure.
        if (!fs::remove(file.path, removed) || removed)
            Log(Format("Unable to delete %s: %s (it is no longer indexed; IndexRebuild adds it again)",
                       file.path.c_str(), removed ? removed.message().c_str() : "gone meanwhile"),
                DISK);
    }
    fs::path study = fs::path(m_strImageDirectory) / studyUID;
    for (const auto& folder : fs::directory_iterator(study, ec)) {
        std::error_code left;
        if (folder.is_directory(left) && !folder.is_symlink(left)) fs::remove(folder.path(), left);  // stays when not empty
    }
    // This too removes only an empty folder. While a file is left in it the study folder stays,
    // and StoredHere goes on finding the study.
    fs::remove(study, ec);
}

// Returns true only once the rows' deletion is committed. DeletionPass ends at the first false,
// whether it comes from a stop request, a lack of candidates, a file that cannot go or a database
// error.
bool CDiskMgmt::DeleteOldestStudy() {
    if (StopRequested()) return false;
    std::unique_ptr<sitebase::CDatabase> db(sitebase::OpenDatabase());
    if (!db) return false;
    // Closes the connection on each return below. It is declared after db and so destroyed before
    // it, and release() leaves db nothing to delete a second time.
    struct Closer {
        std::unique_ptr<sitebase::CDatabase>& db;
        ~Closer() { sitebase::CloseDatabase(db.release()); }
    } closer{db};

    const bool shared = sitebase::odbc::KindOf(*db) == sitebase::odbc::Kind::PostgreSQL;
    bool holders = false;
    const std::string station = Station();
    sitebase::StationClaim claim;
    try {
        // Holdings are looked for only on PostgreSQL, the index that stations can share. Without
        // the ImageHolder table the rows are treated as this station's alone.
        holders = shared && sitebase::odbc::Statement(*db).TableExists("ImageHolder");
        if (holders) claim = sitebase::ClaimStationTitle(*db, station, m_strImageDirectory);
    } catch (const sitebase::CDBException& e) {
        Log(Format("DiskWarden.exe : ExecuteSQL(\"%s\")\nError: %.1024s", "Station", e.what()), DB);
        return false;
    }
    // Another place already uses this station title, so holdings under it could not be told apart;
    // nothing may be freed on their strength.
    if (!claim.otherPlace.empty()) {
        Log(sitebase::SharedTitleText(station, claim.otherPlace, "Its disk manager frees no images"), DISK);
        return false;
    }
    std::string studyUID, patientID, accessDate, accessTime, accession, patientsName, patientIdOfRow;
    std::int64_t patientUID = 0;
    try {
        sitebase::odbc::Statement oldest(*db);
        // A study without a status is as free to go as a new one; only "3LOCKED" is kept. The
        // oldest is the oldest of this station's store: a shared index lists other stations'
        // studies too, and their files are not ours to free.
        oldest.Execute(
            "SELECT \"StudyInstanceUID\", \"PatientUID\", \"PatientID\", \"AccessDate\", \"AccessTime\", "
            "\"AccessionNumber\" FROM \"Study\" WHERE \"Status\" IS NULL OR \"Status\" <> '3LOCKED' "
            "ORDER BY \"AccessDate\", \"AccessTime\"");
        bool found = false;
        // Walks from the oldest access onwards and stops at the first study that has a folder here
        // and was not tried in this pass.
        while (!found && oldest.Fetch()) {
            studyUID = oldest.Text(1).value_or("");
            // a study whose files stay (other stations' in a shared store) is tried once a pass
            found = StoredHere(studyUID) && !m_tried.count(studyUID);
        }
        if (!found) return false;
        patientUID = oldest.Integer(2).value_or(0);
        patientID = oldest.Text(3).value_or("");
        accessDate = oldest.Text(4).value_or("");
        accessTime = oldest.Text(5).value_or("");
        accession = oldest.Text(6).value_or("");
    } catch (const sitebase::CDBException& e) {
        Log(Format("DiskWarden.exe : ExecuteSQL(\"%s\")\nError: %.1024s", "SELECT Study", e.what()), DB);
        return false;
    }
    // Noted before anything can fail. In a shared store both the row and the folder can outlast a
    // successful call, and without this note the pass would pick the same study again and again.
    m_tried.insert(studyUID);
    Log(Format("Deleting: %s(%d), %s, %s", patientID.c_str(), static_cast<int>(patientUID), accessDate.c_str(),
               accessTime.c_str()),
        DISK);
    std::vector<StudyFile> files;
    // Nothing in the index has changed yet, so a study with a file that cannot be deleted stays
    // whole.
    if (!ListStudyFiles(studyUID, files)) return false;

    const std::vector<sitebase::odbc::Value> byStudy = {studyUID};
    // Each statement takes the study UID as its one parameter. They run only when the study has no
    // Image row left.
    const char* studyRows[] = {
        "DELETE FROM \"Study\" WHERE \"StudyInstanceUID\" = ?",
        "DELETE FROM \"Series\" WHERE \"ReferencedStudyComponent\" = ?",
        "DELETE FROM \"Template\" WHERE \"StudyInstanceUID\" = ?",
        "DELETE FROM \"TemplateAttachment\" WHERE \"StudyInstanceUID\" = ?",
    };
    // The rows go first and the files after, once the rows' deletion is committed: a failure of
    // the database leaves the files with their rows, for the next pass.
    std::vector<StudyFile> doomed;
    bool deleted = true;
    bool locked = false;
    try {
        if (shared) {
            // The study is held as its writers hold it (the receivers, another station's disk
            // manager, a rebuild) until its files are gone: each one's look at who still holds an
            // image sees what the one before it left, and no image loses its last holder unseen.
            sitebase::odbc::Statement(*db).Execute("SELECT pg_advisory_lock(hashtext(?))", byStudy);
            // Set only once the lock is held, so the unlock below matches a lock that was taken.
            // It belongs to the session, not the transaction: neither commit nor rollback ends it.
            locked = true;
        }
        // From here to Commit the rows change together or not at all.
        sitebase::odbc::Begin(*db);
        {
            sitebase::odbc::Statement image(*db);
            for (const StudyFile& file : files) {
                const std::string& sop = file.sop;
                if (!holders) {
                    image.Execute("DELETE FROM \"Image\" WHERE \"StudyInstanceUID\" = ? AND \"SOPInstanceUID\" = ?",
                                  {studyUID, sop});
                    doomed.push_back(file);
                    continue;
                }
                // On a shared index an image another station holds too keeps its row: only this
                // station's holding of it goes (an image indexed before holders were kept has none).
                const std::int64_t others = sitebase::odbc::QueryInteger(
                    *db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"SOPInstanceUID\" = ? AND \"Station\" <> ?",
                    {sop, station});
                // The number of rows deleted tells whether this station held the image.
                const long long mine = image.Execute(
                    "DELETE FROM \"ImageHolder\" WHERE \"SOPInstanceUID\" = ? AND \"Station\" = ?", {sop, station});
                // With others = 1 and mine = 0 the image is left alone. With others = 1 and mine =
                // 1 this station's holding goes and the Image row stays. With others = 0 the Image
                // row and the file both go, even when mine is 0 because the image was indexed
                // without a holder.
                if (others > 0 && mine <= 0) continue;  // another station's file, in a store it shares
                // NOT EXISTS already sees the holding deleted just above. In the opposite order
                // this station's own holding would keep the row.
                image.Execute(
                    "DELETE FROM \"Image\" WHERE \"StudyInstanceUID\" = ? AND \"SOPInstanceUID\" = ? AND NOT EXISTS "
                    "(SELECT 1 FROM \"ImageHolder\" WHERE \"SOPInstanceUID\" = ?)",
                    {studyUID, sop, sop});
                // in a shared store the one file stays while another station holds it
                if (others == 0 || !claim.sharedStore) doomed.push_back(file);
            }
        }
        // images another station holds keep their study and series
        if (sitebase::odbc::QueryInteger(*db, "SELECT COUNT(*) FROM \"Image\" WHERE \"StudyInstanceUID\" = ?", byStudy) == 0) {
            for (const char* sql : studyRows) sitebase::odbc::Statement(*db).Execute(sql, byStudy);
        } else {
            // The study row stays for the images that are left; only series without an image go.
            // If another station holds images of one series out of two, the other series is
            // deleted.
            sitebase::odbc::Statement(*db).Execute(
                "DELETE FROM \"Series\" WHERE \"ReferencedStudyComponent\" = ? AND NOT EXISTS (SELECT 1 FROM "
                "\"Image\" WHERE \"Image\".\"SeriesInstanceUID\" = \"Series\".\"SeriesInstanceUID\")",
                byStudy);
        }
        const std::vector<sitebase::odbc::Value> byPatient = {patientUID};
        sitebase::odbc::Statement patient(*db);
        // The name and ID are read before the patient's row may be deleted, because the audit
        // entry is written after the commit.
        patient.Execute("SELECT \"PatientID\", \"PatientsName\" FROM \"Patient\" WHERE \"PatientUID\" = ?", byPatient);
        if (patient.Fetch()) {
            patientIdOfRow = patient.Text(1).value_or("");
            patientsName = patient.Text(2).value_or("");
        }
        patient.Close();
        // Counted after the study rows went, so a patient whose last study was just deleted comes
        // to 0 here.
        if (sitebase::odbc::QueryInteger(*db, "SELECT COUNT(*) FROM \"Study\" WHERE \"PatientUID\" = ?", byPatient) == 0)
            sitebase::odbc::Statement(*db).Execute("DELETE FROM \"Patient\" WHERE \"PatientUID\" = ?", byPatient);
        sitebase::odbc::Commit(*db);
    } catch (const sitebase::CDBException& e) {
        // The rollback can throw as well, for instance on a lost connection. Swallowing that keeps
        // the first error for the log and lets the code go on to the unlock.
        try {
            sitebase::odbc::Rollback(*db);
        } catch (const sitebase::CDBException&) {
        }
        Log(Format("DiskWarden.exe : ExecuteSQL(\"DELETE %s\")\nError: %.1024s", studyUID.c_str(), e.what()), DB);
        deleted = false;
    }
    // Runs after the commit but still under the lock, so another station that takes the same lock
    // does not look at the study while its files are half gone. After a failure doomed is ignored
    // and the files stay with their rows.
    if (deleted) DeleteStudyFiles(studyUID, doomed);
    if (locked) {
        try {
            sitebase::odbc::Statement(*db).Execute("SELECT pg_advisory_unlock(hashtext(?))", byStudy);
        } catch (const sitebase::CDBException&) {
            // the lock ends with the connection
        }
    }
    // A failure to write the audit entry is only logged: the study is gone by then, and the result
    // stays true.
    if (deleted && m_auditLog) {
        try {
            m_auditLog->WriteLogEntry(audit::kAuditEventStudyDeleted, studyUID, accession, patientIdOfRow,
                                      patientsName);
        } catch (const audit::KorviaException& e) {
            std::string text = "Auditor initialization failed.";
            if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
            if (!e.GetDetail().empty()) text += "\n" + e.GetDetail() + "\n";
            Log(text, DISK);
        }
    }
    return deleted;
}

void CDiskMgmt::DeletionPass() {
    // A study that could not be freed in an earlier pass gets another try in this one.
    m_tried.clear();
    auto used = GetCapacityUsed();
    if (!used) {
        Log("Deletion stopped: the volume of " + m_strImageDirectory + " cannot be measured", DISK);
        return;
    }
    Log(Format("Deletion started (Capacity = %d)", *used), DISK);
    // Run starts a pass above the high mark, but the pass goes on down to the low one: with marks
    // of 80 and 90 it starts at 91 and ends at 80. The gap keeps each new image from starting a
    // pass of its own. A measurement that fails on the way ends the loop too.
    while (used && *used > m_nLowWatermark) {
        if (!DeleteOldestStudy()) break;
        used = GetCapacityUsed();
    }
    // -1 stands for a volume that could not be measured.
    Log(Format("Deletion stopped (Capacity = %d)", used.value_or(-1)), DISK);
}

// A station that shares its title with another on a shared index is told as it starts, not at
// its first pass only.
void CDiskMgmt::CheckStationTitle() {
    std::unique_ptr<sitebase::CDatabase> db(sitebase::OpenDatabase());
    if (!db) return;
    try {
        if (sitebase::odbc::KindOf(*db) == sitebase::odbc::Kind::PostgreSQL &&
            sitebase::odbc::Statement(*db).TableExists("ImageHolder")) {
            // The claim serves only the log message here. DeleteOldestStudy makes its own claim on
            // each call and is what holds the deletion back.
            auto claim = sitebase::ClaimStationTitle(*db, Station(), m_strImageDirectory);
            if (!claim.otherPlace.empty())
                Log(sitebase::SharedTitleText(Station(), claim.otherPlace, "Its disk manager frees no images"), DISK);
        }
    } catch (const sitebase::CDBException& e) {
        Log(Format("DiskWarden.exe : ExecuteSQL(\"%s\")\nError: %.1024s", "Station", e.what()), DB);
    }
    // Reached after a caught database error as well, so the connection is closed on both ways.
    sitebase::CloseDatabase(db.release());
}

// CheckCycle clears the flag once usage is no longer near the mark or the warning is switched off,
// so the next episode is logged again.
void CDiskMgmt::NoteUnattended() {
    if (m_unattendedNoted) return;
    m_unattendedNoted = true;
    Log(Format("High water mark warning (Capacity = %d): no display to ask on; DICOM receive operations stay "
               "permitted",
               GetCapacityUsed().value_or(-1)),
        DISK);
}

// While the volume is near the mark and a user is there, the cycle returns early and leaves window
// and choice in force. All other cases run on to the end, which hides the window, permits
// receiving and closes the episode.
void CDiskMgmt::CheckCycle(bool& shown) {
    // Read again in each cycle, so a changed setting takes effect without a restart.
    ReadWarningSettings();
    const bool visible = m_warning && m_warning->IsVisible();
    if (m_bWarningOn) {
        // As long as the window is open there is no answer yet and the setting stays as it is.
        // Once it is closed the choice is written in each cycle.
        if (!visible) SetSuspendReceive(m_warning ? m_warning->Choice() : 0);
        if (IsNearHighWatermark()) {
            if (IsInteractiveUserLoggedOn()) {
                if (!shown && !(m_warning && m_warning->Show())) NoteUnattended();
                // Set even when Show failed. Within one episode the window is therefore not opened
                // again, neither after an answer nor after a failure.
                shown = true;
                return;
            }
            // Nobody is there to answer, so this goes on to the end of the cycle, where receiving
            // is permitted.
            NoteUnattended();
        } else {
            m_unattendedNoted = false;
        }
    } else {
        m_unattendedNoted = false;
    }
    if (m_warning) m_warning->Hide();
    SetSuspendReceive(0);
    shown = false;
}

int CDiskMgmt::Run(int, char**) {
    auto used = GetCapacityUsed();
    Log(Format("Disk management started (Capacity = %d, Lowwater = %d, Highwater = %d)", used.value_or(-1),
               m_nLowWatermark, m_nHighWatermark),
        DISK);
    InitAuditLog();
    CheckStationTitle();
    // Lifts a suspension that an earlier run may have left in the settings.
    SetSuspendReceive(0);
    // This first pass comes before the warning is made, so the warning is judged by the volume as
    // the deletion left it.
    if (used && *used > m_nHighWatermark) DeletionPass();
    // A factory, when there is one, replaces a warning given through SetWarning.
    if (m_warningFactory) m_warning = m_warningFactory(m_nHighWatermark, m_nLowWatermark, m_strImageDirectory);
    ReadWarningSettings();
    bool shown = false;
    if (m_bWarningOn && IsNearHighWatermark()) {
        if (m_warning && m_warning->Show()) {
            shown = true;
        } else {
            // shown stays false here, so the first CheckCycle may try once more, while the flag
            // keeps the message from being logged twice.
            NoteUnattended();
        }
    }
    for (;;) {
        const bool visible = m_bWarningOn && m_warning && m_warning->IsVisible();
        bool stop = false;
        if (visible) {
            // The window's input is handled as it comes; the choice is looked at once the window
            // is answered, or every second.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
            while (m_warning->IsVisible() && std::chrono::steady_clock::now() < until) {
                if (!m_warning->Pump()) return 1;
                // The short wait paces the loop: input is handled about every 10 ms and a stop
                // request is noticed just as soon.
                if ((stop = StopRequested(std::chrono::milliseconds(10)))) break;
            }
        } else {
            // The wait between two checks is the stop request's own timeout, a minute unless
            // SetCheckInterval changed it.
            stop = StopRequested(m_checkInterval);
        }
        if (stop) break;
        CheckCycle(shown);
        // Measured after the warning was handled. An open or unanswered window does not hold back
        // a deletion.
        used = GetCapacityUsed();
        if (used && *used > m_nHighWatermark) DeletionPass();
    }
    // Once the loop has ended nothing here would lift a suspension any more, so receiving is
    // permitted on the way out.
    SetSuspendReceive(0);
    Log("--- KorviaDiskManagement stopping from system event", PROCESS);
    Log("--- KorviaDiskManagement stopping from system event", DISK);
    if (m_warning) m_warning->Hide();
    m_warning.reset();
    return 1;
}

}  // namespace korvia::services
