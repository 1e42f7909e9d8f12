#include "AR/Common/ConfigNode.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"
#include "AR/Common/XML.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace AR {
namespace Common {

namespace {

// An attribute path splits at its last '.': the node path before, the attribute
// name after; without a '.' the whole text names an attribute of the node itself.
struct AttributePath {
    explicit AttributePath(const String& path) {
        const char* text = path.c_str();
        const char* dot = strrchr(text, '.');
        nodePath = text;
        nodeLength = dot ? static_cast<uint32_t>(dot - text) : 0;
        attribute = dot ? String(dot + 1) : path;
    }
    const char* nodePath;
    uint32_t nodeLength;
    String attribute;
};

bool sameName(const String& name, const char* text, uint32_t length) {
    return name.length() == length && (length == 0 || memcmp(name.c_str(), text, length) == 0);
}

}  // namespace

ConfigNode::ConfigNode() {}

ConfigNode::ConfigNode(const char* filenameXML) {
    AR_ASSERT(filenameXML);
    if (!filenameXML) return;
    const bool wasSet = setFromXMLFile(filenameXML);
    AR_ASSERT(wasSet && "Failed loading/parsing XML from file");
}

ConfigNode::~ConfigNode() { clear(); }

void ConfigNode::clear() {
    // Descendants are taken apart level by level, so that no tree, however deep,
    // is destroyed by recursion.
    std::vector<ConfigNode*> pending;
    for (unsigned int i = 0; i < children.size(); ++i) pending.push_back(children[i]);
    children.clear();
    while (!pending.empty()) {
        ConfigNode* node = pending.back();
        pending.pop_back();
        for (unsigned int i = 0; i < node->children.size(); ++i) pending.push_back(node->children[i]);
        node->children.clear();
        delete node;
    }
    attributes.clear();
    name = String();
}

void ConfigNode::buildFrom(const TiXmlElement& element) {
    // Without recursion: each pending pair is an element and the node made for it.
    std::vector<std::pair<const TiXmlElement*, ConfigNode*>> pending{{&element, this}};
    while (!pending.empty()) {
        const TiXmlElement& source = *pending.back().first;
        ConfigNode& node = *pending.back().second;
        pending.pop_back();
        node.name = source.Value();
        for (const TiXmlAttribute* attribute = source.FirstAttribute(); attribute; attribute = attribute->Next()) {
            node.addAttribute(String(attribute->Name()), String(attribute->Value()));
        }
        for (const TiXmlElement* child = source.FirstChildElement(); child; child = child->NextSiblingElement()) {
            ConfigNode* childNode = new (std::nothrow) ConfigNode();
            if (!childNode) continue;
            node.children.push_back(childNode);
            pending.push_back({child, childNode});
        }
    }
}

void ConfigNode::mergeFrom(const TiXmlElement& element) {
    // Depth first and in document order, as a recursion would merge, but with the
    // path kept in a list: a later sibling's tag is looked up as a path, which may
    // reach nodes that an earlier sibling's merge has just made.
    struct Frame {
        const TiXmlElement* source;
        ConfigNode* node;
        const TiXmlElement* nextChild;
    };
    std::vector<Frame> path;
    const auto enter = [&path](const TiXmlElement& source, ConfigNode& node) {
        for (const TiXmlAttribute* attribute = source.FirstAttribute(); attribute; attribute = attribute->Next()) {
            node.addAttribute(String(attribute->Name()), String(attribute->Value()));
        }
        path.push_back({&source, &node, source.FirstChildElement()});
    };
    enter(element, *this);
    while (!path.empty()) {
        Frame& frame = path.back();
        const TiXmlElement* child = frame.nextChild;
        if (!child) {
            path.pop_back();
            continue;
        }
        frame.nextChild = child->NextSiblingElement();
        ConfigNode& node = *frame.node;
        ConfigNode* existing = node.getDescendent(String(child->Value()));
        if (existing) {
            enter(*child, *existing);
            continue;
        }
        ConfigNode* childNode = new (std::nothrow) ConfigNode();
        if (!childNode) continue;
        childNode->buildFrom(*child);
        node.children.push_back(childNode);
    }
}

bool ConfigNode::setFromXMLDocument(const XmlDocument* document) {
    const TiXmlElement* root = document ? document->RootElement() : nullptr;
    if (!root) return false;
    clear();
    buildFrom(*root);
    return true;
}

bool ConfigNode::setFromXMLFile(const char* filenameXML) {
    AR_ASSERT(filenameXML);
    if (!filenameXML) return false;
    XmlDocument* document = XML::load(Path(filenameXML, Path::FILE_SYSTEM), 0);
    if (!document) {
        AR_LOG_ERROR("Failed loading XML from file '%s'", filenameXML);
        return false;
    }
    const bool set = setFromXMLDocument(document);
    XML::destroy(document);
    if (!set) {
        AR_LOG_ERROR("Parsing XML from file %s returned %d (XML syntax error)", filenameXML, 0);
    }
    return set;
}

bool ConfigNode::setFromXMLString(const char* xml) {
    XmlDocument* document = parseXMLText(xml);
    if (!document) return false;
    const bool set = setFromXMLDocument(document);
    XML::destroy(document);
    return set;
}

bool ConfigNode::updateFromXMLFile(const char* filenameXML) {
    AR_ASSERT(filenameXML);
    if (!filenameXML) return true;
    XmlDocument* document = XML::load(Path(filenameXML, Path::FILE_SYSTEM), 0);
    const TiXmlElement* root = document ? document->RootElement() : nullptr;
    if (root) mergeFrom(*root);
    XML::destroy(document);
    return true;
}

int ConfigNode::updateCommonConfigCommandLine(int argc, const char* const* argv, const String& prefix) {
    if (argc <= 2 || !argv) return 1;
    int i = 1;
    while (i < argc - 1) {
        const char* argument = argv[i];
        if (prefix.length() == 0 || !argument || strncmp(argument, prefix.c_str(), prefix.length()) != 0) {
            ++i;
            continue;
        }
        const String path(argument + prefix.length());
        const String value(argv[i + 1]);
        const bool created = setDescendentAttribute(path, value);
        AR_LOG_DEBUG("AR::Common::setCommonConfigCommandLine set %s = %s -> %s", path.c_str(), value.c_str(),
                     created ? "created" : "updated");
        i += 2;
    }
    return i;
}

bool ConfigNode::setDescendentAttribute(const String& path, const String& value) {
    const AttributePath split(path);
    ConfigNode* node = const_cast<ConfigNode*>(resolve(split.nodePath, split.nodeLength));
    if (node) {
        node->addAttribute(split.attribute, value);
        return false;
    }
    node = this;
    const char* part = split.nodePath;
    const char* const end = split.nodePath + split.nodeLength;
    while (part < end) {
        const char* partEnd = part;
        while (partEnd < end && *partEnd != '.') ++partEnd;
        const uint32_t length = static_cast<uint32_t>(partEnd - part);
        if (length > 0) {
            ConfigNode* child = const_cast<ConfigNode*>(node->findChild(part, length));
            if (!child) {
                child = new (std::nothrow) ConfigNode();
                if (!child) return true;
                child->name = String(part, length);
                node->children.push_back(child);
            }
            node = child;
        }
        part = partEnd + 1;
    }
    node->addAttribute(split.attribute, value);
    return true;
}

void ConfigNode::addAttribute(const String& key, const String& value) {
    AR_ASSERT(key.length()>0);
    attributes[key] = value;
}

const ConfigNode* ConfigNode::findChild(const char* childName, uint32_t length) const {
    for (unsigned int i = 0; i < children.size(); ++i) {
        if (sameName(children[i]->name, childName, length)) return children[i];
    }
    return nullptr;
}

const ConfigNode* ConfigNode::resolve(const char* path, uint32_t length) const {
    const ConfigNode* node = this;
    const char* part = path;
    const char* const end = path + length;
    while (node && part < end) {
        const char* partEnd = part;
        while (partEnd < end && *partEnd != '.') ++partEnd;
        // Empty parts ('a..b', a leading or trailing '.') are skipped.
        if (partEnd > part) node = node->findChild(part, static_cast<uint32_t>(partEnd - part));
        part = partEnd + 1;
    }
    return node;
}

String ConfigNode::firstRepeatedElement() const {
    for (uint32_t i = 0; i < children.size(); ++i) {
        const String& childName = children[i]->getName();
        for (uint32_t j = 0; j < i; ++j) {
            if (children[j]->getName() == childName) return childName;
        }
        const String below = children[i]->firstRepeatedElement();
        if (!below.empty()) return childName + String(".") + below;
    }
    return String();
}

const ConfigNode* ConfigNode::getChild(const String& childName) const {
    return findChild(childName.c_str(), childName.length());
}

ConfigNode* ConfigNode::getChild(const String& childName) {
    return const_cast<ConfigNode*>(findChild(childName.c_str(), childName.length()));
}

const ConfigNode* ConfigNode::getDescendent(const String& path) const { return resolve(path.c_str(), path.length()); }

ConfigNode* ConfigNode::getDescendent(const String& path) {
    return const_cast<ConfigNode*>(resolve(path.c_str(), path.length()));
}

String ConfigNode::getDescendentAttribute(const String& path) const {
    const AttributePath split(path);
    const ConfigNode* node = resolve(split.nodePath, split.nodeLength);
    if (!node) return String();
    return node->attributeValue(split.attribute);
}

bool ConfigNode::existsDescendentAttribute(const String& path) const {
    return findDescendentAttribute(path) != nullptr;
}

bool ConfigNode::doesAttributeExists(const String& name) const {
    AR_ASSERT(name.length()>0);
    return attributes.find(name) != attributes.end();
}

const String* ConfigNode::findDescendentAttribute(const String& path) const {
    const AttributePath split(path);
    const ConfigNode* node = resolve(split.nodePath, split.nodeLength);
    if (!node || !node->doesAttributeExists(split.attribute)) return nullptr;
    return &node->attributes.find(split.attribute)->second;
}

const String& ConfigNode::attributeValue(const String& key) const {
    Attributes::const_iterator found = attributes.find(key);
    if (found == attributes.end()) {
        // Reading an attribute the node lacks is the caller's error.
        ::AR::Common::logError("find(k) != end() && \"operator[] const can not insert non-existent keys\"", __FILE__,
                               __PRETTY_FUNCTION__, __LINE__);
        static const String empty;
        return empty;
    }
    return found->second;
}

const String& ConfigNode::getAttributeAsString(const String& attributeName) const {
    return attributeValue(attributeName);
}

int ConfigNode::getAttributeAsInt32(const String& attributeName) const {
    // The unsigned conversion wraps a negative number back to itself.
    return static_cast<int>(strtoul(attributeValue(attributeName).c_str(), nullptr, 10));
}

size_t ConfigNode::getAttributeAsSizeT(const String& attributeName) const {
    return static_cast<size_t>(strtoul(attributeValue(attributeName).c_str(), nullptr, 10));
}

uint32_t ConfigNode::getAttributeAsUInt32(const String& attributeName) const {
    return static_cast<uint32_t>(strtoul(attributeValue(attributeName).c_str(), nullptr, 10));
}

float ConfigNode::getAttributeAsFloat(const String& attributeName) const {
    return static_cast<float>(strtod(attributeValue(attributeName).c_str(), nullptr));
}

bool ConfigNode::getAttributeAsBoolean(const String& attributeName) const {
    return StringTool::isStringIdenticalIgnoreCase(attributeValue(attributeName).c_str(), "true");
}

void ConfigNode::ifExistsGetAttribute(const String& attributeName, String& value) const {
    if (doesAttributeExists(attributeName)) value = getAttributeAsString(attributeName);
}

void ConfigNode::ifExistsGetAttribute(const String& attributeName, int& value) const {
    if (doesAttributeExists(attributeName)) value = getAttributeAsInt32(attributeName);
}

void ConfigNode::ifExistsGetAttribute(const String& attributeName, unsigned int& value) const {
    if (doesAttributeExists(attributeName)) value = getAttributeAsUInt32(attributeName);
}

void ConfigNode::ifExistsGetAttribute(const String& attributeName, float& value) const {
    if (doesAttributeExists(attributeName)) value = getAttributeAsFloat(attributeName);
}

void ConfigNode::ifExistsGetAttribute(const String& attributeName, bool& value) const {
    if (doesAttributeExists(attributeName)) value = getAttributeAsBoolean(attributeName);
}

bool hasNoRepeatedElement(const ConfigNode& root, const char* section) {
    // Each element of the section's own path once, then nothing below it twice.
    const ConfigNode* node = &root;
    const char* part = section;
    while (*part != '\0') {
        const char* end = part;
        while (*end != '\0' && *end != '.') ++end;
        const String name(part, String::size_type(end - part));
        const ConfigNode* first = nullptr;
        for (const ConfigNode* child : node->getChildren()) {
            if (!(child->getName() == name)) continue;
            if (first != nullptr) {
                AR_LOG_ERROR("Configuration: %.*s is given more than once: only the first would be read",
                             int(end - section), section);
                return false;
            }
            first = child;
        }
        if (first == nullptr) return true;
        node = first;
        part = *end == '.' ? end + 1 : end;
    }
    const String repeated = node->firstRepeatedElement();
    if (repeated.empty()) return true;
    AR_LOG_ERROR("Configuration: %s.%s is given more than once: only the first would be read", section,
                 repeated.c_str());
    return false;
}

}  // namespace Common
}  // namespace AR
