// A configuration tree built from XML: one node per element, with the element's
// tag as name, its attributes as texts and its child elements in document order.
// Values are read by dotted paths below the node ('Vesko.Logging' names a node,
// 'Vesko.Logging.defaultLevel' an attribute); a path part always resolves to the
// first child of that name. Values stay text and are converted at each read.
//
// No lock: a tree is built and changed by one thread during initialisation and
// may then be read by any number of threads as long as nobody changes it.
#ifndef AR_COMMON_CONFIGNODE_H
#define AR_COMMON_CONFIGNODE_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/Map.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Common/XML.h"
#include "AR/Math/internal/Forward.h"

namespace AR {
namespace Common {

class Path;

// The strict unsigned conversion of the unsigned readers (base 0: decimal, "0x"
// hexadecimal or leading-0 octal). Texts that convert nothing, overflow or are
// negative give false with one ERROR line and leave value unchanged.
bool checkForStrtoulErrors(const char* text, const String& path, unsigned int previousValue, unsigned long& value);

class ConfigNode {
public:
    typedef Vector<ConfigNode*, VectorGrowDoubling<16>> Children;
    typedef Map<String, String> Attributes;

    // Empty: no name, attributes or children.
    ConfigNode();
    // Loads the file; failures are reported by assertion reports and leave the node empty.
    explicit ConfigNode(const char* filenameXML);
    ~ConfigNode();
    ConfigNode(const ConfigNode&) = delete;
    ConfigNode& operator=(const ConfigNode&) = delete;

    // Replace the content with the document's tree; false (node unchanged) when
    // nothing could be loaded.
    bool setFromXMLFile(const char* filenameXML);
    bool setFromXMLString(const char* xml);
    bool setFromXMLDocument(const XmlDocument* document);
    // Merges the file's tree into this node; always true.
    bool updateFromXMLFile(const char* filenameXML);
    // Applies the pairs "<prefix><attribute path> <value>" from argument 1 on;
    // returns the index where the scan stopped.
    int updateCommonConfigCommandLine(int argc, const char* const* argv, const String& prefix);
    // True when nodes had to be created, false when the node existed.
    bool setDescendentAttribute(const String& path, const String& value);
    // Adds the attribute or replaces its value.
    void addAttribute(const String& key, const String& value);

    const ConfigNode* getChild(const String& childName) const;
    ConfigNode* getChild(const String& childName);
    const ConfigNode* getDescendent(const String& path) const;
    ConfigNode* getDescendent(const String& path);
    // Empty when the path names no node; an existing node must have the attribute.
    String getDescendentAttribute(const String& path) const;
    bool existsDescendentAttribute(const String& path) const;
    bool doesAttributeExists(const String& attributeName) const;

    // The dotted path below this node of the first element that has an earlier
    // sibling of its name, or an empty text. A dotted path takes the first of
    // such siblings, so nothing would read the others.
    String firstRepeatedElement() const;

    const String& getName() const { return name; }
    const Children& getChildren() const { return children; }
    const Attributes& getAttributes() const { return attributes; }

    // Accessors of this node's attributes, without logging. The attribute must exist.
    const String& getAttributeAsString(const String& attributeName) const;
    int getAttributeAsInt32(const String& attributeName) const;
    size_t getAttributeAsSizeT(const String& attributeName) const;
    uint32_t getAttributeAsUInt32(const String& attributeName) const;
    float getAttributeAsFloat(const String& attributeName) const;
    // True exactly for "true" in any letter case.
    bool getAttributeAsBoolean(const String& attributeName) const;

    // Set the value only when the attribute exists.
    void ifExistsGetAttribute(const String& attributeName, String& value) const;
    void ifExistsGetAttribute(const String& attributeName, int& value) const;
    void ifExistsGetAttribute(const String& attributeName, unsigned int& value) const;
    void ifExistsGetAttribute(const String& attributeName, float& value) const;
    void ifExistsGetAttribute(const String& attributeName, bool& value) const;

    // The value holds the default on entry: kept when absent (NotFound), replaced
    // when read (Parsed), kept for scalars on ParseError (vectors and matrices may
    // hold the components converted before the failure). Each read writes one
    // DEBUG "Configuration:" line, each failure one ERROR line.
    ParseResult ifExistsGetDescendentAttribute(const String& path, String& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Path& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, bool& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, double& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, float& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, int& value, const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, unsigned int& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, unsigned long& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, unsigned char& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 2>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 3>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 2>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 3>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 2>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 3>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 4>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 4>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 6>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 6>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 8>& value,
                                               const char* comment = nullptr) const;
    ParseResult ifExistsGetDescendentAttribute(const String& path, Math::Matrix<float, 3, 3>& value,
                                               const char* comment = nullptr) const;

    // One value per child of the parent node whose name is the part of
    // childAttributePath before its last '.', read from the attribute after it.
    // Available for String, bool, float, double, unsigned int, unsigned long,
    // unsigned char and the vectors Vec2I, Vec2F, Vec2D, Vec3I, Vec3F, Vec3D, Vec4F,
    // Vec6F and Vec8F.
    template <class T>
    Vector<T, VectorGrowDoubling<16>> getRepetitiveDescendentAttributes(const String& parentPath,
                                                                        const String& childAttributePath) const;

private:
    // The one body of the fixed-size vector and matrix readers above (the tag
    // picks it); it keeps their name in the log lines.
    struct FixedSize {};
    template <class V>
    ParseResult ifExistsGetDescendentAttribute(const String& path, V& value, const char* comment, FixedSize) const;

    void clear();
    void buildFrom(const TiXmlElement& element);
    void mergeFrom(const TiXmlElement& element);
    const ConfigNode* findChild(const char* childName, uint32_t length) const;
    // Walks the '.'-separated parts of path[0, length); null when a part is missing.
    const ConfigNode* resolve(const char* path, uint32_t length) const;
    // The attribute text at an attribute path, or null when the node or the
    // attribute is absent.
    const String* findDescendentAttribute(const String& path) const;
    // This node's value; a missing attribute is reported and reads as empty.
    const String& attributeValue(const String& key) const;

    Children children;
    Attributes attributes;
    String name;
};

// False, with an ERROR line, when an element of the section's dotted path is
// given more than once below its parent, or the section holds an element more
// than once: the keys are dotted paths, and a second element of a name would
// be read by nothing.
bool hasNoRepeatedElement(const ConfigNode& root, const char* section);

}  // namespace Common
}  // namespace AR

#endif
