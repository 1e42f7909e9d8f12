// Hash functions of the hash tables: one FNV-1a step over the value widened to
// 32 bits.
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

// Addresses hash by their low 32 bits on a 64-bit host.
template <class T>
struct hash<T*> {
    uint32_t operator()(T* value) const { return hashStep(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value))); }
};

template <class T, class TAG, class I>
struct hash<StronglyTyped<T, TAG, I> > {
    uint32_t operator()(const StronglyTyped<T, TAG, I>& id) const { return hashStep(static_cast<uint32_t>(id.get())); }
};

}  // namespace Common
}  // namespace AR

#endif
