// Hash functions of the hash tables: one FNV-1a step over the value widened to
// 32 bits (addresses folded first).
#ifndef AR_COMMON_HASH_H
#define AR_COMMON_HASH_H

#include "AR/Common/StronglyTyped.h"

#include <cstdint>

namespace AR {
namespace Common {

inline uint32_t hashStep(uint32_t value) { return (value ^ 2166136261u) * 16777619u; }

template <class T>
struct hash;

template <>
struct hash<int> {
    uint32_t operator()(int value) const { return hashStep(static_cast<uint32_t>(value)); }
};

template <>
struct hash<unsigned int> {
    uint32_t operator()(unsigned int value) const { return hashStep(value); }
};

template <>
struct hash<unsigned short> {
    uint32_t operator()(unsigned short value) const { return hashStep(value); }
};

// Only the low 32 bits enter the hash.
template <>
struct hash<unsigned long long> {
    uint32_t operator()(unsigned long long value) const { return hashStep(static_cast<uint32_t>(value)); }
};

// The host's 64-bit unsigned long (uint64_t) hashes like unsigned long long.
template <>
struct hash<unsigned long> {
    uint32_t operator()(unsigned long value) const { return hashStep(static_cast<uint32_t>(value)); }
};

// The low bits of one FNV step depend only on the low bits of the value, and
// those of addresses repeat: every address is a multiple of its alignment, and
// objects of one size allocated in a row share their offset within the size
// (ten 1 KB objects would share one home bucket in every table up to 1024
// buckets). So the address is first folded into 32 bits: the high word of its
// product with 2^64 / golden ratio, in which every address bit takes part.
inline uint32_t foldAddress(uintptr_t address) {
    return static_cast<uint32_t>((static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15ull) >> 32);
}

template <class T>
struct hash<T*> {
    uint32_t operator()(T* value) const { return hashStep(foldAddress(reinterpret_cast<uintptr_t>(value))); }
};

template <class T, class TAG, class I>
struct hash<StronglyTyped<T, TAG, I> > {
    uint32_t operator()(const StronglyTyped<T, TAG, I>& id) const { return hashStep(static_cast<uint32_t>(id.get())); }
};

}  // namespace Common
}  // namespace AR

#endif
