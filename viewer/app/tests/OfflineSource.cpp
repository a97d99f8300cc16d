// A data-source plug-in for the program tests, with the streaming source's identifier: one
// patient's study that it reports "OFFLINE" and holds back (no series, RegisterStudy answers 1)
// until the file named by KORVIA_TEST_OFFLINE_READY exists; then one 64 x 64 image whose grey
// rises from left to right.
#include <cstdlib>
#include <filesystem>

#include "korvia/dsx/FakeDSXSource.h"

namespace {

using korvia::dsx::FakeDSXSource;

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.88";

bool Ready() {
    const char* marker = std::getenv("KORVIA_TEST_OFFLINE_READY");
    std::error_code ec;
    return marker && std::filesystem::exists(marker, ec);
}

void Fill(FakeDSXSource& s) {
    s.identifier = dsx_source::kStreaming;
    s.configName = "Offline Archive";
    s.AddStudy(kStudy, "OFF88", "OT");
    s.AddSeries(kStudy, std::string(kStudy) + ".1", "OT");
    auto& h = s.AddImage(kStudy, std::string(kStudy) + ".1", std::string(kStudy) + ".1.1", "OT");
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
            const int v = x * 64;
            pixels.push_back(static_cast<unsigned char>(v & 0xFF));
            pixels.push_back(static_cast<unsigned char>(v >> 8));
        }
    s.SetPixels(std::string(kStudy) + ".1.1", pixels);
}

FakeDSXSource& Source() {
    static FakeDSXSource source;
    static const bool filled = (Fill(source), true);
    (void)filled;
    return source;
}

class StudyRootQuery : public DSXStudyRootQuery {
public:
    int Open(StudyRootTags match, int* status) override {
        if (status) *status = 0;
        done_ = !(match.PatientID.empty() || match.PatientID.rfind("OFF", 0) == 0 || match.StudyInstanceUID == kStudy);
        return done_ ? 0 : 1;
    }
    int GetNext(StudyRootTags& out) override {
        if (done_) return 0;
        done_ = true;
        out.PatientID = "OFF88";
        out.PatientsName = "Offline^Olga";
        out.StudyInstanceUID = kStudy;
        out.StudyDate = "20240405";
        out.Modality = "OT";
        out.StudyDescription = "Archived";
        out.InstanceAvailability = Ready() ? "ONLINE" : "OFFLINE";
        return 1;
    }
    void SetShowErrors(int) override {}

private:
    bool done_ = true;
};

class SeriesQuery : public korvia::dsx::fake_detail::SeriesQuery {
public:
    using korvia::dsx::fake_detail::SeriesQuery::SeriesQuery;
    int Open(const std::string& studyUID, const std::string& seriesUID, int device, int* status) override {
        if (!Ready()) {
            if (status) *status = 0;
            return 1;  // nothing on line yet
        }
        return korvia::dsx::fake_detail::SeriesQuery::Open(studyUID, seriesUID, device, status);
    }
    int GetNext(DSXSeriesRecord& out) override {
        return Ready() ? korvia::dsx::fake_detail::SeriesQuery::GetNext(out) : 0;
    }
};

class EventHandler : public DSXEventHandler {
public:
    int RegisterStudy(const std::string& studyUID, const std::string&, int, int, DSXWindow, int,
                      NotifyCallback) override {
        if (studyUID.empty()) return 2;
        return Ready() ? 0 : 1;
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
};

}  // namespace

// The host deletes the factory before it unloads the library.
extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() { return new Factory; }
