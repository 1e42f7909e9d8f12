// Small helpers around the XML parser (TinyXML): loading documents from memory
// blocks, files and paths, and parsing documents and elements from text. Every
// document and element handed out belongs to the caller, who releases it with
// destroy.
#ifndef AR_COMMON_XML_H
#define AR_COMMON_XML_H

#include "AR/Common/MemoryBlock.h"
#include "AR/Common/SmartPtr.h"
#include "arFile.h"

class TiXmlDocument;
class TiXmlElement;

namespace AR {
namespace Common {

class InFile;
class Path;
class String;

typedef TiXmlDocument XmlDocument;

class XML {
public:
    // Texts nested deeper than this many element levels are refused, with one
    // ERROR line, before they are parsed (the parser recurses once per level).
    static constexpr int MAX_NESTING = 256;

    // A block whose last byte is not 0 is parsed from a terminated copy. When text
    // is given it receives the parsed text. Null (after an ERROR line) for
    // malformed XML.
    static XmlDocument* load(const SmartPtr<MemoryBlock>& block, String* text = nullptr);
    // Reads the whole open file; the file stays open.
    static XmlDocument* load(InFile* file, String* text = nullptr);
    // Opens the file through the file system.
    static XmlDocument* load(const Path& path, unsigned int flags, String* text = nullptr);
    // Opens the file with the platform call; a file that cannot be opened gives null quietly.
    static XmlDocument* load(const ARFilePath& path, String* text = nullptr);

    // What the parser's parse call returns: the position after the parsed text,
    // null when nothing could be parsed (or the text is refused as too deeply
    // nested). The document is handed out either way.
    static const char* createDocumentFromString(const char* text, XmlDocument*& document);
    // On null the element is deleted and the pointer set to null; a text that
    // does not start with an element gives null.
    static const char* createElementFromString(const char* text, TiXmlElement*& element);

    // Accept null; the pointer is set to null.
    static void destroy(XmlDocument*& document);
    static void destroy(TiXmlElement*& element);
};

// The one ERROR line for a document the parser refused, shared by the loaders
// above and ConfigNode::setFromXMLString. Row and column are the parser's,
// counted from 1.
void reportXMLParseError(const XmlDocument& document);

// The document of a NUL-terminated text, as the loaders above and
// ConfigNode::setFromXMLString parse it; null after one ERROR line when the text
// is nested deeper than XML::MAX_NESTING or does not parse.
XmlDocument* parseXMLText(const char* text);

}  // namespace Common
}  // namespace AR

#endif
