// What a series stands for by modality, and whether a view that moves from one series to another
// keeps its tile format.
#pragma once

#include <set>
#include <string>

namespace korvia::viewer {
class CSeriesNode;
class CTree;
}  // namespace korvia::viewer

namespace korvia::viewer::view {

// Adds the modalities the series stands for: a stored series its own; a series split from one
// (echo, single-frame, multi-frame) that of the stored series of its UID in the tree; key-image
// and display-set series every image's; MPR and fusion series their first image's.
void CollectSeriesModalities(const CTree* tree, const CSeriesNode* series, std::set<std::string>& modalities);
// The one modality of the series; empty when it stands for none or several.
std::string GetSingleModality(const CTree* tree, const CSeriesNode* series);
// Both series of one single modality, neither of key images: the user's choice for that
// modality (profile preference 0x6001; on by default for MG only).
bool KeepsTileFormat(const CTree* tree, const CSeriesNode* oldSeries, const CSeriesNode* newSeries);

}  // namespace korvia::viewer::view
