// The frame's commands on "the marked images" walk the window's tree the same way: every
// patient, study, series, display state (series settings) and image, in that order.
#pragma once

#include <cstddef>
#include <vector>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::app {

// One image as one display state holds it, with its places in its study and series.
struct ImageInState {
    CSeriesNode* series = nullptr;
    CSeriesSettings* settings = nullptr;
    int settingsIndex = 0;
    CImage* image = nullptr;
    CImageAttributes* attributes = nullptr;
    int seriesIndex = 0, seriesCount = 0, imageIndex = 0;
};

template <class Visit>
void ForEachImageInState(CTree& tree, Visit&& visit) {
    for (int p = 0; p < tree.GetPatientCount(); ++p)
        for (int s = 0; s < tree.GetStudyCount(p); ++s)
            for (int se = 0; se < tree.GetSeriesCount(p, s); ++se) {
                // counted as the screen counts them, without a protocol's display sets
                CStudyNode* study = tree.GetStudy(p, s);
                const int shown = study ? study->GetShownSeriesCount() : tree.GetSeriesCount(p, s);
                CSeriesNode* series = tree.GetSeries(p, s, se);
                if (!series) continue;
                for (int k = 0; k < series->GetSeriesSettingsCount(); ++k) {
                    CSeriesSettings* settings = series->GetSeriesSettings(k);
                    std::vector<CImageAttributes*>* attributes = settings ? settings->GetImageAttributesArray() : nullptr;
                    if (!attributes) continue;
                    for (int i = 0; i < series->GetImageCount() && i < static_cast<int>(attributes->size()); ++i) {
                        CImage* image = series->GetImage(i);
                        CImageAttributes* a = (*attributes)[static_cast<std::size_t>(i)];
                        if (image && a) visit(ImageInState{series, settings, k, image, a, se, shown, i});
                    }
                }
            }
}

}  // namespace korvia::viewer::app
