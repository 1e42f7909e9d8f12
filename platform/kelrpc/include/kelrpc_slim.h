/*
 * The transport's interface description: a read-only table a module exports
 * beside its skeleton so the transport's generic marshalling can walk every
 * method's parameters. On the device its pointers are 32-bit; here they are
 * pointer-sized.
 */
#ifndef KELRPC_SLIM_H
#define KELRPC_SLIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes. */
#define KELRPC_SLIM_PRIMITIVE 0
#define KELRPC_SLIM_ENUM 1
#define KELRPC_SLIM_STRING 2
#define KELRPC_SLIM_STRUCTURE 3
#define KELRPC_SLIM_ARRAY 4
#define KELRPC_SLIM_SEQUENCE 5
#define KELRPC_SLIM_HANDLE 6
/* The variants that contain a sequence somewhere below them. */
#define KELRPC_SLIM_COMPLEX_STRUCTURE 7
#define KELRPC_SLIM_COMPLEX_ARRAY 8
#define KELRPC_SLIM_COMPLEX_SEQUENCE 9

/* Primitive flags (the word of a primitive). */
#define KELRPC_SLIM_SIGNED 0x1u
#define KELRPC_SLIM_FLOAT 0x2u

/* Parameter modes. */
#define KELRPC_SLIM_IN 0
#define KELRPC_SLIM_OUT 3
#define KELRPC_SLIM_INOUT 4

/* One type: its native size and alignment, a code and two type-specific words:
 * a structure's member types (ref, an array of word entries); an array's or a
 * sequence's element type (ref) and its length (0 for an unbounded sequence);
 * a primitive's flags; a string's bound (0: none). */
typedef struct kelrpc_slim_type {
    uint32_t native_size;
    const struct kelrpc_slim_type* ref;
    uint32_t word;
    uint8_t code;
    uint8_t native_alignment;
} kelrpc_slim_type;

typedef struct kelrpc_slim_parameter {
    kelrpc_slim_type type;
    uint8_t mode;
    uint8_t not_null;
} kelrpc_slim_parameter;

typedef struct kelrpc_slim_method {
    uint32_t buffer_counts; /* input buffers << 16 | output buffers << 8 | handles; 0xffffff: varies */
    int32_t primary_in_size;
    int32_t primary_out_size;
    int32_t max_args;
    int32_t num_params;
    const kelrpc_slim_parameter* params;
    uint8_t primary_in_alignment;
    uint8_t primary_out_alignment;
} kelrpc_slim_method;

typedef struct kelrpc_slim_interface {
    int32_t method_count;
    const kelrpc_slim_method* const* methods; /* by method number */
    int32_t interface_id_count;
    const uint32_t* interface_ids;
    /* Per method the index of its first entry in method_strings. */
    const uint16_t* method_string_index;
    /* Offsets into strings: per method its name, its parameter names, then the
     * member names of its records in the order of the type tree. */
    const uint16_t* method_strings;
    const char* strings;
} kelrpc_slim_interface;

#ifdef __cplusplus
}

#include <array>
#include <cstddef>

/* Compile-time helpers for writing a description: types by kind, name lists
 * joined in order and a string pool that holds each distinct name once. */
namespace kelrpc_slim_build {

/* Name lists of n names. */
template <size_t N>
using Names = std::array<const char*, N>;

/* The buffer-count word of a method record. */
constexpr uint32_t bufferCounts(uint32_t in, uint32_t out, uint32_t inHandles = 0, uint32_t outHandles = 0) {
    return in << 16 | out << 8 | inHandles << 4 | outHandles;
}

constexpr kelrpc_slim_type primitive(uint32_t size, uint32_t flags) {
    return kelrpc_slim_type{size, nullptr, flags, KELRPC_SLIM_PRIMITIVE, static_cast<uint8_t>(size)};
}
constexpr kelrpc_slim_type enumeration() { return kelrpc_slim_type{4, nullptr, 0, KELRPC_SLIM_ENUM, 4}; }
constexpr kelrpc_slim_type string() {
    return kelrpc_slim_type{sizeof(void*) + 4, nullptr, 0, KELRPC_SLIM_STRING, alignof(void*)};
}
constexpr kelrpc_slim_type handle() { return kelrpc_slim_type{8, nullptr, 0, KELRPC_SLIM_HANDLE, 8}; }
constexpr kelrpc_slim_type structure(uint32_t size, uint32_t alignment, const kelrpc_slim_type* members,
                                     uint32_t count, bool complex = false) {
    return kelrpc_slim_type{size, members, count,
                            static_cast<uint8_t>(complex ? KELRPC_SLIM_COMPLEX_STRUCTURE : KELRPC_SLIM_STRUCTURE),
                            static_cast<uint8_t>(alignment)};
}
constexpr kelrpc_slim_type array(const kelrpc_slim_type& element, uint32_t length) {
    return kelrpc_slim_type{element.native_size * length, &element, length, KELRPC_SLIM_ARRAY,
                            element.native_alignment};
}
/* A sequence travels as its address and its element count. */
constexpr kelrpc_slim_type sequence(const kelrpc_slim_type& element) {
    return kelrpc_slim_type{sizeof(void*) + 4, &element, 0, KELRPC_SLIM_SEQUENCE, alignof(void*)};
}
constexpr kelrpc_slim_parameter in(const kelrpc_slim_type& type) { return kelrpc_slim_parameter{type, KELRPC_SLIM_IN, 1}; }
constexpr kelrpc_slim_parameter out(const kelrpc_slim_type& type) {
    return kelrpc_slim_parameter{type, KELRPC_SLIM_OUT, 1};
}
constexpr kelrpc_slim_parameter inout(const kelrpc_slim_type& type) {
    return kelrpc_slim_parameter{type, KELRPC_SLIM_INOUT, 1};
}

template <size_t... N>
constexpr std::array<const char*, (N + ... + 0)> join(const std::array<const char*, N>&... parts) {
    std::array<const char*, (N + ... + 0)> all{};
    size_t at = 0;
    ((
         [&] {
             for (const char* name : parts) all[at++] = name;
         }()),
     ...);
    return all;
}

constexpr size_t length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr bool same(const char* a, const char* b) {
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

template <size_t N>
constexpr size_t poolSize(const std::array<const char*, N>& names) {
    size_t total = 0;
    for (size_t i = 0; i < N; ++i) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = same(names[i], names[j]);
        if (!seen) total += length(names[i]) + 1;
    }
    return total;
}

template <size_t P, size_t N>
struct Pool {
    char text[P];
    uint16_t offsets[N];
};

template <size_t P, size_t N>
constexpr Pool<P, N> makePool(const std::array<const char*, N>& names) {
    static_assert(P < 65536, "string offsets are 16-bit");
    Pool<P, N> pool{};
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
        size_t j = 0;
        while (j < i && !same(names[i], names[j])) ++j;
        if (j < i) {
            pool.offsets[i] = pool.offsets[j];
            continue;
        }
        pool.offsets[i] = static_cast<uint16_t>(at);
        for (size_t k = 0; k <= length(names[i]); ++k) pool.text[at++] = names[i][k];
    }
    return pool;
}

/* Where each method's names start, from the number of names of each. */
template <size_t M>
constexpr std::array<uint16_t, M> firstIndices(const std::array<size_t, M>& counts) {
    std::array<uint16_t, M> first{};
    size_t at = 0;
    for (size_t m = 0; m < M; ++m) {
        first[m] = static_cast<uint16_t>(at);
        at += counts[m];
    }
    return first;
}

}  // namespace kelrpc_slim_build

/* Walks over a description, as the transport's marshalling does. */
namespace kelrpc_slim_walk {

inline bool isStructure(const kelrpc_slim_type& t) {
    return t.code == KELRPC_SLIM_STRUCTURE || t.code == KELRPC_SLIM_COMPLEX_STRUCTURE;
}

inline bool hasElement(const kelrpc_slim_type& t) {
    return t.code == KELRPC_SLIM_ARRAY || t.code == KELRPC_SLIM_SEQUENCE || t.code == KELRPC_SLIM_COMPLEX_ARRAY ||
           t.code == KELRPC_SLIM_COMPLEX_SEQUENCE;
}

/* The member names below a type in its type tree (each member, then its own). */
inline uint32_t memberNames(const kelrpc_slim_type& t) {
    if (isStructure(t)) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < t.word; ++i) n += 1 + memberNames(t.ref[i]);
        return n;
    }
    return hasElement(t) && t.ref ? memberNames(*t.ref) : 0;
}

/* True when every structure below and at the type has the size and alignment
 * that natural alignment of its members gives. */
inline bool naturallyLaidOut(const kelrpc_slim_type& t) {
    if (hasElement(t)) return !t.ref || naturallyLaidOut(*t.ref);
    if (!isStructure(t)) return true;
    uint32_t offset = 0;
    uint32_t alignment = 1;
    for (uint32_t i = 0; i < t.word; ++i) {
        const kelrpc_slim_type& m = t.ref[i];
        if (!naturallyLaidOut(m) || m.native_alignment == 0) return false;
        offset = (offset + m.native_alignment - 1) / m.native_alignment * m.native_alignment + m.native_size;
        if (m.native_alignment > alignment) alignment = m.native_alignment;
    }
    offset = (offset + alignment - 1) / alignment * alignment;
    return offset == t.native_size && alignment == t.native_alignment;
}

}  // namespace kelrpc_slim_walk

#endif

#endif
