// The two host forms of the batched 8x8 patch correlation kernel, each over count
// items without checks: the plain loop and the AVX2 one.
// dot_8x8patch_11x12_batch_bex_64B runs the AVX2 form where the processor has it,
// chosen on the first call. Reached directly by the tests, so that both forms are
// checked on any host.
#ifndef VR_BEX_DOT_PRODUCT_FORMS_H
#define VR_BEX_DOT_PRODUCT_FORMS_H

#include <cstdint>

void dot8x8Patch11x12Plain(const uint8_t* patches, const uint8_t* image, int stride, const int32_t* positions,
                           uint32_t* results, uint32_t count);

// Only on a processor with AVX2.
void dot8x8Patch11x12Avx2(const uint8_t* patches, const uint8_t* image, int stride, const int32_t* positions,
                          uint32_t* results, uint32_t count);

#endif
