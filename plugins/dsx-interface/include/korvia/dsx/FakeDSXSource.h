// An in-memory data source for tests and benches: studies, series and images (each image a
// FakeDSXHeader with optional pixel data) set in code, served through the DSX interfaces by
// FakeDSXFactory. Counters tell what the viewer asked for; switches make calls fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/dsx/FakeDSXHeader.h"

namespace korvia::dsx {

// The header of an indexed instance: besides the stored object (kind 1) it answers every tag
// from the study index row (any other kind), as the index holds what the tests set.
class FakeIndexedHeader : public FakeDSXHeader {
public:
    using FakeDSXHeader::GetTagToString;
    int GetTagToString(DSXTag tag, std::string& value) override {
        MarkRecordTag(tag);
        return FakeDSXHeader::GetTagToString(tag, value);
    }
};

class FakeDSXSource {
public:
    struct Image {
        std::string seriesUID;
        std::string sopInstanceUID;
        std::unique_ptr<FakeDSXHeader> header;
        std::vector<unsigned char> pixels;  // one frame's bytes; empty: zeros of the frame's size
    };
    struct Series {
        DSXSeriesRecord record;
    };
    struct Study {
        DSXStudyTagsRecord tags;
        std::vector<Series> series;
        std::vector<std::unique_ptr<Image>> images;
    };

    // --- filling -------------------------------------------------------------------------
    Study& AddStudy(const std::string& studyUID, const std::string& patientID = "P1",
                    const std::string& modality = "CT") {
        Study& s = studies_[studyUID];
        s.tags.T(DSX_STUDY_PATIENT_ID) = patientID;
        s.tags.T(DSX_STUDY_MODALITY) = modality;
        return s;
    }
    DSXSeriesRecord& AddSeries(const std::string& studyUID, const std::string& seriesUID,
                               const std::string& modality, const std::string& number = "1") {
        Study& s = studies_[studyUID];
        s.series.push_back({});
        DSXSeriesRecord& r = s.series.back().record;
        r.Tags[DSX_SERIES_STUDY_UID] = studyUID;
        r.Tags[DSX_SERIES_MODALITY] = modality;
        r.Tags[DSX_SERIES_INSTANCE_UID] = seriesUID;
        r.Tags[DSX_SERIES_NUMBER] = number;
        return r;
    }
    // A header with the identifying tags set; the caller adds the rest.
    FakeDSXHeader& AddImage(const std::string& studyUID, const std::string& seriesUID,
                            const std::string& sopInstanceUID, const std::string& modality) {
        Study& s = studies_[studyUID];
        auto image = std::make_unique<Image>();
        image->seriesUID = seriesUID;
        image->sopInstanceUID = sopInstanceUID;
        image->header = std::make_unique<FakeIndexedHeader>();
        FakeDSXHeader& h = *image->header;
        h.SetText(DSXMakeTag(0x0008, 0x0018), sopInstanceUID);
        h.SetText(DSXMakeTag(0x0020, 0x000E), seriesUID);
        h.SetText(DSXMakeTag(0x0020, 0x000D), studyUID);
        h.SetText(DSXMakeTag(0x0008, 0x0060), modality);
        s.images.push_back(std::move(image));
        return h;
    }
    void SetPixels(const std::string& sopInstanceUID, std::vector<unsigned char> pixels) {
        for (auto& [uid, study] : studies_)
            for (auto& image : study.images)
                if (image->sopInstanceUID == sopInstanceUID) image->pixels = pixels;
    }
    // Signed 16-bit samples as a file holds them, handed over as the local data source does:
    // moved up by half the range of their stored bits.
    void SetSignedPixels(const std::string& sopInstanceUID, std::vector<unsigned char> pixels, int bitsStored) {
        for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
            std::int16_t v;
            std::memcpy(&v, &pixels[i], 2);
            const auto moved = static_cast<std::uint16_t>(v + (1 << (bitsStored - 1)));
            std::memcpy(&pixels[i], &moved, 2);
        }
        SetPixels(sopInstanceUID, std::move(pixels));
    }

    // --- switches and counters -------------------------------------------------------------
    std::string identifier = "{F0000000-0000-4000-8000-00000000FA4E}";
    bool noImageManager = false;
    bool failLoads = false;
    std::string throwOnLoad;  // non-empty: LoadPixels throws std::runtime_error with it
    bool failSeriesOpen = false;
    bool failImageOpen = false;
    std::string configName = "Fake source";

    std::atomic<int> loadPixelsCalls{0};  // the preloader loads on several threads
    std::atomic<int> liveObjects{0};  // created objects not deleted yet, on any thread
    std::vector<std::pair<std::string, std::vector<std::string>>> requests;
    std::vector<std::pair<std::string, std::vector<std::string>>> thumbnailRequests;
    std::vector<std::pair<std::string, std::string>> requestedAgain;
    std::vector<std::vector<std::string>> displayedReports, nearVisibleReports;
    std::vector<std::pair<std::vector<std::string>, bool>> batches;

    const Study* FindStudy(const std::string& uid) const {
        auto it = studies_.find(uid);
        return it == studies_.end() ? nullptr : &it->second;
    }
    Image* FindImage(const std::string& studyUID, const std::string& sopInstanceUID) {
        auto it = studies_.find(studyUID);
        if (it == studies_.end()) return nullptr;
        for (auto& image : it->second.images)
            if (image->sopInstanceUID == sopInstanceUID) return image.get();
        return nullptr;
    }

private:
    std::map<std::string, Study> studies_;
};

namespace fake_detail {

// Counts itself in the source's live objects.
struct Counted {
    explicit Counted(FakeDSXSource& s) : source(s) { ++source.liveObjects; }
    ~Counted() { --source.liveObjects; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    FakeDSXSource& source;
};

class StudyQuery : public DSXStudyQuery, Counted {
public:
    using Counted::Counted;
    int Open(const std::string&, const std::string& studyUID, int, int* status) override {
        study_ = source.FindStudy(studyUID);
        if (status) *status = study_ ? 0 : 3;
        done_ = false;
        return study_ ? 1 : 0;
    }
    int GetNext(DSXStudyTagsRecord& out) override {
        if (!study_ || done_) return 0;
        out = study_->tags;
        done_ = true;
        return 1;
    }

private:
    const FakeDSXSource::Study* study_ = nullptr;
    bool done_ = false;
};

class SeriesQuery : public DSXSeriesQuery, Counted {
public:
    using Counted::Counted;
    int Open(const std::string& studyUID, const std::string& seriesUID, int, int* status) override {
        rows_.clear();
        next_ = 0;
        const FakeDSXSource::Study* study = source.FindStudy(studyUID);
        if (source.failSeriesOpen || !study) {
            if (status) *status = 3;
            return 0;
        }
        for (const auto& s : study->series)
            if (seriesUID.empty() || s.record.Tags[DSX_SERIES_INSTANCE_UID] == seriesUID) rows_.push_back(&s.record);
        if (status) *status = 0;
        return 1;
    }
    int GetNext(DSXSeriesRecord& out) override {
        if (next_ >= rows_.size()) return 0;
        out = *rows_[next_++];
        return 1;
    }

private:
    std::vector<const DSXSeriesRecord*> rows_;
    std::size_t next_ = 0;
};

class ImageQuery : public DSXImageQuery, Counted {
public:
    using Counted::Counted;
    int Open(const std::string& studyUID, const std::string& seriesUID, const std::string& sopUID, int, int* status,
             int) override {
        headers_.clear();
        next_ = 0;
        const FakeDSXSource::Study* study = source.FindStudy(studyUID);
        if (source.failImageOpen || studyUID.empty() || !study) {
            if (status) *status = 3;
            return 0;
        }
        for (const auto& image : study->images)
            if ((seriesUID.empty() || image->seriesUID == seriesUID) &&
                (sopUID.empty() || image->sopInstanceUID == sopUID))
                headers_.push_back(image->header.get());
        if (status) *status = 0;
        return 1;
    }
    int GetNext(DSXHeader** header) override {
        if (!header || next_ >= headers_.size()) return 0;
        *header = headers_[next_++];
        return 1;
    }

private:
    std::vector<DSXHeader*> headers_;
    std::size_t next_ = 0;
};

class ImageManager : public DSXImageManager, Counted {
public:
    using Counted::Counted;
    void NotifyVisibleRegion(const std::string&, double, Region) override {}
    void ImageRequestedAgain(const std::string& studyUID, const std::string& sopUID) override {
        source.requestedAgain.emplace_back(studyUID, sopUID);
    }
    int LoadPixels(ImageLoadRequest* r) override {
        ++source.loadPixelsCalls;
        if (!source.throwOnLoad.empty()) throw std::runtime_error(source.throwOnLoad);
        if (source.failLoads || !r || !r->pixelBuffer) return 0;
        FakeDSXSource::Image* image = source.FindImage(r->studyUID, r->sopInstanceUID);
        if (!image) return 0;
        std::lock_guard<std::recursive_mutex> lock(*r->pixelLock);
        int samples = r->samplesPerPixel && *r->samplesPerPixel > 0 ? *r->samplesPerPixel : 1;
        std::size_t size = static_cast<std::size_t>(r->rows) * static_cast<std::size_t>(r->columns) *
                           static_cast<std::size_t>(samples) * static_cast<std::size_t>((r->bitsAllocated + 7) / 8);
        if (!image->pixels.empty()) size = image->pixels.size();
        auto* buffer = new unsigned char[size ? size : 1]();
        if (!image->pixels.empty()) std::memcpy(buffer, image->pixels.data(), size);
        *r->pixelBuffer = buffer;
        if (r->loadedMark) *r->loadedMark = 1;
        return 1;
    }
    void RequestImages(const std::string& key, const std::string* uids, int count) override {
        source.requests.emplace_back(key, std::vector<std::string>(uids, uids + count));
    }
    int RequestThumbnailImages(const std::string& key, const std::string* uids, int count) override {
        source.thumbnailRequests.emplace_back(key, std::vector<std::string>(uids, uids + count));
        return 1;
    }
    void SetDisplayedImages(const std::string* uids, int count) override {
        source.displayedReports.emplace_back(uids, uids + count);
    }
    void SetNearVisibleImages(const std::string* uids, int count) override {
        source.nearVisibleReports.emplace_back(uids, uids + count);
    }
    void LoadImageBatch(const std::string* uids, int count, bool load) override {
        source.batches.emplace_back(std::vector<std::string>(uids, uids + count), load);
    }
};

class ConfigManager : public DSXConfigManager, Counted {
public:
    using Counted::Counted;
    std::string GetName() override { return source.configName; }
    int GetTabOrder() override { return 90; }
    void GetBitmap(DSXBitmap*) override {}
    DSXDeviceCtrl* CreateDeviceCtrl() override { return nullptr; }
    void GetSourceInfo(DSXSOURCEINFO& out) override { out = DSXSOURCEINFO{}; }
};

class EventHandler : public DSXEventHandler, Counted {
public:
    using Counted::Counted;
    int RegisterStudy(const std::string& studyUID, const std::string&, int, int, DSXWindow, int,
                      NotifyCallback) override {
        return studyUID.empty() ? 2 : 0;
    }
    int UnregisterStudies(const std::string*, int, int, DSXWindow) override { return 1; }
    int RetrieveItems(void* const*, int, int) override { return 0; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }
};

}  // namespace fake_detail

class FakeDSXFactory : public DSXObjectFactory {
public:
    explicit FakeDSXFactory(FakeDSXSource& source) : source_(source) {}

    std::string GetIdentifier() override { return source_.identifier; }
    void SetDatabase(korvia::sitebase::CDatabase* database) override { database_ = database; }
    void SetAuditTrail(korvia::audit::AuditLog*, unsigned char) override {}
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override { return nullptr; }
    DSXStudyQuery* CreateDSXStudyQuery() override { return new fake_detail::StudyQuery(source_); }
    DSXSeriesQuery* CreateDSXSeriesQuery(int) override { return new fake_detail::SeriesQuery(source_); }
    DSXImageQuery* CreateDSXImageQuery(int) override { return new fake_detail::ImageQuery(source_); }
    DSXEventHandler* CreateDSXEventHandler() override { return new fake_detail::EventHandler(source_); }
    DSXImageManager* CreateDSXImageManager() override {
        return source_.noImageManager ? nullptr : new fake_detail::ImageManager(source_);
    }
    DSXConfigManager* CreateDSXConfigManager() override { return new fake_detail::ConfigManager(source_); }
    int SetUserName(const std::string& name) override {
        userName_ = name;
        return acceptUserName ? 1 : 0;
    }
    int GetUserName(std::string* name) override {
        if (!name) return 0;
        *name = userName_;
        return 1;
    }
    void SetCallback(DSXRelayFunction relay) override { relay_ = relay; }
    void SetDICOMLibrary(korvia::objects::CDICOMLibrary*) override {}

    korvia::sitebase::CDatabase* Database() const { return database_; }
    DSXRelayFunction Relay() const { return relay_; }
    bool acceptUserName = true;

private:
    FakeDSXSource& source_;
    korvia::sitebase::CDatabase* database_ = nullptr;
    DSXRelayFunction relay_ = nullptr;
    std::string userName_;
};

}  // namespace korvia::dsx
