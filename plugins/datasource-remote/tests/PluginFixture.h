// What the plug-in's tests share: a fresh data root with an index and a store, the started DICOM
// library handed to the plug-in as the viewer would, image files of any size made in code, and
// a prompt that records what the plug-in asked.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DSXModule.h"
#include "IndexSupport.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/ToolkitFiles.h"

namespace korvia::dsxnet::test {

namespace fs = std::filesystem;
using studyindex::test::Attributes;

// Gives each test its own index, image store and DICOM library and puts them into the CDSXApp
// singleton, with a prompt that answers from its fields and keeps the texts. Pattern computes the
// pixels, WriteImage wraps them in a DICOM file, and StoreImage puts such a file into the store
// and indexes it. Pattern depends on the layout alone, so a test can call it again for the
// expected bytes. SetUp must succeed before the store helpers are used, and TearDown unhooks the
// prompt and releases the library.
class RecordingPrompt : public DSXPrompt {
public:
    bool AskYesNo(const std::string& text, Icon, bool) override {
        asked.push_back(text);
        return answer;
    }
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    // Without `duringWait` the wait ends at once, as when the device starts sending; with it,
    // that runs and the condition is polled.
    bool Wait(const std::string& text, const std::function<bool()>& done) override {
        waited.push_back(text);
        // A cancel comes first: duringWait does not run then.
        if (cancelWait) return false;
        if (!duringWait) return true;
        // Runs once on the calling thread before the base wait is entered, so it is the place to
        // bring about what `done` looks for.
        duringWait();
        return DSXPrompt::Wait(text, done);
    }
    std::vector<std::string> asked, told, waited;
    bool answer = true, cancelWait = false;
    std::function<void()> duringWait;
};

// The pixel layout of a made image.
struct Pixels {
    // The defaults make one frame of 48 * 64 * 2 = 6144 bytes. Some tests fill the fields by
    // position, so their order matters.
    int rows = 48, columns = 64, samples = 1, bitsAllocated = 16, bitsStored = 12, frames = 1;
    int pixelRepresentation = 0;
    std::string photometric = "MONOCHROME2";
};

// A smooth pattern that differs per frame (lossless codecs give it back exactly).
inline std::vector<unsigned char> Pattern(const Pixels& p) {
    std::size_t bytes = static_cast<std::size_t>(p.rows) * p.columns * p.samples * (p.bitsAllocated / 8);
    std::vector<unsigned char> data(bytes * static_cast<std::size_t>(p.frames));
    // 12 bits stored give 4095, 8 bits give 255.
    unsigned max = (1u << p.bitsStored) - 1;
    for (int f = 0; f < p.frames; ++f)
        for (int y = 0; y < p.rows; ++y)
            for (int x = 0; x < p.columns; ++x)
                for (int s = 0; s < p.samples; ++s) {
                    // The value wraps at max + 1. The last pixel of a default first frame, x 63
                    // and y 47, gives 2331 + 517 = 2848 at 12 bits and 2848 % 256 = 32 at 8 bits.
                    unsigned v = static_cast<unsigned>((x * 37 + y * 11 + f * 101 + s * 53) % (max + 1));
                    // Counts samples, not bytes, with the samples of a pixel side by side. The
                    // second default frame starts at sample 3072, which is byte 6144.
                    std::size_t i = ((static_cast<std::size_t>(f) * p.rows + y) * p.columns + x) * p.samples + s;
                    if (p.bitsAllocated == 16) {
                        // Low byte first, as the little endian transfer syntax set in WriteImage
                        // needs.
                        data[i * 2] = static_cast<unsigned char>(v & 0xFF);
                        data[i * 2 + 1] = static_cast<unsigned char>(v >> 8);
                    } else {
                        data[i] = static_cast<unsigned char>(v);
                    }
                }
    return data;
}

inline void WriteImage(const fs::path& path, const Attributes& attributes, const Pixels& p) {
    int id = -1;
    if (DK_Create_Empty_File(&id, path.c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("no file object");
    Attributes all = {
        {0x00020002, "1.2.840.10008.5.1.4.1.1.7"},      {0x00020010, "1.2.840.10008.1.2.1"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.7"},      {0x00080060, "OT"},
        {0x00280002, std::to_string(p.samples)},        {0x00280004, p.photometric},
        {0x00280010, std::to_string(p.rows)},           {0x00280011, std::to_string(p.columns)},
        {0x00280100, std::to_string(p.bitsAllocated)},  {0x00280101, std::to_string(p.bitsStored)},
        {0x00280102, std::to_string(p.bitsStored - 1)}, {0x00280103, std::to_string(p.pixelRepresentation)},
    };
    // 0 says that the samples are interleaved by pixel, the way Pattern lays them out.
    if (p.samples > 1) all[0x00280006] = "0";
    if (p.frames > 1) all[0x00280008] = std::to_string(p.frames);
    // The caller's attributes come after the defaults and replace them.
    for (const auto& [tag, value] : attributes) all[tag] = value;
    // The file header must name the same instance as the data set, so this waits until the
    // caller's UID is in.
    if (all.count(0x00080018)) all[0x00020003] = all[0x00080018];
    for (const auto& [tag, value] : all) {
        DK_Add_Standard_Attribute(id, tag);
        // This marker takes an attribute out altogether, while an empty value leaves it in the
        // file with no content.
        if (value == "<absent>") {
            DK_Delete_Attribute(id, tag);
            continue;
        }
        if (!value.empty())
            DK_Set_Value_From_String(id, tag, value.c_str());
        else
            DK_Set_Value_To_Empty(id, tag);
    }
    const unsigned char version[2] = {0, 1};
    DK_Add_Standard_Attribute(id, 0x00020001);
    // The version is two raw bytes and not text, so it is set from a buffer.
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    std::vector<unsigned char> pixels = Pattern(p);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), static_cast<int>(pixels.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_STATUS status = DK_Write_File(id, 0, &out, studyindex::test::WriteToStream);
    // The object is freed before the status is looked at, so a failed write does not leak it.
    DK_Free_File(&id);
    if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(status));
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves index_ null, which is how TearDown knows there is nothing to undo.
        if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<studyindex::test::IndexRoot>();
        work_ = index_->root.path() / "work";
        // The library is started on this folder, so the toolkit's files have to be there first.
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "KORVIA"));
        CDSXApp& app = CDSXApp::Instance();
        app.InitInstance();
        // The singleton gets plain pointers to what this fixture owns; they are good for the
        // length of the test only.
        app.settings.database = index_->db.get();
        app.settings.library = &library_;
        app.SetPrompt(&prompt_);
    }
    void TearDown() override {
        if (!index_) return;
        // The prompt is a member of the fixture and dies with it, while the singleton lives on.
        CDSXApp::Instance().SetPrompt(nullptr);
        DK_Library_Release();
    }
    // A file of the store at its study/series/SOP place, indexed.
    fs::path StoreImage(const std::string& study, const std::string& series, const std::string& sop, Pixels p = {},
                        Attributes more = {}) {
        fs::path folder = index_->store / study / series;
        fs::create_directories(folder);
        fs::path file = folder / (sop + ".dcm");
        // The three UIDs always come from the arguments, so the file agrees with its path. Patient
        // ID and name are filled in only where the caller gave none.
        more[0x0020000D] = study;
        more[0x0020000E] = series;
        more[0x00080018] = sop;
        if (!more.count(0x00100020)) more[0x00100020] = "P1";
        if (!more.count(0x00100010)) more[0x00100010] = "Doe^Ann";
        WriteImage(file, more, p);
        Index(file);
        return file;
    }
    void Index(const fs::path& file) {
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        // A failed assertion returns from this function alone; StoreImage still goes on to return
        // the path.
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), library_.GetApplicationID(), true)) << file;
    }

    std::unique_ptr<studyindex::test::IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    RecordingPrompt prompt_;
};

}  // namespace korvia::dsxnet::test
