// The receiver's pixel kernel on the vector unit: per pair of input vectors two
// loads, two dual multiply-accumulates into the one accumulator, two shifts, one
// pack and one store. The accumulator stays in a register for the whole call.
#include "mox_cam_clients/mox_bex_receiver.h"

#include "bex_vector.h"

extern "C" __attribute__((visibility("default"))) void mox_bex_add_all_pixels(const void* input, uint32_t vector_count,
                                                                             int32_t step, void* accumulator,
                                                                             void* output) {
    // The counter would never reach the pair count.
    if (step < 1) return;
    const bex::Vector* in = static_cast<const bex::Vector*>(input);
    bex::Vector* out = static_cast<bex::Vector*>(output);
    bex::Vector* acc = static_cast<bex::Vector*>(accumulator);
    const uint32_t pairs = vector_count >> 1;
    bex::Vector sums = *acc;
    if (pairs != 0) {
        const uint32_t ones = 0x01010101u;
        // Wide enough that no step overflows it before it passes the pair count.
        int64_t counter = 0;
        do {
            counter += step;
            const bex::Vector a = in[0];
            const bex::Vector b = in[1];
            in += 2;
            sums = bex::dualMultiplyAccumulate(sums, a, ones);
            sums = bex::dualMultiplyAccumulate(sums, b, ones);
            *out++ = bex::packEvenBytes(bex::shiftRightHalfwords(b, 2), bex::shiftRightHalfwords(a, 2));
        } while (static_cast<int32_t>(pairs) > counter);
    }
    *acc = sums;
}
