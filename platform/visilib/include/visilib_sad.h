/*
 * Host stand-in for the 16 x 16 sum of absolute differences of the DSP platform
 * libraries.
 */
#ifndef VISILIB_SAD_H
#define VISILIB_SAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * sum over r, c < 16 of |first[r * firstStride + c] - second[r * secondStride + c]|,
 * the plain sum (at most 65280). A null block gives 0xFFFFFFFF, worse than any sum.
 */
uint32_t sad_16x16(const uint8_t* first, const uint8_t* second, int firstStride, int secondStride);

#ifdef __cplusplus
}
#endif

#endif
