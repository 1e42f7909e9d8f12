// How every text reaches the XML parser (TinyXML), behind parseXMLText and the
// other parsing entries of AR::Common::XML. Two properties of the parser make
// outside texts dangerous:
// - it parses nested elements recursively without a limit, so a deeply nested
//   text exhausts the stack; a text nested deeper than XML::MAX_NESTING levels is
//   therefore refused before it parses;
// - in UTF-8 mode it steps over a multi-byte character whole, up to three bytes
//   past the end of a text that ends inside one; texts are therefore parsed from
//   a copy followed by four zero bytes.
#ifndef AR_COMMON_SRC_XMLPARSE_H
#define AR_COMMON_SRC_XMLPARSE_H

#include "AR/Common/XML.h"

#include <cstddef>

namespace AR {
namespace Common {

// The deepest element nesting the parser reaches in text, up to where it stops
// (the end, or its first error), counted without recursion and only up to
// limit + 1. Empty elements count as a level. Like the parser it may read up to
// three bytes past the terminator: give it a parse copy.
int xmlNestingDepth(const char* text, int limit);

// True when text starts, after white space, with an element (what
// TiXmlElement::Parse needs; anything else makes it fail or assert).
bool xmlStartsWithElement(const char* text);

// Null text or a nesting deeper than XML::MAX_NESTING: one ERROR line and false.
// For a parse copy, as xmlNestingDepth.
bool checkXMLNesting(const char* text);

// The copy a text is parsed from: the text and four zero bytes. Empty when no
// memory is left (or for a null text).
class XMLParseCopy {
public:
    explicit XMLParseCopy(const char* text);
    ~XMLParseCopy();
    XMLParseCopy(const XMLParseCopy&) = delete;
    XMLParseCopy& operator=(const XMLParseCopy&) = delete;

    const char* get() const { return copy; }
    // A position in the copy as the same position in the original text (at most
    // its terminator); null stays null.
    const char* original(const char* position) const;

private:
    const char* text;
    size_t length;
    char* copy;
};

}  // namespace Common
}  // namespace AR

#endif
