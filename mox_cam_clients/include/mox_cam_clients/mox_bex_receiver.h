/*
 * The receiver's pixel kernel: sums 16-bit pixels into 32-bit partial sums and
 * writes every pixel reduced to 8 bits, a pair of input vectors at a time, on the
 * vector unit (128-byte vectors).
 */
#ifndef MOX_BEX_RECEIVER_H
#define MOX_BEX_RECEIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* input: vector_count vectors of 64 signed 16-bit pixels (an odd last vector is
 * not read); accumulator: one vector of 32 signed 32-bit sums, lane j gaining
 * pixels 2j and 2j+1 of both vectors of every pair; output: one vector of 128
 * bytes per pair, each pixel arithmetically shifted right by 2 and cut to its low
 * byte (the first vector's pixels, then the second's). The pair counter advances
 * by step per pair: ceil(pairs / step) pairs are processed; a step below 1 does no
 * work. All buffers are 128-byte aligned. */
void mox_bex_add_all_pixels(const void* input, uint32_t vector_count, int32_t step, void* accumulator, void* output);

#ifdef __cplusplus
}
#endif

#endif
