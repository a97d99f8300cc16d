/* The public headers are plain C: this file only has to compile. */
#include "korvia/general/Buffers.h"
#include "korvia/general/Callbacks.h"
#include "korvia/general/Conventions.h"
#include "korvia/general/Geometry.h"
#include "korvia/general/Helpers.h"
#include "korvia/general/Keyed.h"
#include "korvia/general/Log.h"
#include "korvia/general/Mail.h"
#include "korvia/general/Sequence.h"
#include "korvia/general/ShmQueue.h"
#include "korvia/general/Spline.h"
#include "korvia/general/StackTrace.h"
#include "korvia/general/Timing.h"

int korvia_general_c_headers(void) { return (int)sizeof(SplineCPoint) + (int)sizeof(ListNode); }
