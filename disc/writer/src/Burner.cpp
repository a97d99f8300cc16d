// The burn: the image tree of the package folder, the drive's checks, the write and its
// progress, each step reported to the progress window.
#include "Burner.h"

// libburn declares its calls in namespace burn when compiled as C++; libisofs only names its
// struct burn_source, which is the same C structure.
#include <libburn/libburn.h>
#include <libisofs/libisofs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "korvia/disc/DiscLanguage.h"
#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::disc {

namespace fs = std::filesystem;
using namespace burn;

namespace {

// The one progress record, shared by all burner objects of the process. Fields keep their values
// from one send to the next, so a step that changes only the message still carries the title and
// range set earlier. g_deviceLock guards the device list alone, not this record or the callback.
PROGRESSBARINFO g_record;
ProgressFunction g_progress = nullptr;
std::vector<std::string> g_devices;
bool g_devicesSet = false;
std::mutex g_deviceLock;

// Hands the host a pointer to the live record, not a copy; without a callback the burn runs
// silently.
void SendRecord() {
    if (g_progress) g_progress(&g_record);
}

// Sets the command on each send, because Burn puts kProgressShow into the same record and it would
// otherwise go out again with the next step.
void Update() {
    g_record.strCommand = kProgressUpdate;
    SendRecord();
}

// Splits at semicolons and drops empty parts: "/dev/sr0;;/dev/sr1;" gives two entries, and an
// empty text gives none.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) out.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The recorders, searched once per process unless the host named them.
std::vector<std::string> FindDevices() {
    // Held through the whole search, so a second caller waits for the finished list instead of
    // scanning as well. The list is returned by value, so the caller can walk it after the lock is
    // gone.
    std::lock_guard<std::mutex> hold(g_deviceLock);
    if (g_devicesSet) return g_devices;
    g_devices = Split(sitebase::GetRegLocalMachineStr("Disc Recorder Devices", 1));
    // The scan is only the fallback for an empty setting. It needs libburn running, which is why
    // Burn calls this after burn_initialize.
    if (g_devices.empty()) {
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        if (burn_drive_scan(&infos, &count) == 1) {
            for (unsigned int i = 0; i < count; ++i) {
                char address[BURN_DRIVE_ADR_LEN] = {0};
                if (infos[i].write_cdr || infos[i].write_dvdr || infos[i].write_cdrw)
                    if (burn_drive_get_adr(&infos[i], address) > 0) g_devices.push_back(address);
            }
            burn_drive_info_free(infos);
        }
    }
    // Set even when nothing was found: an empty result is kept too, and a recorder plugged in
    // later is not noticed in this process unless SetDevices names it.
    g_devicesSet = true;
    return g_devices;
}

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Profile numbers are those of the MMC standard: 0x08 to 0x0A are CD-ROM, CD-R and CD-RW, and the
// DVD kinds lie from 0x10 to 0x2B. Blu-ray starts at 0x40 and so falls in neither range.
bool IsCdProfile(int p) { return p >= 0x08 && p <= 0x0A; }
bool IsDvdProfile(int p) { return p >= 0x10 && p <= 0x2B; }
// DVD-RAM, DVD-RW restricted overwrite, DVD+RW, BD-RE and image files have no session to close.
bool IsOverwritableProfile(int p) { return p == 0x12 || p == 0x13 || p == 0x1a || p == 0x43 || p == 0xffff; }

}  // namespace

// Looks in the language table first and in the built-in texts second; an id in neither, such as
// 6036, gives an empty string. Both tables are built on the first call and stay for the life of
// the process, so a later change of language has no effect here.
std::string BurnerText(unsigned id) {
    static const std::map<unsigned, std::string> base = {
        {6000, "正在完成同步超高速缓存..."}, {6001, "正在等待完成超高速缓存..."}, {6002, "正在等待同步超高速缓存..."},
        {6003, "正在等待缓冲... 请稍候"},   {6004, "正在写光盘... 请稍候"},     {6005, "正在测试光盘..."},
        {6006, "正在准备录制光盘(测试)"},   {6007, "正在录制光盘..."},          {6008, "正在准备录制光盘"},
        {6009, "正在开始录制光盘单元..."},  {6010, "定位装置..."},              {6011, "不能找到任何支持录制的刻录机!"},
        {6012, "正在创建数据结构..."},      {6013, "正在添加文件到数据结构..."}, {6014, "正在访问光盘刻录装置 "},
        {6015, "请确定刻录机已准备好..."},  {6016, "正在检查缓冲欠载运行保护支持..."},
        {6017, "正在完成缓冲欠载运行保护..."}, {6018, "不支持缓冲欠载运行保护..."}, {6019, "正在确定录制速度..."},
        {6020, "正在设置写速度到 "},        {6021, "正在确定所插入光盘的类型..."}, {6022, "正在确定光盘信息..."},
        {6023, "正在检索轨迹信息..."},      {6024, "正在构建光盘图像..."},      {6025, "正在检查自由空间..."},
        {6026, "正在校准激光头..."},        {6027, "正在录制到光盘(测试) 在 "}, {6028, "正在录制到光盘 在 "},
        {6029, "正在写入..."},              {6030, "正在取盘..."},              {6031, "录制 (测试) 已完成"},
        {6032, "光盘测试已完成!"},          {6033, "录制已完成"},               {6034, "创建光盘已完成!"},
        {6035, "正在弹出光盘E..."},
        {6037, "刻录错误或意外.\nKorvia 已经删除了您机器中的刻录器.\n 您希望试用下一刻录器吗?"},
        {6038, "插入的光盘类型不是 CD.\r\n"}, {6039, "插入的光盘类型不是 DVD.\r\n"},
    };
    static const platform::TextTable table = LoadDiscTexts("DiscWriter");
    if (auto text = table.Find(id)) return *text;
    auto it = base.find(id);
    return it == base.end() ? std::string() : it->second;
}

// Turns the speed setting into the kB/s that libburn expects, 1X being about 176. Case does not
// matter, so "24x" gives 4224. An empty or unlisted text falls back to 706, the 4X value.
int GetWriteSpeed(const std::string& text) {
    static const std::map<std::string, int> table = {
        {"1X", 176},   {"2X", 353},   {"4X", 706},   {"6X", 706},   {"8X", 1400},  {"10X", 1400}, {"12X", 1400},
        {"16X", 2800}, {"20X", 3520}, {"24X", 4224}, {"32X", 5632}, {"40X", 7040}, {"44X", 7744}, {"48X", 8448},
        {"52X", 9152},
    };
    auto it = table.find(Upper(text));
    return it == table.end() ? 706 : it->second;
}

// Returns an empty string when the disc may be used. A profile of 0 is refused even for a test
// write, since that check comes first. With mediaKind 1, profile 0x1B passes while 0x43 gives text
// 6039; kinds other than 0 and 1 are not checked.
std::string DiscKindProblem(int profile, int mediaKind, bool testWrite) {
    if (profile == 0) return "Could not determine inserted disc type.\r\n";
    // An image file (profile 0xffff "stdio file") takes any kind.
    if (testWrite || profile == 0xffff) return {};
    if (mediaKind == 0 && !IsCdProfile(profile)) return BurnerText(6038);
    if (mediaKind == 1 && !IsDvdProfile(profile)) return BurnerText(6039);
    return {};
}

// The order of this list is the preference, whatever order the caller filled the mask in. If
// session-at-once and disc-at-once PQ are both set, session-at-once wins. 0 means that no mode is
// usable.
int ChooseWriteMode(int mask) {
    for (int mode : {kWriteTrackAtOnce, kWriteSessionAtOnce, kWriteDiscAtOnceRawPW, kWriteDiscAtOncePQ})
        if (mask & mode) return mode;
    return 0;
}

// Replaces the search altogether: once this has run, FindDevices neither reads the setting nor
// scans. An empty list is taken at its word, and Burn then reports that there is no recorder.
void CCDRecordBurner::SetDevices(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> hold(g_deviceLock);
    g_devices = std::move(addresses);
    g_devicesSet = true;
}

CCDRecordBurner::CCDRecordBurner() { g_record.strWindowId = kProgressWindowId; }

// Copies the job into the object, except for the callback, which goes into the process-wide
// pointer: the burner initialised last decides where the progress of every burner is sent. Returns
// 1 on a null init and changes nothing then.
int CCDRecordBurner::Initialize(CDBURNERINIT* init) {
    if (!init) return 1;
    packages_ = init->vPackages;
    discName_ = init->strDiscName;
    writeSpeed_ = init->strWriteSpeed;
    removePackage_ = init->bRemovePackage;
    beepAfter_ = init->bBeepAfter;
    ejectAfter_ = init->bEjectAfter;
    testWrite_ = init->bTestWrite;
    structureFlag_ = init->bStructureFlag;
    mediaKind_ = init->nMediaKind;
    initialised_ = true;
    g_progress = init->pfnProgress;
    return 0;
}

// Puts the job's fields back but leaves the callback, the device list and the last message alone.
// Beep, eject, test write and the structure flag come back as true, so a burn without a new
// Initialize would be a test write.
void CCDRecordBurner::Reset() {
    initialised_ = false;
    packages_.clear();
    discName_.clear();
    writeSpeed_.clear();
    removePackage_ = false;
    beepAfter_ = ejectAfter_ = testWrite_ = structureFlag_ = true;
    mediaKind_ = 0;
}

// The caller owns the returned object. The last error message is not carried over; callback and
// device list need no copying because they are shared anyway.
CCDBurner* CCDRecordBurner::Clone() {
    auto* copy = new CCDRecordBurner;
    copy->initialised_ = initialised_;
    copy->packages_ = packages_;
    copy->discName_ = discName_;
    copy->writeSpeed_ = writeSpeed_;
    copy->removePackage_ = removePackage_;
    copy->beepAfter_ = beepAfter_;
    copy->ejectAfter_ = ejectAfter_;
    copy->testWrite_ = testWrite_;
    copy->structureFlag_ = structureFlag_;
    copy->mediaKind_ = mediaKind_;
    return copy;
}

void CCDRecordBurner::GetInfo(CDBURNERINFO* info) {
    if (!info) return;
    info->strFileName = "DiscWriter.so";
    info->strName = "Burn CD";
    info->strId = "{3913F558-778E-4b19-A78B-DFF7173B66AE}";
    info->strLastMessage = lastMessage_;
}

// Does nothing unless the job asked for removal, and looks at the first package only. Errors go
// into ec and are dropped, so a folder that can't be deleted is left behind without a report.
void CCDRecordBurner::RemovePackage() {
    if (!removePackage_ || packages_.empty()) return;
    const std::string& folder = packages_.front().strPackageFolder;
    std::error_code ec;
    // Only the package folder itself: a link in its place is removed, never followed.
    if (!folder.empty() && fs::exists(fs::symlink_status(folder, ec))) fs::remove_all(folder, ec);
}

// Moves the bar on by exactly one. The upper limits in Burn are counts of these calls, so adding
// or removing a Step means changing them too.
void CCDRecordBurner::Step(const std::string& text) {
    g_record.strMessage = text;
    ++g_record.nPosition;
    Update();
}

// The host answers by writing into the record it is given, and 1 in nPosition means yes. A
// separate record is used so that the answer does not overwrite the bar's position in g_record.
bool CCDRecordBurner::AskNextDrive() {
    if (!g_progress) return false;
    PROGRESSBARINFO question;
    question.strWindowId = kProgressWindowId;
    question.strCommand = kProgressAsk;
    question.strMessage = BurnerText(6037);
    question.strTitle = g_record.strTitle;
    g_progress(&question);
    return question.nPosition == 1;
}

// The text is kept even when no callback is set, so GetInfo can still hand it out after a silent
// burn. The bar stays where the failed step left it.
void CCDRecordBurner::ReportError(const std::string& text) {
    lastMessage_ = text;
    if (g_progress) {
        g_record.strMessage = text;
        Update();
    }
}

// Returns 0 once a drive has finished the job, otherwise 1 with the reason in the last message.
// Starts both libraries, tries the drives in turn through BurnOn and shuts the libraries down
// again.
int CCDRecordBurner::Burn() {
    lastMessage_.clear();
    g_record.strWindowId = kProgressWindowId;
    g_record.nLower = 0;
    g_record.nPosition = 0;
    Update();
    // One unit for each Step on the way to the write: two here in Burn and twelve in BurnOn make
    // 14, and a real burn adds the calibration step for 15.
    g_record.nUpper = testWrite_ ? 14 : 15;
    g_record.strMessage = BurnerText(testWrite_ ? 6005 : 6007);
    g_record.strTitle = BurnerText(testWrite_ ? 6006 : 6008);
    g_record.strCommand = kProgressShow;
    SendRecord();

    Step(BurnerText(6009));
    if (iso_init() < 0) {
        ReportError("Could not start up the Media burning library.\r\nException#1");
        return 1;
    }
    if (!burn_initialize()) {
        // libisofs is already running at this point, so it has to be shut down before leaving.
        iso_finish();
        ReportError("Could not start up the Media burning library.\r\nException#2");
        return 1;
    }
    burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>("DiscWriter: "));
    Step(BurnerText(6010));
    std::vector<std::string> devices = FindDevices();
    // Starts as a failure, so an empty device list returns 1 without entering the loop.
    int result = 1;
    if (devices.empty()) {
        ReportError(BurnerText(6011));
    } else {
        // After a failed drive the user may go on with the next one; with no one to ask the answer
        // is No.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            result = BurnOn(devices[i], true);
            // Stops on success, after the last drive or on a No. The order of the tests keeps the
            // question from appearing when no drive is left: with two drives it is asked once at
            // most.
            if (result == 0 || i + 1 == devices.size() || !AskNextDrive()) break;
        }
    }
    // BurnOn has released its drive and image by the time it returns, so nothing is still in use
    // when the libraries close.
    burn_finish();
    iso_finish();
    return result;
}

int CCDRecordBurner::BurnOn(const std::string& address, bool) {
    // Builds the line from the text, the code and what burn_msgs_obtain hands back. The buffer
    // starts zeroed, so with no message the line simply ends after the code.
    auto kitError = [&](const std::string& text, int code) {
        char message[1024] = {0}, severity[80] = {0};
        int number = 0, os = 0;
        burn_msgs_obtain(const_cast<char*>("ALL"), &number, message, &os, severity);
        ReportError(text + "Exception#" + std::to_string(code) + " " + message);
    };

    Step(BurnerText(6012));
    IsoImage* image = nullptr;
    // ISO volume identifiers hold 32 characters (d-characters would be fewer; libisofs maps them).
    std::string label = discName_.substr(0, 32);
    if (iso_image_new(label.c_str(), &image) < 0) {
        kitError("Could not create the tree data structure for collecting the files to be burned.\r\n", 1);
        return 1;
    }
    // Holds references, not copies, so it sees the drive list that is grabbed later and the null
    // set after an eject. Being declared before the options and source guards, it runs after them:
    // source, options, drive, then image.
    struct Cleanup {
        IsoImage*& image;
        burn_drive_info*& drives;
        ~Cleanup() {
            if (drives) {
                burn_drive_release(drives[0].drive, 0);
                burn_drive_info_free(drives);
            }
            if (image) iso_image_unref(image);
        }
    };
    burn_drive_info* drives = nullptr;
    Cleanup cleanup{image, drives};

    Step(BurnerText(6013));
    if (packages_.empty()) {
        ReportError("Could not find any files prepared for recording");
        return 1;
    }
    if (packages_.size() > 1) {
        ReportError("Found too many directories as sources for files for recording");
        return 1;
    }
    // Symbolic links go into the image as links; the files they point to are not pulled in.
    iso_tree_set_follow_symlinks(image, 0);
    iso_image_set_publisher_id(image, "Quenwick Korvia");
    iso_image_set_application_id(image, "Korvia Workstation");
    std::error_code ec;
    // Checked before the tree is read, so that a missing folder is reported with its path. The
    // error_code form keeps a file system error from throwing.
    if (!fs::is_directory(packages_.front().strPackageFolder, ec)) {
        ReportError("Could not add the files to be burned to the internal data structures.\r\nException#0 " +
                    packages_.front().strPackageFolder);
        return 1;
    }
    int added = iso_tree_add_dir_rec(image, iso_image_get_root(image), packages_.front().strPackageFolder.c_str());
    if (added < 0) {
        kitError("Could not add the files to be burned to the internal data structures.\r\n", added);
        return 1;
    }

    std::string product = address;
    Step(BurnerText(6014) + product + "...");
    // Grabs this one address and loads the tray if need be. On failure the list is set to null so
    // that Cleanup does not release a drive that was never held.
    if (burn_drive_scan_and_grab(&drives, const_cast<char*>(address.c_str()), 1) != 1) {
        drives = nullptr;
        kitError("Could not instantiate an instance of the media burner object at " + product + ".\r\n", 0);
        return 1;
    }
    burn_drive* drive = drives[0].drive;
    // From here on messages name the drive by its model if it reports one, otherwise by its
    // address.
    if (drives[0].product[0]) product = drives[0].product;

    Step(BurnerText(6015));
    burn_disc_status status = burn_disc_get_status(drive);
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY || status == BURN_DISC_UNSUITABLE) {
        ReportError("Could not determine if the Media burner at " + product +
                    " is ready.\r\nCheck to make sure that there is a recordable disc in the drive.\r\nException#" +
                    std::to_string(static_cast<int>(status)));
        return 1;
    }

    Step(BurnerText(6016));
    burn_write_opts* options = burn_write_opts_new(drive);
    struct OptionsFree {
        burn_write_opts* o;
        ~OptionsFree() { burn_write_opts_free(o); }
    } freeOptions{options};
    if (burn_write_opts_set_underrun_proof(options, 1) == 1) {
        g_record.strMessage = BurnerText(6017);
    } else {
        g_record.strMessage = BurnerText(6018);
    }
    Update();

    Step(BurnerText(6019));
    int maximum = burn_drive_get_write_speed(drive);
    int speed = GetWriteSpeed(writeSpeed_);
    // Caps the wish at what the drive offers: "48X" asks for 8448, and a drive whose maximum is
    // 4224 gets 4224, shown as 24X. A maximum of 0 or less leaves the wish as it is.
    if (maximum > 0 && speed >= maximum) speed = maximum;
    Step(BurnerText(6020) + std::to_string(speed / 176) + "X...");
    int profile = 0;
    char profileName[80] = {0};
    burn_disc_get_profile(drive, &profile, profileName);
    // An image file is written as fast as the disk takes it: libburn would slow a stdio drive
    // down to the requested disc speed.
    burn_drive_set_speed(drive, 0, profile == 0xffff ? 0 : speed);

    Step(BurnerText(6021));
    if (std::string problem = DiscKindProblem(profile, mediaKind_, testWrite_); !problem.empty()) {
        if (profile == 0) kitError(problem, 0);
        else ReportError(problem);
        return 1;
    }

    Step(BurnerText(6022));
    if (status == BURN_DISC_FULL) {
        ReportError("No more data can be written to the inserted disc.\r\nThe disc may be full or all sessions finalized.");
        return 1;
    }

    Step(BurnerText(6023));
    int lba = 0, nwa = 0;
    // nwa is the block where the new session will begin. If the drive can't tell, the image is
    // built for block 0.
    if (burn_disc_track_lba_nwa(drive, options, 0, &lba, &nwa) <= 0) nwa = 0;

    Step(BurnerText(6024));
    IsoWriteOpts* isoOptions = nullptr;
    if (iso_write_opts_new(&isoOptions, 0) < 0) {
        kitError("Could not build disc image.\r\n", 0);
        return 1;
    }
    iso_write_opts_set_iso_level(isoOptions, 3);
    iso_write_opts_set_rockridge(isoOptions, 1);
    iso_write_opts_set_joliet(isoOptions, 1);
    // Block addresses inside an ISO image count from the start of the disc, not of the session.
    // Without this offset, files in a session that begins later would point to the wrong place.
    iso_write_opts_set_ms_block(isoOptions, static_cast<uint32_t>(nwa));
    ::burn_source* isoSource = nullptr;
    int built = iso_image_create_burn_source(image, isoOptions, &isoSource);
    auto* source = reinterpret_cast<burn::burn_source*>(isoSource);
    // Freed before the result is looked at, so the failure path does not leak the options.
    iso_write_opts_free(isoOptions);
    if (built < 0) {
        ReportError("Could not build disc image.\r\nException#" + std::to_string(built));
        return 1;
    }
    struct SourceFree {
        burn::burn_source* s;
        ~SourceFree() { burn_source_free(s); }
    } freeSource{source};

    Step(BurnerText(6025));
    off_t size = source->get_size(source);
    off_t space = burn_disc_available_space(drive, options);
    // A space of 0 or less is taken as not known and lets the burn go on; only a positive figure
    // smaller than the image stops it.
    if (space > 0 && space < size) {
        ReportError("There isn't enough free disk space to hold all the data you want to record");
        return 1;
    }
    if (!testWrite_) Step(BurnerText(6026));  // the drive calibrates itself on the write

    g_record.strTitle = BurnerText(testWrite_ ? 6027 : 6028) + product + " at " + std::to_string(speed / 176) + "X";
    g_record.strMessage = BurnerText(6029);
    // The bar changes its meaning here, from steps taken to percent written.
    g_record.nLower = 0;
    g_record.nUpper = 100;
    g_record.nPosition = 0;
    Update();

    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    // The track takes its own reference to the source, so freeSource can drop ours independently
    // of the track.
    burn_track_set_source(track, source);
    burn_session_add_track(session, track, BURN_POS_END);
    // These settings come before the mode check below, because burn_precheck_write judges the
    // options as they stand at that moment.
    burn_write_opts_set_simulate(options, testWrite_ ? 1 : 0);
    burn_write_opts_set_perform_opc(options, 0);
    burn_write_opts_set_multi(options, 0);
    // The modes the drive takes for this disc, then the first of them in our order.
    struct Mode {
        int bit;
        burn_write_types type;
        int block;
    };
    static const Mode modes[] = {{kWriteTrackAtOnce, BURN_WRITE_TAO, BURN_BLOCK_MODE1},
                                 {kWriteSessionAtOnce, BURN_WRITE_SAO, BURN_BLOCK_SAO},
                                 {kWriteDiscAtOncePQ, BURN_WRITE_RAW, BURN_BLOCK_RAW16},
                                 {kWriteDiscAtOnceRawPW, BURN_WRITE_RAW, BURN_BLOCK_RAW96R}};
    int mask = 0;
    // Each pass leaves its own write type in the options, whether the drive took it or not. The
    // type chosen in the end is therefore set once more before the write.
    for (const Mode& m : modes) {
        char reasons[BURN_REASONS_LEN] = {0};
        if (burn_write_opts_set_write_type(options, m.type, m.block) == 1 && burn_precheck_write(options, disc, reasons, 1) == 1)
            mask |= m.bit;
    }
    int mode = ChooseWriteMode(mask);
    if (mode == 0) {
        burn_track_free(track);
        burn_session_free(session);
        burn_disc_free(disc);
        kitError("Recording failed.\r\n", 0);
        return 1;
    }
    for (const Mode& m : modes)
        if (m.bit == mode) burn_write_opts_set_write_type(options, m.type, m.block);
    // Only starts the write, which runs in a thread of libburn. The two loops below wait for it,
    // first until it is under way and then until the drive is idle again.
    burn_disc_write(options, disc);
    burn_progress progress{};
    while (burn_drive_get_status(drive, &progress) == BURN_DRIVE_SPAWNING) usleep(20000);
    while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE) {
        if (progress.sectors > 0) {
            // Widened to long long because the product can pass the int limit from about 21.4
            // million sectors on. For example, 90000 of 360000 sectors gives 25.
            g_record.nPosition = static_cast<int>(static_cast<long long>(progress.sector) * 100 / progress.sectors);
            g_record.strMessage = BurnerText(6004);
        } else {
            g_record.nPosition = 100;
            g_record.strMessage = BurnerText(6003);
        }
        Update();
        usleep(50000);
    }
    // Idle only says that the drive has stopped, not that the write succeeded, so the outcome is
    // asked for separately and while the drive is still held.
    bool wrote = burn_drive_wrote_well(drive) == 1;
    burn_track_free(track);
    burn_session_free(session);
    burn_disc_free(disc);
    if (!wrote) {
        kitError("Recording failed.\r\n", 0);
        return 1;
    }
    if (mode == kWriteTrackAtOnce && !testWrite_) {
        g_record.strMessage = BurnerText(6030);
        Update();
        // The write closes the session (no multi-session); a write-once disc that still takes
        // more data was left open.
        if (!IsOverwritableProfile(profile) && burn_disc_get_status(drive) == BURN_DISC_APPENDABLE) {
            kitError("Could not correctly close the session.\r\n", 0);
            return 1;
        }
    }
    g_record.strTitle = BurnerText(testWrite_ ? 6031 : 6033);
    g_record.strMessage = BurnerText(testWrite_ ? 6032 : 6034);
    g_record.nPosition = 100;
    Update();
    if (beepAfter_) std::fputs("\a", stderr);
    if (ejectAfter_) {
        g_record.strMessage = BurnerText(6035);
        g_record.nPosition = 0;
        Update();
        // The kit ejects as it lets the drive go, and tells of a failure only in its messages.
        char message[1024] = {0}, severity[80] = {0};
        int number = 0, os = 0;
        while (burn_msgs_obtain(const_cast<char*>("ALL"), &number, message, &os, severity) > 0) {
        }
        burn_drive_release(drive, 1);
        burn_drive_info_free(drives);
        // The drive is already released and the list freed; the null keeps Cleanup from doing both
        // a second time on return.
        drives = nullptr;
        std::string problem;
        while (burn_msgs_obtain(const_cast<char*>("SORRY"), &number, message, &os, severity) > 0)
            problem = message;
        if (!problem.empty()) {
            ReportError("Problem while ejecting disc.\r\nException#" + std::to_string(number) + " " + problem);
            return 1;
        }
        g_record.nPosition = 100;
        Update();
    }
    return 0;
}

}  // namespace korvia::disc
