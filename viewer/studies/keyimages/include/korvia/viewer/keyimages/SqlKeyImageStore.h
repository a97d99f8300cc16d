// The key-image store kept in two tables of the study index's database. Images put with
// action 2 wait, per study, until the study's series record says whether they start a new
// key-image series or go into an existing one of the same user. Every value reaches the
// database as a bound parameter.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvia/viewer/keyimages/KeyImageStore.h"

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer::keyimages {

class SqlKeyImageStore : public IKeyImageStoreQuery {
public:
    // Makes the tables when they are missing; throws KeyImageStoreError when it cannot.
    explicit SqlKeyImageStore(sitebase::CDatabase& database);

    // The store is the study index's own: any configured address connects while the
    // database is open, and names no peer.
    bool Connect(const std::string& address) override;
    void Reset(int scope) override;
    void CloseStudy(const std::string& studyUID) override;
    void PutKeyImage(const KEY_IMAGE_INFO& info, const PRESENTATION_STATE_INFO& state, std::string* id) override;
    void PutKeyImageSeries(const KEY_IMAGE_SERIES_INFO& info) override;
    void OpenStudy(const std::string& studyUID, bool refresh) override;
    bool HasChanges(const std::string& studyUID) override;
    bool FirstSeries() override;
    bool NextSeries(KEY_IMAGE_SERIES_INFO& info) override;
    bool FirstImage() override;
    bool NextImage(KEY_IMAGE_INFO& info) override;
    void GetPresentationState(PRESENTATION_STATE_INFO& state) override;

    std::string GetStoreText() override { return "Korvia key images"; }
    void Search(const std::string& studyUID, const std::string& user, const std::string& from,
                const std::string& to) override;
    void ClearSearch() override;
    long GetSeriesCount() override { return static_cast<long>(series_.size()); }
    long GetImageCount() override { return static_cast<long>(images_.size()); }
    void DeleteSeries(const KEY_IMAGE_SERIES_INFO& info) override;
    long GetLevel() override { return 3; }

    // The presentation state as one text and back (exposed for tests).
    static std::string EncodeState(const PRESENTATION_STATE_INFO& state);
    static PRESENTATION_STATE_INFO DecodeState(const std::string& text);
    // "YYYY-MM-DD hh:mm:ss" in local time; nullopt for another text.
    static std::optional<StoreTime> ParseLocalTime(const std::string& text);

private:
    struct Pending {
        KEY_IMAGE_INFO info;
        PRESENTATION_STATE_INFO state;
    };
    void LoadSeries(const std::string& where, const std::vector<std::string>& values);
    void LoadImages(const std::string& seriesUID);
    int ImageCount(const std::string& seriesUID);
    static std::string NewUID();

    sitebase::CDatabase& db_;
    bool connected_ = false;
    std::map<std::string, std::vector<Pending>> pending_;  // by study
    std::set<std::string> changed_;                        // studies changed since opened
    std::vector<KEY_IMAGE_SERIES_INFO> series_;
    std::size_t nextSeries_ = 0;
    std::vector<KEY_IMAGE_INFO> images_;
    std::vector<std::string> states_;
    std::size_t nextImage_ = 0;
    std::optional<std::size_t> current_;  // the image NextImage gave last
};

}  // namespace korvia::viewer::keyimages
