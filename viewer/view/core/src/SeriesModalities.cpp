#include "korvia/viewer/view/SeriesModalities.h"

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::view {

namespace {

constexpr int kKeepTileFormatPreference = 0x6001;

// The stored series of that UID in the tree; none when it is gone.
const CSeriesNode* StoredSeriesOf(const CTree* tree, const std::string& uid) {
    if (!tree) return nullptr;
    for (int p = 0; p < tree->GetPatientCount(); ++p)
        for (int s = 0; s < tree->GetStudyCount(p); ++s)
            for (int se = 0; se < tree->GetSeriesCount(p, s); ++se)
                if (const CSeriesNode* series = tree->GetSeries(p, s, se);
                    series && series->GetSeriesType() == CSeriesNode::SERIES_DICOM && series->GetSeriesUID() == uid)
                    return series;
    return nullptr;
}

std::string ImageModality(const CSeriesNode& series, int i) {
    const CImage* image = series.GetImage(i);
    return image ? image->modality : std::string();
}

}  // namespace

void CollectSeriesModalities(const CTree* tree, const CSeriesNode* series, std::set<std::string>& modalities) {
    if (!series) return;
    auto add = [&modalities](const std::string& m) {
        if (!m.empty()) modalities.insert(m);
    };
    switch (series->GetSeriesType()) {
    case CSeriesNode::SERIES_DICOM:
        add(series->GetModality());
        break;
    case CSeriesNode::SERIES_ECHO:
    case CSeriesNode::SERIES_SINGLEFRAME:
    case CSeriesNode::SERIES_MULTIFRAME:
        if (const CSeriesNode* stored = StoredSeriesOf(tree, series->GetSeriesUID())) add(stored->GetModality());
        break;
    case CSeriesNode::SERIES_KEY_IMAGES:
    case CSeriesNode::SERIES_DISPLAY_SET:
        for (int i = 0; i < series->GetImageCount(); ++i) add(ImageModality(*series, i));
        break;
    case CSeriesNode::SERIES_MPR:
    case CSeriesNode::SERIES_FUSION:
        if (series->GetImageCount() > 0) add(ImageModality(*series, 0));
        break;
    default:
        break;
    }
}

std::string GetSingleModality(const CTree* tree, const CSeriesNode* series) {
    std::set<std::string> modalities;
    CollectSeriesModalities(tree, series, modalities);
    return modalities.size() == 1 ? *modalities.begin() : std::string();
}

bool KeepsTileFormat(const CTree* tree, const CSeriesNode* oldSeries, const CSeriesNode* newSeries) {
    if (!oldSeries || !newSeries) return false;
    if (oldSeries->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES ||
        newSeries->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES)
        return false;
    const std::string before = GetSingleModality(tree, oldSeries), after = GetSingleModality(tree, newSeries);
    if (before.empty() || after.empty() || before != after) return false;
    return prefs::TheUserProfile().GetModalityIntPref(after, kKeepTileFormatPreference, after == "MG" ? 1 : 0) != 0;
}

}  // namespace korvia::viewer::view
