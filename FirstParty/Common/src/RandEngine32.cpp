#include "AR/Common/RandEngine32.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Time.h"

#include <cstdint>

namespace AR {
namespace Common {

namespace {

constexpr uint32_t kStateSize = 624;
constexpr uint32_t kShift = 397;

}  // namespace

class RandEngine32_PrivateTwister {
public:
    RandEngine32_PrivateTwister() : state(), index(0) { state.resize(kStateSize); }

    void seed(uint32_t s) {
        state[0] = s;
        for (uint32_t i = 1; i < kStateSize; ++i) state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
        index = 0;
    }

    // One word is regenerated per output: the same sequence as the block-wise form.
    uint32_t next() {
        const uint32_t i = index;
        const uint32_t y = (state[i] & 0x80000000u) | (state[(i + 1) % kStateSize] & 0x7FFFFFFFu);
        state[i] = state[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
        uint32_t t = state[i];
        t ^= t >> 11;
        t ^= (t << 7) & 0x9D2C5680u;
        t ^= (t << 15) & 0xEFC60000u;
        t ^= t >> 18;
        index = (i + 1) % kStateSize;
        return t;
    }

private:
    SmallVector<unsigned int, kStateSize> state;
    uint32_t index;
};

RandEngine32::RandEngine32(unsigned int s) : twister(new RandEngine32_PrivateTwister) { twister->seed(s); }

RandEngine32::RandEngine32() : twister(new RandEngine32_PrivateTwister) { seed(); }

RandEngine32::~RandEngine32() { delete twister; }

void RandEngine32::seed(unsigned int s) { twister->seed(s); }

unsigned int RandEngine32::seed() {
    AR_LOG_DEBUG("Seeding random number generator with time, NONDETERMINISTIC results expected");
    const uint64_t n = Time::getTimeNanoSeconds();
    const unsigned int s = static_cast<uint32_t>(n ^ (n >> 32)) ^ 0xBEEFu;
    seed(s);
    return s;
}

unsigned int RandEngine32::operator()() { return twister->next(); }

unsigned int RandEngine32::maxValue() { return 0xFFFFFFFFu; }

}  // namespace Common
}  // namespace AR
