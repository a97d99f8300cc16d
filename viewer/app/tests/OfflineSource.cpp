// A data-source plug-in for the program tests, with the streaming source's identifier: one
// patient's study that it reports "OFFLINE" and holds back (no series, RegisterStudy answers 1)
// until the file named by KORVIA_TEST_OFFLINE_READY exists; then one 64 x 64 image whose grey
// rises from left to right. With KORVIA_TEST_OFFLINE_PRIOR set it also holds a later study of
// the patient, online, whose grey rises from top to bottom, and asks to be searched for the
// patient's other studies.
#include <cstdlib>
#include <filesystem>

#include "korvia/dsx/FakeDSXSource.h"

namespace {

using korvia::dsx::FakeDSXSource;

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.88";
constexpr const char* kLater = "1.2.826.0.1.3680043.9.89";

bool WithLater() { return std::getenv("KORVIA_TEST_OFFLINE_PRIOR") != nullptr; }

bool Ready() {
    const char* marker = std::getenv("KORVIA_TEST_OFFLINE_READY");
    std::error_code ec;
    return marker && std::filesystem::exists(marker, ec);
}

// One 64 x 64 image of the study, its grey rising along the rows (`across`) or down the columns.
void AddImage(FakeDSXSource& s, const std::string& study, bool across) {
    s.AddSeries(study, study + ".1", "OT");
    auto& h = s.AddImage(study, study + ".1", study + ".1.1", "OT");
    auto tag = [](unsigned short g, unsigned short e) { return DSXMakeTag(g, e); };
    h.SetText(tag(0x0020, 0x0013), "1");
    h.SetText(tag(0x0028, 0x0002), "1");
    h.SetText(tag(0x0028, 0x0004), "MONOCHROME2");
    h.SetText(tag(0x0028, 0x0010), "64");
    h.SetText(tag(0x0028, 0x0011), "64");
    h.SetText(tag(0x0028, 0x0100), "16");
    h.SetText(tag(0x0028, 0x0101), "12");
    h.SetText(tag(0x0028, 0x0102), "11");
    h.SetText(tag(0x0028, 0x0103), "0");
    h.SetText(tag(0x0028, 0x1050), "2048");
    h.SetText(tag(0x0028, 0x1051), "4096");
    h.SetText(tag(0x0010, 0x0010), "Offline^Olga");
    h.SetText(tag(0x0010, 0x0020), "OFF88");
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int v = (across ? x : y) * 64;
            pixels.push_back(static_cast<unsigned char>(v & 0xFF));
            pixels.push_back(static_cast<unsigned char>(v >> 8));
        }
    s.SetPixels(study + ".1.1", pixels);
}

void Fill(FakeDSXSource& s) {
    s.identifier = dsx_source::kStreaming;
    s.configName = "Offline Archive";
    s.AddStudy(kStudy, "OFF88", "OT");
    AddImage(s, kStudy, true);
    if (WithLater()) {
        s.AddStudy(kLater, "OFF88", "OT");
        AddImage(s, kLater, false);
    }
}

FakeDSXSource& Source() {
    static FakeDSXSource source;
    static const bool filled = (Fill(source), true);
    (void)filled;
    return source;
}

StudyRootTags Record(const std::string& study) {
    StudyRootTags out;
    out.PatientID = "OFF88";
    out.PatientsName = "Offline^Olga";
    out.StudyInstanceUID = study;
    out.Modality = "OT";
    out.SourceText = "Archive";
    if (study == kLater) {
        out.StudyDate = "20250506";
        out.StudyDescription = "Current";
        out.InstanceAvailability = "ONLINE";
    } else {
        out.StudyDate = "20240405";
        out.StudyDescription = "Archived";
        out.InstanceAvailability = Ready() ? "ONLINE" : "OFFLINE";
    }
    return out;
}

class StudyRootQuery : public DSXStudyRootQuery {
public:
    int Open(StudyRootTags match, int* status) override {
        if (status) *status = 0;
        found_.clear();
        const bool patient = match.PatientID.empty() || match.PatientID.rfind("OFF", 0) == 0;
        for (const char* study : {kStudy, kLater}) {
            if (study == kLater && !WithLater()) continue;
            if (match.StudyInstanceUID.empty() ? patient : match.StudyInstanceUID == study) found_.push_back(Record(study));
        }
        return found_.empty() ? 0 : 1;
    }
    int GetNext(StudyRootTags& out) override {
        if (found_.empty()) return 0;
        out = found_.front();
        found_.erase(found_.begin());
        return 1;
    }
    void SetShowErrors(int) override {}

private:
    std::vector<StudyRootTags> found_;
};

class SeriesQuery : public korvia::dsx::fake_detail::SeriesQuery {
public:
    using korvia::dsx::fake_detail::SeriesQuery::SeriesQuery;
    int Open(const std::string& studyUID, const std::string& seriesUID, int device, int* status) override {
        held_ = studyUID == kStudy && !Ready();
        if (held_) {
            if (status) *status = 0;
            return 1;  // nothing on line yet
        }
        return korvia::dsx::fake_detail::SeriesQuery::Open(studyUID, seriesUID, device, status);
    }
    int GetNext(DSXSeriesRecord& out) override {
        return held_ ? 0 : korvia::dsx::fake_detail::SeriesQuery::GetNext(out);
    }

private:
    bool held_ = false;
};

class ConfigManager : public korvia::dsx::fake_detail::ConfigManager {
public:
    using korvia::dsx::fake_detail::ConfigManager::ConfigManager;
    void GetSourceInfo(DSXSOURCEINFO& out) override {
        out = DSXSOURCEINFO{};
        if (WithLater()) out.Fields[8] = 1;  // the patient's other studies are looked for here
    }
};

class EventHandler : public DSXEventHandler {
public:
    int RegisterStudy(const std::string& studyUID, const std::string&, int, int, DSXWindow, int,
                      NotifyCallback) override {
        if (studyUID.empty()) return 2;
        return studyUID != kStudy || Ready() ? 0 : 1;
    }
    int UnregisterStudies(const std::string*, int, int, DSXWindow) override { return 1; }
    int RetrieveItems(void* const*, int, int) override { return 1; }  // the archive brings it back by itself
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }
};

class Factory : public korvia::dsx::FakeDSXFactory {
public:
    Factory() : FakeDSXFactory(Source()) {}
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override { return new StudyRootQuery; }
    DSXSeriesQuery* CreateDSXSeriesQuery(int) override { return new SeriesQuery(Source()); }
    DSXEventHandler* CreateDSXEventHandler() override { return new EventHandler; }
    DSXConfigManager* CreateDSXConfigManager() override { return new ConfigManager(Source()); }
};

}  // namespace

// The host deletes the factory before it unloads the library.
extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() { return new Factory; }
