// A view of part of a text: a start and a length, no terminator assumed and
// nothing owned. The per-method log filter keys its tree with these.
#ifndef AR_COMMON_STRINGPORTION_H
#define AR_COMMON_STRINGPORTION_H

#include <cstdint>

namespace AR {
namespace Common {

class StringPortion {
public:
    StringPortion() : text(nullptr), length(0) {}
    StringPortion(const char* start, uint32_t count) : text(count ? start : nullptr), length(count) {}

    // Same length and the same bytes; two empty portions are equal.
    bool operator==(const StringPortion& other) const;
    bool operator!=(const StringPortion& other) const { return !(*this == other); }
    // Byte-wise (unsigned) lexicographic order; a proper prefix sorts first.
    bool operator<(const StringPortion& other) const;

    const char* text;
    uint32_t length;
};

}  // namespace Common
}  // namespace AR

#endif
