// The demonstration models of the chest search: fitted on the chest phantom, so that the search
// finds heart and lungs on phantom radiographs. A site replaces them by models trained on its own
// radiographs (share/korvia/ChestGauge/<id>.xml).
#pragma once

#include <map>
#include <string>

namespace korvia::chestgauge::demo {

// The model documents by id: 104, 103 and 102 the whole chest at 1, 1/2 and 1/4 of the working
// resolution (101 at 1/8), 106 and 105 the two lungs with their outer border points, 119 and 120
// the two outer borders.
std::map<int, std::string> MakeDemoModels();

}  // namespace korvia::chestgauge::demo
