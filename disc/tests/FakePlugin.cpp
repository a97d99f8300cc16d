// A stand-in disc plug-in for the manager's tests: a packager or a burner (FAKE_KIND), with the
// identifier FAKE_ID. Every call is appended to the file named by FAKE_DISC_LOG; the
// environment variable FAKE_DISC_FAIL_<tag> makes Package or Burn fail that many times.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvia/disc/DiscContract.h"

using namespace korvia::disc;

namespace {

void Log(const std::string& line) {
    if (const char* path = std::getenv("FAKE_DISC_LOG")) std::ofstream(path, std::ios::app) << FAKE_TAG << ' ' << line << '\n';
}

bool ShouldFail() {
    std::string name = std::string("FAKE_DISC_FAIL_") + FAKE_TAG;
    const char* value = std::getenv(name.c_str());
    int n = value ? std::atoi(value) : 0;
    if (n <= 0) return false;
    setenv(name.c_str(), std::to_string(n - 1).c_str(), 1);
    return true;
}

class FakePackager : public CCDPackager {
public:
    FakePackager() { Log("create"); }
    ~FakePackager() override { Log("delete"); }
    int Initialize(CDPACKAGERINIT* init) override {
        Log("initialize " + init->strDiscFolder);
        init_ = *init;
        initialised_ = true;
        return 0;
    }
    int Package() override {
        Log("package");
        // A failing package is left half made, as a real one that fails midway is.
        std::filesystem::path folder = std::filesystem::path(init_.pExportFile->strExportFolder) / init_.strDiscFolder;
        std::filesystem::create_directories(folder / FAKE_TAG);
        done_ = !ShouldFail();
        return done_ ? 0 : 1;
    }
    void Reset() override {
        Log("reset");
        initialised_ = done_ = false;
    }
    void GetInfo(CDPACKAGERINFO* info) override {
        info->strFileName = std::string(FAKE_TAG) + ".so";
        info->strName = std::string("Fake ") + FAKE_TAG;
        info->strId = FAKE_ID;
        // PB stands for a packager that converts and adds the light viewer, PA for one that does neither.
        info->bIncludesLightViewer = std::string(FAKE_TAG) == "PB";
    }
    void GetResult(CDPACKAGERRESULT* result) override {
        result->bSuccess = done_;
        if (!done_) return;
        result->strPackagerId = FAKE_ID;
        result->strDiscFolder = init_.strDiscFolder;
        result->strPackageFolder = init_.pExportFile->strExportFolder + "/" + init_.strDiscFolder;
        result->strOutputFolder = result->strPackageFolder;
    }
    bool IsInitialized() override { return initialised_; }
    CCDPackager* Clone() override { return new FakePackager(*this); }

private:
    CDPACKAGERINIT init_;
    bool initialised_ = false;
    bool done_ = false;
};

class FakeBurner : public CCDBurner {
public:
    FakeBurner() { Log("create"); }
    ~FakeBurner() override { Log("delete"); }
    int Initialize(CDBURNERINIT* init) override {
        std::string line = "initialize " + init->strDiscName;
        for (const auto& p : init->vPackages) line += " [" + p.strPackageType + "|" + p.strPackagerId + "]";
        Log(line);
        initialised_ = true;
        return 0;
    }
    int Burn() override {
        Log("burn");
        return ShouldFail() ? 1 : 0;
    }
    void RemovePackage() override { Log("remove"); }
    void GetInfo(CDBURNERINFO* info) override {
        info->strName = std::string("Fake ") + FAKE_TAG;
        info->strId = FAKE_ID;
        info->strLastMessage = "drive not ready";
    }
    void Reset() override {
        Log("reset");
        initialised_ = false;
    }
    bool IsInitialized() override { return initialised_; }
    CCDBurner* Clone() override { return new FakeBurner(*this); }

private:
    bool initialised_ = false;
};

class Factory : public CCDObjectFactory {
public:
    ~Factory() override { Log("factory-delete"); }
    void* CreateObject() override {
#if FAKE_BURNER
        return static_cast<CCDBurner*>(new FakeBurner);
#else
        return static_cast<CCDPackager*>(new FakePackager);
#endif
    }
};

}  // namespace

#if FAKE_FACTORY
extern "C" __attribute__((visibility("default"))) CCDObjectFactory* CreateObjectFactory() {
#if FAKE_NULL_FACTORY
    return nullptr;
#else
    return new Factory;
#endif
}
#endif
