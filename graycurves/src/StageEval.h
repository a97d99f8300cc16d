// Evaluation of a stage over many values at once, for the display table.
#pragma once

#include "korvia/graycurves/LookupTable.h"

namespace graycurves {

// values[i] = stage.GetOutput(values[i]) for i < n; the formula stages the display path uses most
// are evaluated without a virtual call per value.
void EvaluateStage(const CLookupTable& stage, int* values, int n);

}  // namespace graycurves
