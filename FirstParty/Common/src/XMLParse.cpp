#include "AR/Common/internal/XMLParse.h"

#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"

#include <tinyxml.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace AR {
namespace Common {

namespace {

// Follows TinyXML's own parse of a document step by step, with the parser's own
// character-level helpers (white space, names, entities, UTF-8 sequences), so
// that it meets every element where the parser would and stops where the parser
// stops. Only the nesting is kept: an explicit stack of the open elements' end
// tags in place of the parser's recursion.
class NestingScan : public TiXmlBase {
public:
    static int depth(const char* text, int limit);

    static bool startsWithElement(const char* p, TiXmlEncoding encoding) {
        p = SkipWhiteSpace(p, encoding);
        return p && *p == '<' && isElementStart(p, encoding);
    }

private:
    enum NodeKind { DECLARATION, COMMENT, CDATA, UNKNOWN, ELEMENT };

    // '<' then a name start; the parser's own test.
    static bool isElementStart(const char* p, TiXmlEncoding encoding) {
        return IsAlpha(static_cast<unsigned char>(p[1]), encoding) || p[1] == '_';
    }

    // p at '<'.
    static NodeKind identify(const char* p, TiXmlEncoding encoding) {
        if (StringEqual(p, "<?xml", true, encoding)) return DECLARATION;
        if (StringEqual(p, "<!--", false, encoding)) return COMMENT;
        if (StringEqual(p, "<![CDATA[", false, encoding)) return CDATA;
        if (StringEqual(p, "<!", false, encoding)) return UNKNOWN;
        if (isElementStart(p, encoding)) return ELEMENT;
        return UNKNOWN;
    }

    // An attribute "name = value" from p; the position after it, or null where
    // the parser fails. The value goes to value.
    static const char* attribute(const char* p, TiXmlEncoding encoding, std::string& value) {
        std::string name;
        value.clear();
        p = SkipWhiteSpace(p, encoding);
        if (!p || !*p) return nullptr;
        p = ReadName(p, &name, encoding);
        if (!p || !*p) return nullptr;
        p = SkipWhiteSpace(p, encoding);
        if (!p || !*p || *p != '=') return nullptr;
        p = SkipWhiteSpace(p + 1, encoding);
        if (!p || !*p) return nullptr;
        if (*p == '\'') return ReadText(p + 1, &value, false, "'", false, encoding);
        if (*p == '"') return ReadText(p + 1, &value, false, "\"", false, encoding);
        while (*p && !IsWhiteSpace(*p) && *p != '/' && *p != '>') {
            if (*p == '\'' || *p == '"') return nullptr;
            value += *p;
            ++p;
        }
        return p;
    }

    // A declaration from p (at "<?xml"); null where the parser fails. declared
    // receives the value of its encoding attribute.
    static const char* declaration(const char* p, TiXmlEncoding encoding, std::string& declared) {
        p += 5;
        std::string value;
        while (p && *p) {
            if (*p == '>') return p + 1;
            p = SkipWhiteSpace(p, encoding);
            // The parser stops at the end here (it would assert on comparing there).
            if (!p || !*p) return nullptr;
            if (StringEqual(p, "version", true, encoding) || StringEqual(p, "standalone", true, encoding)) {
                p = attribute(p, encoding, value);
            } else if (StringEqual(p, "encoding", true, encoding)) {
                p = attribute(p, encoding, value);
                declared = value;
            } else {
                while (p && *p && *p != '>' && !IsWhiteSpace(*p)) ++p;
            }
        }
        return nullptr;
    }

    // A node other than an element, from p (at '<'); the position after it, null
    // or the terminator where the parser stops.
    static const char* otherNode(NodeKind kind, const char* p, TiXmlEncoding encoding, std::string& declared) {
        std::string dummy;
        switch (kind) {
        case DECLARATION: return declaration(p, encoding, declared);
        case COMMENT:
            p += 4;
            while (*p && !StringEqual(p, "-->", false, encoding)) ++p;
            return *p ? p + 3 : p;
        case CDATA:
            p += 9;
            while (*p && !StringEqual(p, "]]>", false, encoding)) ++p;
            return ReadText(p, &dummy, false, "]]>", false, encoding);
        default:
            ++p;
            while (*p && *p != '>') ++p;
            return *p ? p + 1 : p;
        }
    }

    // The encoding a document declaration sets, as the parser chooses it.
    static TiXmlEncoding declaredEncoding(const std::string& declared) {
        const char* text = declared.c_str();
        if (*text == 0 || StringEqual(text, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
            StringEqual(text, "UTF8", true, TIXML_ENCODING_UNKNOWN))
            return TIXML_ENCODING_UTF8;
        return TIXML_ENCODING_LEGACY;
    }
};

int NestingScan::depth(const char* text, int limit) {
    if (!text || !*text) return 0;
    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) encoding = TIXML_ENCODING_UTF8;

    std::vector<std::string> open;  // the end tag "</name" of each open element
    int deepest = 0;
    std::string scratch;
    const char* p = SkipWhiteSpace(text, encoding);
    // Where the parser reads an element's content, the position before its
    // white space (a text node may start there).
    const char* withWhiteSpace = p;
    // True at the start of an element's content and after each node in it.
    bool inContent = false;
    while (p && *p) {
        if (!inContent) {
            // The document level: nodes until something that is none.
            p = SkipWhiteSpace(p, encoding);
            if (!p || *p != '<') return deepest;
        } else if (*p != '<') {
            p = ReadText(IsWhiteSpaceCondensed() ? p : withWhiteSpace, &scratch, true, "<", false, encoding);
            if (!p || !*p) return deepest;
            // ReadText stepped over the '<' that ends the text.
            --p;
            withWhiteSpace = p;
            p = SkipWhiteSpace(p, encoding);
            continue;
        } else if (StringEqual(p, "</", false, encoding)) {
            const std::string& endTag = open.back();
            if (!StringEqual(p, endTag.c_str(), false, encoding)) return deepest;
            p = SkipWhiteSpace(p + endTag.size(), encoding);
            if (!p || *p != '>') return deepest;
            ++p;
            open.pop_back();
            inContent = !open.empty();
            withWhiteSpace = p;
            p = SkipWhiteSpace(p, encoding);
            continue;
        }

        const NodeKind kind = identify(p, encoding);
        if (kind != ELEMENT) {
            std::string declared;
            p = otherNode(kind, p, encoding, declared);
            if (kind == DECLARATION && !inContent && p && encoding == TIXML_ENCODING_UNKNOWN)
                encoding = declaredEncoding(declared);
            withWhiteSpace = p;
            p = SkipWhiteSpace(p, encoding);
            continue;
        }

        // An element: its name, then attributes up to "/>" or '>'.
        std::string name;
        p = SkipWhiteSpace(p + 1, encoding);
        p = p ? ReadName(p, &name, encoding) : nullptr;
        if (!p || !*p) return deepest;
        open.push_back("</" + name);
        if (static_cast<int>(open.size()) > deepest) deepest = static_cast<int>(open.size());
        if (deepest > limit) return deepest;
        for (;;) {
            p = SkipWhiteSpace(p, encoding);
            if (!p || !*p) return deepest;
            if (*p == '/') {
                if (p[1] != '>') return deepest;
                p += 2;
                open.pop_back();
                inContent = !open.empty();
                break;
            }
            if (*p == '>') {
                ++p;
                inContent = true;
                break;
            }
            p = attribute(p, encoding, scratch);
            if (!p || !*p) return deepest;
        }
        withWhiteSpace = p;
        p = SkipWhiteSpace(p, encoding);
    }
    return deepest;
}

}  // namespace

int xmlNestingDepth(const char* text, int limit) { return NestingScan::depth(text, limit); }

bool xmlStartsWithElement(const char* text) {
    return text && NestingScan::startsWithElement(text, TIXML_DEFAULT_ENCODING);
}

bool checkXMLNesting(const char* text) {
    if (text && xmlNestingDepth(text, XML::MAX_NESTING) <= XML::MAX_NESTING) return true;
    if (text) AR_LOG_ERROR("Refused XML text nested deeper than %d levels", XML::MAX_NESTING);
    return false;
}

XMLParseCopy::XMLParseCopy(const char* original) : text(original), length(0), copy(nullptr) {
    if (!text) return;
    length = std::strlen(text);
    if (length > 0xFFFFFFFFu - 4) return;
    copy = static_cast<char*>(OS::allocMem(static_cast<unsigned int>(length + 4)));
    if (!copy) return;
    std::memcpy(copy, text, length);
    std::memset(copy + length, 0, 4);
}

XMLParseCopy::~XMLParseCopy() { OS::freeMem(copy); }

const char* XMLParseCopy::original(const char* position) const {
    if (!position || !copy) return nullptr;
    const size_t offset = static_cast<size_t>(position - copy);
    return text + (offset < length ? offset : length);
}

XmlDocument* parseXMLText(const char* text) {
    const XMLParseCopy copy(text);
    if (!copy.get() || !checkXMLNesting(copy.get())) return nullptr;
    XmlDocument* document = new (std::nothrow) TiXmlDocument();
    if (!document) return nullptr;
    document->Parse(copy.get(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document->Error()) {
        reportXMLParseError(*document);
        delete document;
        return nullptr;
    }
    return document;
}

}  // namespace Common
}  // namespace AR
