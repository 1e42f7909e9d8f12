// Configuration texts: the XML loaders, the tree built from them and every typed
// reader, applied to the paths of the attributes the text itself holds. The
// nesting that the loaders count before parsing must be the nesting the parser
// builds.
#include "AR/Common/ConfigNode.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/Path.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/XML.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "FuzzSupport.h"
#include "AR/Common/internal/XMLParse.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using AR::Common::ConfigNode;
using AR::Common::String;

// Enough reads to reach every reader without making one input slow.
const size_t kMaxReads = 48;

template <class T>
void readAs(const ConfigNode& root, const String& path) {
    T value{};
    root.ifExistsGetDescendentAttribute(path, value, "fuzz");
}

void readEveryType(const ConfigNode& root, const String& path) {
    readAs<String>(root, path);
    readAs<AR::Common::Path>(root, path);
    readAs<bool>(root, path);
    readAs<double>(root, path);
    readAs<float>(root, path);
    readAs<int>(root, path);
    readAs<unsigned int>(root, path);
    readAs<unsigned long>(root, path);
    readAs<unsigned char>(root, path);
    readAs<AR::Math::Vector<float, 2>>(root, path);
    readAs<AR::Math::Vector<float, 3>>(root, path);
    readAs<AR::Math::Vector<int, 2>>(root, path);
    readAs<AR::Math::Vector<int, 3>>(root, path);
    readAs<AR::Math::Vector<double, 2>>(root, path);
    readAs<AR::Math::Vector<double, 3>>(root, path);
    readAs<AR::Math::Vector<float, 4>>(root, path);
    readAs<AR::Math::Vector<double, 4>>(root, path);
    readAs<AR::Math::Vector<float, 6>>(root, path);
    readAs<AR::Math::Vector<double, 6>>(root, path);
    readAs<AR::Math::Vector<float, 8>>(root, path);
    readAs<AR::Math::Matrix<float, 3, 3>>(root, path);
}

void readRepeated(const ConfigNode& root, const String& parent, const String& childAttribute) {
    root.getRepetitiveDescendentAttributes<String>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<bool>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<float>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<unsigned int>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<unsigned char>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<AR::Math::Vec2I>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<AR::Math::Vec3F>(parent, childAttribute);
    root.getRepetitiveDescendentAttributes<AR::Math::Vec8F>(parent, childAttribute);
}

// Walks the tree without recursion; every attribute is read through its dotted
// path and, as one of its parent's repeated children, through the parent's path.
void readTree(const ConfigNode& root) {
    struct Item {
        const ConfigNode* node;
        std::string path;
    };
    std::vector<Item> pending{{&root, std::string()}};
    size_t reads = 0;
    while (!pending.empty() && reads < kMaxReads) {
        const Item item = pending.back();
        pending.pop_back();
        for (const auto& attribute : item.node->getAttributes()) {
            if (++reads > kMaxReads) break;
            const std::string name(attribute.first.c_str());
            const String path((item.path.empty() ? name : item.path + "." + name).c_str());
            readEveryType(root, path);
            root.existsDescendentAttribute(path);
            if (!item.path.empty()) {
                const size_t dot = item.path.rfind('.');
                const std::string parent = dot == std::string::npos ? std::string() : item.path.substr(0, dot);
                const std::string child = dot == std::string::npos ? item.path : item.path.substr(dot + 1);
                readRepeated(root, String(parent.c_str()), String((child + "." + name).c_str()));
            }
        }
        for (const ConfigNode* child : item.node->getChildren()) {
            const std::string name(child->getName().c_str());
            pending.push_back({child, item.path.empty() ? name : item.path + "." + name});
        }
    }
}

// The element levels of a parsed document, counted without recursion.
int documentDepth(const TiXmlDocument& document) {
    struct Item {
        const TiXmlNode* node;
        int depth;
    };
    std::vector<Item> pending{{&document, 0}};
    int deepest = 0;
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (item.depth > deepest) deepest = item.depth;
        for (const TiXmlNode* child = item.node->FirstChild(); child; child = child->NextSibling()) {
            if (child->ToElement()) pending.push_back({child, item.depth + 1});
        }
    }
    return deepest;
}

// The parser itself, on texts the count lets through and on texts a little
// deeper (its recursion is safe there): a parsed document is exactly as deep as
// counted; a failed one has at most the one element more that failed at its name.
void checkNestingCount(const std::string& text) {
    const AR::Common::XMLParseCopy copy(text.c_str());
    const int counted = AR::Common::xmlNestingDepth(copy.get(), 4 * AR::Common::XML::MAX_NESTING);
    if (counted > 4 * AR::Common::XML::MAX_NESTING) return;
    TiXmlDocument document;
    document.Parse(copy.get(), nullptr, TIXML_DEFAULT_ENCODING);
    const int built = documentDepth(document);
    if (document.Error() ? built > counted + 1 : built != counted) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkNestingCount(text);

    ConfigNode root;
    if (root.setFromXMLString(text.c_str())) readTree(root);

    // The same bytes as a block that need not end in 0.
    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(size, AR::Common::MEMORY_ALIGNMENT_1));
    if (block && block->getData()) {
        if (size > 0) std::memcpy(block->getData(), data, size);
        String copy;
        AR::Common::XmlDocument* document = AR::Common::XML::load(block, &copy);
        ConfigNode fromDocument;
        fromDocument.setFromXMLDocument(document);
        AR::Common::XML::destroy(document);
    }

    AR::Common::XmlDocument* document = nullptr;
    AR::Common::XML::createDocumentFromString(text.c_str(), document);
    AR::Common::XML::destroy(document);
    TiXmlElement* element = nullptr;
    AR::Common::XML::createElementFromString(text.c_str(), element);
    AR::Common::XML::destroy(element);
    return 0;
}
