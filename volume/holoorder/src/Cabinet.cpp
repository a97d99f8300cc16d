/*
 * Packs a list of existing files into one MSZIP cabinet through libgcab, whose functions are
 * looked up at run time. AddFile only checks and collects paths; Flush does the packing in one
 * pass and renames the result into place once it is complete. A maker serves for one cabinet,
 * since a refused file or a flush closes it for good. OrderCabinet creates its maker with the
 * first file added and drops it when finishing, so the calls run AddFileToCAB for each file, then
 * FinishCAB.
 */
#include "korvia/holoorder/Cabinet.h"

#include <libgcab.h>

#include <fstream>

#include "korvia/platform/LateLibrary.h"
#include "korvia/sitebase/Log.h"

namespace korvia::holoorder {

namespace fs = std::filesystem;

namespace {

// libgcab is opened at the first cabinet written: linked, every start of the viewer loaded it.
struct GcabCalls {
    decltype(&gcab_cabinet_new) cabinetNew;
    decltype(&gcab_folder_new) folderNew;
    decltype(&gcab_file_new_with_file) fileNew;
    decltype(&gcab_folder_add_file) folderAddFile;
    decltype(&gcab_cabinet_add_folder) cabinetAddFolder;
    decltype(&gcab_cabinet_write_simple) cabinetWrite;
};

// nullptr when libgcab cannot be loaded (logged once).
const GcabCalls* Gcab() {
    // The static is initialised once per process, so a failed load is remembered as nullptr and
    // not tried again.
    static const GcabCalls* const calls = []() -> const GcabCalls* {
        static GcabCalls c{};
        platform::LateLibrary library("libgcab-1.0.so.0");
        // One missing symbol makes the whole table unusable, so callers test only the table and
        // not each pointer.
        const bool ok = library.Find("gcab_cabinet_new", c.cabinetNew) &&
                        library.Find("gcab_folder_new", c.folderNew) &&
                        library.Find("gcab_file_new_with_file", c.fileNew) &&
                        library.Find("gcab_folder_add_file", c.folderAddFile) &&
                        library.Find("gcab_cabinet_add_folder", c.cabinetAddFolder) &&
                        library.Find("gcab_cabinet_write_simple", c.cabinetWrite);
        if (!ok) sitebase::Log("Cabinets cannot be written: " + library.Error(), sitebase::PROCESS);
        return ok ? &c : nullptr;
    }();
    return calls;
}

}  // namespace

CVoxelCABMaker::CVoxelCABMaker(fs::path cabinet) : cabinet_(std::move(cabinet)) {}

CVoxelCABMaker::~CVoxelCABMaker() = default;

bool CVoxelCABMaker::AddFile(const fs::path& file) {
    if (!open_) return false;
    std::ifstream probe(file, std::ios::binary);
    std::error_code ec;
    // Opening proves the file can be read; the second test turns away directories, which can also
    // open as a stream on Linux.
    if (!probe || !fs::is_regular_file(file, ec)) {
        // One refused file voids the whole cabinet: the list is dropped, and later AddFile and
        // Flush calls return false.
        open_ = false;
        files_.clear();
        return false;
    }
    files_.push_back(file);
    return true;
}

bool CVoxelCABMaker::Flush() {
    if (!open_) return false;
    open_ = false;
    const GcabCalls* gcab = Gcab();
    if (!gcab) return false;
    GError* error = nullptr;
    GCabCabinet* cabinet = gcab->cabinetNew();
    GCabFolder* folder = gcab->folderNew(GCAB_COMPRESSION_MSZIP);
    bool ok = true;
    for (const fs::path& path : files_) {
        GFile* source = g_file_new_for_path(path.c_str());
        GCabFile* entry = gcab->fileNew(path.filename().c_str(), source);
        g_object_unref(source);
        ok = gcab->folderAddFile(folder, entry, FALSE, nullptr, &error);
        g_object_unref(entry);
        std::error_code ec;
        uncompressed_ += fs::file_size(path, ec);
        if (!ok) break;
    }
    if (ok) ok = gcab->cabinetAddFolder(cabinet, folder, &error);
    // Written beside the target, "a.cab" as "a.cab.part", so that the rename stays within one
    // directory.
    const fs::path partial = cabinet_.string() + ".part";
    if (ok) {
        GFile* target = g_file_new_for_path(partial.c_str());
        GFileOutputStream* out = g_file_replace(target, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
        ok = out != nullptr;
        if (ok) {
            ok = gcab->cabinetWrite(cabinet, G_OUTPUT_STREAM(out), nullptr, nullptr, nullptr, &error);
            // The close comes before "&& ok" so that it runs after a failed write too. It gets the
            // error pointer only while no error is set, because GLib does not allow a set GError
            // to be overwritten.
            ok = g_output_stream_close(G_OUTPUT_STREAM(out), nullptr, ok ? &error : nullptr) && ok;
            g_object_unref(out);
        }
        g_object_unref(target);
    }
    if (error) g_error_free(error);
    g_object_unref(folder);
    g_object_unref(cabinet);
    std::error_code ec;
    if (ok) fs::rename(partial, cabinet_, ec);
    // After a failure the partial file goes, and a cabinet already at the final path stays as it
    // was.
    if (!ok || ec) {
        fs::remove(partial, ec);
        return false;
    }
    compressed_ = fs::file_size(cabinet_, ec);
    return true;
}

bool OrderCabinet::AddFileToCAB(const std::string& file) {
    if (!maker_) maker_ = std::make_unique<CVoxelCABMaker>(path_);
    return maker_->AddFile(file);
}

// Returns the bare name, "a.cab" for "orders/a.cab", and an empty string when nothing was added or
// the flush failed.
std::string OrderCabinet::FinishCAB() {
    if (!maker_) return {};
    const bool written = maker_->Flush();
    maker_.reset();
    if (!written) return {};
    const std::size_t slash = path_.find_last_of("/\\");
    return slash == std::string::npos ? std::string{} : path_.substr(slash + 1);
}

}  // namespace korvia::holoorder
