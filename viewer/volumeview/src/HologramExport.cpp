/*
 * Builds a hologram order from a slabbed volume and its source series, packs it into one cabinet
 * and, for an online order, uploads that cabinet. PrepareFolder has to succeed before Run, because
 * the paths of the order's files start from folder_. Run writes the slabs as DICOM files, adds
 * source images, then finishes the cabinet itself or hands over to Upload; Report turns the exit
 * code into the closing text. Progress, notices and transfer_ are shared with the worker under
 * lock_, while Cancel raises a flag that the worker polls between steps.
 */
#include "korvia/viewer/volumeview/HologramExport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "korvia/holoorder/Cabinet.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/studyservices/StorageDICOMFile.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/DSXDICOMFile.h"
#include "korvia/viewer/app/UIDGenerator.h"

namespace korvia::viewer::volumeview {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImplicitLittleEndian = "1.2.840.10008.1.2";
// Stands in for the patient's name in the slabs of an offline order and in the sample file of an
// online one.
constexpr const char* kHiddenName = "TOP SECRET";

// A format with a single %s ignores b, since surplus printf arguments are dropped. The result is
// cut at 2047 characters, and an empty format gives an empty text.
std::string Format(const std::string& format, const std::string& a, const std::string& b = {}) {
    char text[2048];
    std::snprintf(text, sizeof text, format.c_str(), a.c_str(), b.c_str());
    return text;
}
std::string FormatInt(const std::string& format, int value) {
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), value);
    return text;
}
std::string F(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// DICOM pads a UID of odd length with a NUL and other text with blanks, so a syntax read from a
// file would not compare equal without this.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// The slabs are written uncompressed: only a plain syntax names them rightly.
std::string SlabSyntax(const std::string& current) {
    const std::string s = Trimmed(current);
    // A compressed source such as JPEG Lossless, 1.2.840.10008.1.2.4.70, matches none of the three
    // and falls through to implicit little endian, as does an empty string.
    for (const char* plain : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"})
        if (s == plain) return s;
    return kImplicitLittleEndian;
}

// Uses the error_code overload, so a failed copy is returned and not thrown; error then holds the
// system's code for the message, and 0 on success.
bool CopyOver(const fs::path& from, const fs::path& to, int& error) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    error = ec.value();
    return !ec;
}

// Meant for cleanup: a file that is already gone is no error, and a failed removal does not
// interrupt the caller.
void Remove(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

HologramExport::HologramExport(HologramExportSetup setup) : setup_(std::move(setup)) {}

HologramExport::~HologramExport() { DropTransfer(); }

// The index counts from 0 and is padded to three digits: order A12 gives A12_007.dcm for slab 7
// and A12_1000.dcm for slab 1000. WriteSlab and the packing loop in Run both call this, so the
// name written is the name packed.
std::string HologramExport::SlabFileName(const std::string& orderId, int slab) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", slab);
    return orderId + "_" + number + ".dcm";
}

// Spreads the slabs evenly so that the first lies at 0 and the last at sliceSpacing * depth. With
// 21 slabs, a spacing of 0.5 and a depth of 200, slab 10 lies at 50 and slab 20 at 100.
float HologramExport::SlabPosition(int slab, int count, float sliceSpacing, int depth) {
    // a single slab has no spacing to divide: it lies at the start
    if (count <= 1) return 0.0f;
    return static_cast<float>(slab) * sliceSpacing * static_cast<float>(depth) / static_cast<float>(count - 1);
}

// An id without an entry gives an empty string, which Run tests for when it chooses its own word
// for a hidden name.
std::string HologramExport::Text(unsigned id) const {
    auto it = setup_.texts.find(id);
    return it == setup_.texts.end() ? std::string() : it->second;
}

void HologramExport::Notice(const std::string& text, int icon) {
    std::lock_guard hold(lock_);
    notices_.push_back({text, icon});
}
void HologramExport::SetMessage(const std::string& text) {
    std::lock_guard hold(lock_);
    progress_.message = text;
}
void HologramExport::SetRange(double range) {
    std::lock_guard hold(lock_);
    progress_.range = range;
}
void HologramExport::SetValue(double value) {
    std::lock_guard hold(lock_);
    progress_.value = value;
}
HologramProgress HologramExport::Progress() const {
    std::lock_guard hold(lock_);
    return progress_;
}
// The exchange empties the queue under the same lock, so a notice is handed out once and one added
// meanwhile waits for the next call.
std::vector<HologramNotice> HologramExport::TakeNotices() {
    std::lock_guard hold(lock_);
    return std::exchange(notices_, {});
}

// Asking consumes the request: a true answer clears the flag, so the caller has to act on it at
// once, because a second call would answer false.
bool HologramExport::Cancelled() {
    if (!cancel_.load()) return false;
    cancel_ = 0;
    return true;
}

// May be called while Run is working. It does not wait for the worker: the flag is seen at the
// next poll, while slabbing and an open transfer are stopped directly.
void HologramExport::Cancel() {
    cancel_ = 1;
    if (setup_.stopSlabbing) setup_.stopSlabbing();
    // the transfer is closed under the lock the worker takes to drop it: never both at once
    std::lock_guard hold(lock_);
    if (transfer_ && transfer_->IsOpen()) transfer_->Close();
}

void HologramExport::DropTransfer() {
    // Declared outside the locked block so that the transfer object is destroyed after the lock is
    // released. With no transfer there is nothing to do, so repeated calls do no harm.
    std::unique_ptr<CFileTransfer> gone;
    {
        std::lock_guard hold(lock_);
        if (transfer_) transfer_->Close();
        gone = std::move(transfer_);
    }
}

bool HologramExport::PrepareFolder() {
    const std::string& local = setup_.order.localFolder;
    std::error_code ec;
    if (local.empty()) {
        // the install folder followed directly by the service's name
        folder_ = fs::path(setup_.installDir + "Zivoded");
        fs::create_directories(folder_, ec);
        return true;
    }
    folder_ = fs::path(local);
    const std::string name = folder_.filename().string();
    // The explicit length of 8 keeps the leading NUL in the set; without it the string would end
    // there and be empty, and no name would be refused. Just the last part of the path is tested,
    // so the colon of a drive letter further up does not count.
    const bool invalid = name.find_first_of(std::string("\0<>:\"|?*", 8)) != std::string::npos;
    if (!invalid) fs::create_directories(folder_, ec);
    if (invalid || (ec && ec != std::errc::file_exists && !fs::is_directory(folder_))) {
        Notice(Format(Text(59466), local), 0);
        return false;
    }
    return true;
}

// Writes one slab as a DICOM file of its own, with patient, study and timing data taken from the
// first source image. The slab index must lie in 0 to volume.count - 1 and setup_.first must be
// set, which Run checks beforehand.
bool HologramExport::WriteSlab(int slab, const SlabVolume& volume, const std::string& studyUID,
                               const std::string& seriesUID) {
    const CImage& first = *setup_.first;
    const bool online = setup_.order.online, hide = setup_.order.removeName;
    const fs::path path = folder_ / SlabFileName(setup_.order.orderId, slab);
    studyservices::CStorageDICOMFile file(setup_.library, path.filename().string());
    const std::string number = std::to_string(slab + 1);
    const char* none = nullptr;
    // Without the patient's name nothing else that names the patient goes either.
    const char* name = hide ? (online ? none : kHiddenName) : first.patientsName.c_str();
    file.SetPatientModule(name, hide ? "" : first.patientID.c_str(), hide ? "" : first.patientsBirthDate.c_str(),
                          hide ? "" : first.patientsSex.c_str(), nullptr, none, none, none, none, none);
    // An online slab stays in the source study, while an offline one goes into the new study whose
    // UID Run made. The series UID is new in both cases.
    file.SetGeneralStudyModule(online ? first.studyInstanceUID.c_str() : studyUID.c_str(), first.studyDate.c_str(),
                               first.studyTime.c_str(), first.referringPhysiciansName.c_str(), first.studyID.c_str(),
                               hide ? "" : first.accessionNumber.c_str(), first.studyDescription.c_str(), none, nullptr);
    file.SetGeneralSeriesModule(first.modality.c_str(), seriesUID.c_str(), "1", none, none, none, none, none, none,
                                none, nullptr, none, none, nullptr, nullptr);
    // every slab a child of the new series: a child of the source series could repeat a source image's UID
    std::string sop;
    // Child numbers start at 1, so slab 0 becomes child 1. They are 16 bits wide, which keeps them
    // distinct up to slab 65534.
    app::CUIDGenerator::MakeChildUID(sop, seriesUID, static_cast<std::uint16_t>(slab + 1));
    file.SetSOPCommonModule(first.sopClassUID.c_str(), sop.c_str(), none, none, none, none);
    file.SetGeneralImageModule(number.c_str(), none, first.contentDate.c_str(), first.contentTime.c_str(), none,
                               number.c_str(), first.acquisitionDate.c_str(), first.acquisitionTime.c_str(), nullptr,
                               none, nullptr, none, none);
    file.SetSCEquipmentModule(none, first.modality.c_str(), none, none, none, none, none, none);
    // Rescale intercept and slope go with the pixels, so that the stored values still convert to
    // the source's units. The window centre and width below are rounded to whole numbers.
    file.SetTag(0x00281052, F("%.6f", first.rescaleIntercept), true);
    file.SetTag(0x00281053, F("%.6f", first.rescaleSlope), true);
    file.SetTag(0x00281050, F("%.0f", first.headerWindowCentre), true);
    file.SetTag(0x00281051, F("%.0f", first.headerWindowWidth), true);
    // The row spacing serves for both directions, so the slabs are described as having square
    // pixels.
    const std::string spacing = F("%1.6f", first.rowSpacing);
    file.SetTag(0x00280030, spacing + "\\" + spacing, true);
    // The slabs get a coordinate system of their own: fixed axes along x and y, and a position
    // that moves along z alone. The slice location repeats that z, so both ways of sorting the
    // slabs agree.
    const float z = SlabPosition(slab, volume.count, volume.sliceSpacing, volume.depth);
    file.SetTag(0x00200037, "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000", true);
    file.SetTag(0x00200032, "0.000000\\0.000000\\" + F("%.6f", z), true);
    file.SetTag(0x00201041, F("%.6f", z), true);
    file.SetGroup2Element(SlabSyntax(setup_.transferSyntax).c_str());
    // The slabs are 16-bit grey values whatever the source was: its pixel description is kept
    // only where it describes such data.
    const bool sourceFits = first.bitsAllocated == 16 && first.samplesPerPixel <= 1 && first.photometric.rfind("MONOCHROME", 0) == 0;
    // A 16-bit grey source with 12 bits stored keeps 12 and its own high bit; an 8-bit or colour
    // source gives 16 stored bits, high bit 15 and unsigned values.
    const std::uint16_t samples = 1, rows = static_cast<std::uint16_t>(volume.height),
                        columns = static_cast<std::uint16_t>(volume.width), allocated = 16,
                        stored = static_cast<std::uint16_t>(sourceFits && first.bitsStored > 0 ? first.bitsStored : 16),
                        high = static_cast<std::uint16_t>(sourceFits && first.bitsStored > 0 ? first.highBit : 15),
                        representation = static_cast<std::uint16_t>(sourceFits ? first.pixelRepresentation : 0);
    const std::uint16_t planar = 0;
    // The slabs lie one after another in volume.data. At 512 by 512, slab 3 starts at value
    // 786432; the cast comes first so that the product is formed in size_t.
    const std::size_t plane = static_cast<std::size_t>(volume.width) * volume.height;
    file.SetImagePixelModule(&samples, sourceFits ? first.photometric.c_str() : "MONOCHROME2", &rows, &columns, &allocated,
                             &stored, &high, &representation, volume.data + plane * slab, sourceFits ? nullptr : &planar,
                             nullptr, nullptr, false);
    std::string written = path.string();
    return file.Save(written);
}

// Hides the name and blanks the patient's ID, birth date and sex and the accession number, then
// stores the result. Both paths may be the same: offline orders change their copy in place, online
// ones read the stored image and write the copy.
bool HologramExport::Anonymise(const fs::path& from, const fs::path& to, const std::string& name) {
    app::DSXDICOMFile file(setup_.library ? setup_.library->GetApplicationID() : 0);
    if (file.Open(from.string(), true) != 0) return false;
    if (file.SetTagValue(0x0010, 0x0010, name) != 0) return false;
    // the rest of what names the patient goes with the name
    for (std::uint16_t element : {0x0020, 0x0030, 0x0040}) file.SetTagValue(0x0010, element, "");
    file.SetTagValue(0x0008, 0x0050, "");
    return file.StoreToDisk(to.string()) == 0;
}

// Deletes the files that pack noted as temporary. On the way to a finished cabinet it has to run
// after FinishCAB, which still reads them; emptying the list makes a second call do nothing.
void HologramExport::DropPacked() {
    for (const fs::path& p : packed_) Remove(p);
    packed_.clear();
}

// The common way out while the cabinet is unfinished. It returns 1, Run's failure code, so that
// callers can clean up and leave in one statement.
int HologramExport::FailBeforeUpload() {
    DropPacked();
    Remove(paths_.parameters);
    Remove(paths_.lut);
    Remove(paths_.snapshot);
    if (cabinet_) cabinet_->CleanCAB();
    return 1;
}

// Returns 0 for a finished order and 1 for failure or cancellation. The reasons go into the
// notices, or for a transfer that failed into the fields Report reads.
int HologramExport::Run() {
    const HologramOrderChoice& order = setup_.order;
    {
        std::lock_guard hold(lock_);
        progress_.title = Text(order.online ? 59470 : 59472);
        progress_.message = Text(order.online ? 59471 : 59473);
        progress_.range = 100, progress_.value = 0;
    }
    const SlabVolume volume = setup_.slabbedVolume ? setup_.slabbedVolume() : SlabVolume{};
    if (!volume.data || volume.count <= 0 || !setup_.first) return 1;

    // The extensions are appended to the text and not set through the path, so an order id with a
    // dot stays whole: 12.5 gives 12.5.LUT.
    const std::string base = (folder_ / order.orderId).string();
    paths_ = {base + ".LUT", base + ".vox", base + ".jpg", base + ".cab"};
    cabinet_ = std::make_unique<holoorder::OrderCabinet>(paths_.cabinet.string());
    if (!setup_.generateOrder || !setup_.generateOrder(paths_.lut.string(), paths_.parameters.string(), paths_.snapshot.string()))
        return FailBeforeUpload();
    // The cabinet reads its files when it is written: what it holds is deleted after that.
    auto pack = [&](const fs::path& file, bool thenDelete) {
        const bool added = cabinet_->AddFileToCAB(file.string());
        if (thenDelete) packed_.push_back(file);
        return added;
    };
    auto fail = [&] { return FailBeforeUpload(); };
    // These three are not noted for DropPacked because they do not share one fate: the LUT and
    // parameters are deleted once the cabinet is written, while the snapshot stays after a
    // successful order.
    pack(paths_.lut, false), pack(paths_.parameters, false), pack(paths_.snapshot, false);

    const std::string studyUID = setup_.newUID ? setup_.newUID() : std::string();
    std::string seriesUID;
    app::CUIDGenerator::MakeChildUID(seriesUID, setup_.newUID ? setup_.newUID() : std::string(), 1);
    SetRange(volume.count);
    if (order.online)
        SetMessage(order.removeName ? "Compressing data and removing patient information..." : "Compressing data...");
    for (int i = 0; i < volume.count; ++i) {
        if (Cancelled()) return fail();
        // The cast makes the division a floating one: slab 3 of 8 shows 37, where whole numbers
        // would give 0 until the end.
        if (!order.online) SetMessage(FormatInt(Text(59474), static_cast<int>(static_cast<double>(i) / volume.count * 100)));
        SetValue(i);
        if (!WriteSlab(i, volume, studyUID, seriesUID)) {
            Notice(Text(59465), 0x10);
            return fail();
        }
        pack(folder_ / SlabFileName(order.orderId, i), true);
    }

    // the source series in the image store
    const CImage& first = *setup_.first;
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path source = fs::path(setup_.storageDir) / first.studyInstanceUID / first.seriesInstanceUID;
    // With the error_code forms a missing or unreadable folder ends the loop and is not thrown out
    // of the worker.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dcm") files.push_back(it->path());
    // Directory iteration has no defined order; sorting makes the choice of the sample file, which
    // is the first one, repeatable.
    std::sort(files.begin(), files.end());
    // Kept as a double so that k / count below is not a whole-number division, and at least 1 so
    // that it never divides by zero. File 5 of 20 shows 25.
    const double count = std::max(1, setup_.seriesImageCount);
    const fs::path sample = folder_ / (order.orderId + "_TAG.dcm");
    const std::string confidential = Text(59513).empty() ? "CONFIDENTIAL" : Text(59513);

    if (!order.online) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (Cancelled()) return fail();
            int error = 0;
            if (!order.includeSeries) {
                if (!CopyOver(files[k], sample, error)) {
                    Notice(FormatInt(Text(59477), error), 0);
                    return fail();
                }
                if (order.removeName && !Anonymise(sample, sample, confidential)) {
                    Notice(Text(59475), 0);
                    // The copy is not packed yet, so DropPacked would not find it. Without this
                    // line a copy that may still name the patient would stay in the folder.
                    Remove(sample);
                    return fail();
                }
                pack(sample, true);
                break;
            }
            SetMessage(FormatInt(Text(order.removeName ? 59514 : 59515), static_cast<int>(k / count * 100)));
            SetRange(count), SetValue(static_cast<double>(k));
            const fs::path copy = folder_ / files[k].filename();
            if (!CopyOver(files[k], copy, error)) {
                Notice(FormatInt(Text(59522), error), 0x10);
                return fail();
            }
            if (order.removeName && !Anonymise(copy, copy, confidential)) {
                Notice(Text(59523), 0);
                Remove(copy);
                return fail();
            }
            pack(copy, true);
        }
        const std::string made = cabinet_->FinishCAB();
        DropPacked();
        Remove(paths_.parameters);
        Remove(paths_.lut);
        if (made.empty()) {
            // the order could not be packed: nothing usable is left behind
            Remove(paths_.snapshot);
            Notice(Text(59465), 0x10);
            return 1;
        }
        return 0;
    }

    SetRange(count), SetValue(0);
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (Cancelled()) return fail();
        if (!order.includeSeries) {
            // the sample file: the name hidden when asked, as in the slabs
            int error = 0;
            // With the name hidden the stored image is read and the result written straight to the
            // sample path, so no copy with the real name is made on the way.
            if (order.removeName ? !Anonymise(files[k], sample, kHiddenName) : !CopyOver(files[k], sample, error)) {
                Notice(Text(59523), 0);
                return fail();
            }
            pack(sample, true);
            break;
        }
        const int percent = static_cast<int>(k / count * 100);
        SetMessage(FormatInt(Text(order.removeName ? 59514 : 59515), percent));
        SetRange(100), SetValue(percent);
        if (order.removeName) {
            const fs::path copy = folder_ / files[k].filename();
            if (!Anonymise(files[k], copy, confidential)) {
                Notice(Text(59523), 0);
                return fail();
            }
            pack(copy, false);  // the anonymised copies stay beside the order
        } else {
            // This is the image in the store itself, not a copy. It must not be noted for
            // deletion, or DropPacked would remove the original.
            pack(files[k], false);
        }
    }
    return Upload();
}

// Connects, finishes the cabinet, sends it and waits for the end. Up to FinishCAB a failure undoes
// the whole order through failBefore; after that the files that went into the cabinet are already
// cleared, and each exit drops the transfer itself.
int HologramExport::Upload() {
    const HologramOrderChoice& order = setup_.order;
    SetMessage("Negotiating upload...");
    auto failBefore = [&] {
        DropTransfer();
        return FailBeforeUpload();
    };
    if (setup_.ftpServer.empty()) {
        Notice(Text(59516), 0x10);
        return failBefore();
    }
    {
        // Cancel reads transfer_ from another thread, so the object is made and set up under the
        // lock.
        std::lock_guard hold(lock_);
        transfer_ = std::make_unique<CFileTransfer>();
        TransferConnection c;
        c.server = setup_.ftpServer;
        c.user = order.userId, c.password = order.accountNumber;
        c.localFolder = folder_.string();
        c.requireTls = setup_.requireTls;
        transfer_->SetConnection(c);
    }
    SetRange(4), SetValue(0);
    if (Cancelled()) return failBefore();
    if (!transfer_->Connect(true)) {
        std::string error;
        transfer_->GetError(error);
        Notice("Could not contact Zivoded. Please check your Internet connection.\n\n" + error, 0x10);
        return failBefore();
    }
    SetValue(1);
    // the cabinet reads what it holds as it is written: the order files go after that
    const std::string name = cabinet_->FinishCAB();
    // Done whether or not the cabinet was made, since the sources of its contents are of no
    // further use in either case.
    Remove(paths_.parameters);
    Remove(paths_.lut);
    DropPacked();
    if (name.empty()) {
        Notice(Format(Text(59517), order.orderId) + "\n" + Text(59465), 0x10);
        DropTransfer();
        return 1;
    }
    // Cleared so that Report cannot show the failure of an earlier attempt.
    uploadFailed_ = 0;
    if (!transfer_->Upload(name, false)) {
        std::string error;
        transfer_->GetError(error);
        Notice(Format(Text(59517), order.orderId) + error, 0x10);
        DropTransfer();
        return 1;
    }
    SetMessage(Text(59518));
    std::error_code ec;
    SetRange(static_cast<double>(fs::file_size(folder_ / name, ec)));
    for (;;) {
        const TransferStatus status = transfer_->GetStatus();
        SetValue(status.done);
        // While the transfer is starting, preparing or sending, the loop goes on. Any other state
        // ends it, and one that is neither failed nor cancelled counts as done.
        if (status.state != FT_STARTED && status.state != FT_PREPARING && status.state != FT_SENDING) {
            if (status.state == FT_FAILED) {
                uploadFailed_ = 1;
                // The error text has to be fetched before DropTransfer destroys the object that
                // holds it. A cancelled transfer sets no flag, so Report stays silent about it.
                transfer_->GetError(uploadError_);
                Remove(paths_.snapshot);
                DropTransfer();
                return 1;
            }
            if (status.state == FT_CANCELLED) {
                Remove(paths_.snapshot);
                DropTransfer();
                return 1;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Cancelled()) {
            // the cabinet stays, finished, for a later try
            DropTransfer();
            Remove(paths_.snapshot);
            return 1;
        }
    }
    Remove(folder_ / name);
    DropTransfer();
    return 0;
}

// An exit code of 1 gives a text just for a failed transfer; an empty string means there is
// nothing to add to the notices. The flag is cleared, so the failure is told once. Any other code
// is reported as success.
std::string HologramExport::Report(int exitCode) {
    const HologramOrderChoice& order = setup_.order;
    if (exitCode == 1) {
        if (!uploadFailed_) return {};
        uploadFailed_ = 0;
        return Format(Text(5178), uploadError_);
    }
    if (order.online) return Format(Text(59467), order.orderId);
    return Format(Text(59468), order.orderId, folder_.string()) + "\n\n" + Format(Text(59469), order.orderId);
}

}  // namespace korvia::viewer::volumeview
