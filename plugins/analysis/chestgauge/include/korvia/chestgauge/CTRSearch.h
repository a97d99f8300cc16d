/* The chest ratio plug-in's one export, bound by name by the viewer's cardiothoracic-ratio tool.
   Not reentrant: the caller serialises calls (it calls from its user-interface thread). */
#ifndef KORVIA_CHESTGAUGE_CTRSEARCH_H
#define KORVIA_CHESTGAUGE_CTRSEARCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CTR_OK 0
#define CTR_NOT_FOUND 1     /* no chest, heart or lung outline was found: ratio 0, detection level as found */
#define CTR_BAD_PARAMETER 2 /* nothing written */

/* pixelType 0: unsigned 16-bit, else signed; photoInterpretation 0: MONOCHROME1, else MONOCHROME2.
   ctrLines: 12 doubles in millimetres from the top-left corner ("Heart Right-Midline",
   "Heart Midline-Left", "Thorax", each start x, start y, end x, end y). */
int32_t CTRSearch(int32_t nx, int32_t ny, int32_t pixelType, int32_t photoInterpretation, double pixelSpacing,
                  const uint16_t* pixelData, int32_t reserved, double* ctrLines, double* ratio,
                  double* detectionLevel);

#ifdef __cplusplus
}
#endif

#endif
