/* The picture-enhancement library: resamples a 24-bit picture to a new size with a high-quality
 * (Lanczos) filter. Loaded at run time by the program; the one entry point has a plain C name. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resamples `src` (srcWidth x srcHeight, 3 bytes per pixel, rows srcStride bytes apart) into the
 * caller's buffer `dst` (dstWidth x dstHeight, rows dstStride bytes apart) in the same layout: the same
 * byte order inside a pixel and the same row order. The program passes bytesPerPixel 3, sourceMode 1,
 * detail 40, targetMode 1 and reserved 0. Returns nonzero when `dst` was filled, 0 for arguments it
 * cannot serve (other modes, null buffers, sizes that are not positive or too large, strides shorter
 * than a row) and when memory runs out. */
int32_t RescaleLE_DoFunction(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t bytesPerPixel,
                             int32_t srcStride, int32_t sourceMode, uint8_t* dst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, int32_t detail, int32_t targetMode,
                             int32_t reserved);

typedef int32_t (*RescaleLE_DoFunctionPtr)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*,
                                           int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}
#endif
