// The outcome of one configuration read.
#ifndef AR_COMMON_PARSERESULT_H
#define AR_COMMON_PARSERESULT_H

namespace AR {
namespace Common {

enum class ParseResult {
    // The node or the attribute is absent: the output keeps its value.
    NotFound = 0,
    // The attribute was read and stored in the output.
    Parsed = 1,
    // The attribute is present but its text does not convert.
    ParseError = 2
};

}  // namespace Common
}  // namespace AR

#endif
