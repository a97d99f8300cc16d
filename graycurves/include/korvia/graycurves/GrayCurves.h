// Everything the grayscale curve manager exports.
#pragma once

#include "korvia/graycurves/CurveCreator.h"
#include "korvia/graycurves/DataLUTs.h"
#include "korvia/graycurves/FormulaLUTs.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/graycurves/LUTCreator.h"
#include "korvia/graycurves/LookupTable.h"
#include "korvia/graycurves/TransferPipeline.h"
#include "korvia/graycurves/VOILUTModule.h"
#include "korvia/graycurves/XmlUtil.h"
