// Texts nested deeper than XML::MAX_NESTING levels are refused before the XML
// parser (which recurses once per level) sees them, whatever construct hides the
// nesting; trees are built and destroyed without recursion; and a text is never
// read past its end.
#include "AR/Common/ConfigNode.h"

#include "AR/Common/MemoryBlock.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/XML.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using AR::Common::ConfigNode;
using AR::Common::String;
using AR::Common::XML;
using AR::Common::XmlDocument;

namespace {

const char* const kRefused = "ERROR: Refused XML text nested deeper than 256 levels";

// levels elements "<e>" inside each other under the root "<Root>" (which counts as one).
std::string nested(int levels, const std::string& open = "<e>", const std::string& close = "</e>") {
    std::string text = "<Root>";
    for (int i = 1; i < levels; ++i) text += open;
    for (int i = 1; i < levels; ++i) text += close;
    return text + "</Root>";
}

// Levels of the tree below and including node, counted without recursion.
int treeDepth(const ConfigNode& root) {
    struct Item {
        const ConfigNode* node;
        int depth;
    };
    std::vector<Item> pending{{&root, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (item.depth > deepest) deepest = item.depth;
        for (const ConfigNode* child : item.node->getChildren()) pending.push_back({child, item.depth + 1});
    }
    return deepest;
}

}  // namespace

TEST(XMLNesting, TheLimitIs256Levels) {
    EXPECT_EQ(256, XML::MAX_NESTING);
    struct Case {
        int levels;
        bool accepted;
    };
    for (const Case& c : {Case{255, true}, Case{256, true}, Case{257, false}, Case{300, false}}) {
        VkTest::LogCapture capture;
        ConfigNode node;
        ASSERT_TRUE(node.setFromXMLString("<Old keep=\"1\"/>"));
        const std::string text = nested(c.levels);
        EXPECT_EQ(c.accepted, node.setFromXMLString(text.c_str())) << c.levels;
        if (c.accepted) {
            EXPECT_EQ(c.levels, treeDepth(node));
            EXPECT_EQ(0, capture.count("ERROR"));
        } else {
            // Refused with one line; the node keeps its content.
            EXPECT_EQ(std::vector<std::string>{kRefused}, capture.messages());
            EXPECT_STREQ("Old", node.getName().c_str());
            EXPECT_TRUE(node.doesAttributeExists(String("keep")));
        }
    }
    // An empty element is a level too: "<x/>" inside the innermost "<e>".
    VkTest::LogCapture capture;
    ConfigNode node;
    EXPECT_TRUE(node.setFromXMLString(nested(255).insert(6 + 3 * 254, "<x/>").c_str()));
    EXPECT_EQ(256, treeDepth(node));
    EXPECT_FALSE(node.setFromXMLString(nested(256).insert(6 + 3 * 255, "<x/>").c_str()));
    EXPECT_EQ(1, capture.countEnding("Refused XML text nested deeper than 256 levels"));
}

TEST(XMLNesting, AHundredThousandLevelsAreRefusedByEveryLoader) {
    const std::string text = nested(100000);
    VkTest::LogCapture capture;

    ConfigNode node;
    EXPECT_FALSE(node.setFromXMLString(text.c_str()));

    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(text.size(), AR::Common::MEMORY_ALIGNMENT_1));
    std::memcpy(block->getData(), text.data(), text.size());
    EXPECT_EQ(nullptr, XML::load(block));

    VkTest::TempDir dir;
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("deep.xml"), text));
    EXPECT_FALSE(node.setFromXMLFile(dir.path("deep.xml").c_str()));
    EXPECT_TRUE(node.updateFromXMLFile(dir.path("deep.xml").c_str()));

    XmlDocument* document = nullptr;
    EXPECT_EQ(nullptr, XML::createDocumentFromString(text.c_str(), document));
    ASSERT_NE(nullptr, document);
    EXPECT_EQ(nullptr, document->RootElement());
    XML::destroy(document);
    TiXmlElement* element = nullptr;
    EXPECT_EQ(nullptr, XML::createElementFromString(text.c_str(), element));
    EXPECT_EQ(nullptr, element);

    EXPECT_EQ(6, capture.countEnding("Refused XML text nested deeper than 256 levels"));
    EXPECT_EQ(0, node.getChildren().size());
}

// Constructs in which the parser nests while a plain tag count would not: a
// malformed character reference that the parser steps over up to its ';' (taking
// the end tag inside with it), and in UTF-8 texts a lead byte that takes the next
// bytes with it. And constructs in which tags do not nest: comments, CDATA,
// attribute values, processing instructions.
TEST(XMLNesting, DepthIsCountedAsTheParserNests) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::string siblings;
    for (int i = 0; i < 1000; ++i) siblings += "<s><t/></s>";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"reference hides end tags", nested(300, "<a>&#x</a>x1;", ""), false},
        {"decimal reference hides end tags", nested(300, "<a>&#</a>#1;", ""), false},
        {"UTF-8 lead byte hides end tags", utf8 + nested(300, "<a>\xE0</a>", ""), false},
        {"UTF-8 by byte order mark", "\xEF\xBB\xBF" + nested(300, "<a>\xE0</a>", ""), false},
        {"lead byte without UTF-8", nested(300, "<a>\xE0x</a>", ""), true},
        {"tags in a comment", "<Root><!--" + nested(300) + "--></Root>", true},
        {"tags in CDATA", "<Root><![CDATA[" + nested(300) + "]]></Root>", true},
        {"tags in attribute values", "<Root a='" + nested(300) + "'/>", true},
        {"tags in a processing instruction", "<Root><?pi " + nested(300) + "?></Root>", false},
        {"end tags behind quoted '>'", nested(300, "<a x='>'>", "</a>"), false},
        {"siblings are no nesting", "<Root>" + siblings + "</Root>", true},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        ConfigNode node;
        node.setFromXMLString(c.text.c_str());
        EXPECT_EQ(c.accepted ? 0 : 1, capture.countEnding("Refused XML text nested deeper than 256 levels"))
            << c.name;
    }
}

TEST(XMLNesting, ATextThatStartsNoElementMakesNoElement) {
    for (const char* text : {"<", "< ", "<1a/>", "", "  ", "text<a/>"}) {
        TiXmlElement* element = nullptr;
        EXPECT_EQ(nullptr, XML::createElementFromString(text, element)) << text;
        EXPECT_EQ(nullptr, element) << text;
    }
    TiXmlElement* element = nullptr;
    const char* text = " <a x='1'><b/></a>tail";
    EXPECT_EQ(text + 18, XML::createElementFromString(text, element));
    ASSERT_NE(nullptr, element);
    EXPECT_STREQ("1", element->Attribute("x"));
    XML::destroy(element);
}

// The parser steps over a multi-byte UTF-8 character whole: at the end of a text it
// would read past the terminator. Each text sits at the end of a page whose next
// page is unreadable.
TEST(XMLNesting, TextsEndingInsideAUTF8CharacterAreNotReadPastTheirEnd) {
    const long page = sysconf(_SC_PAGESIZE);
    char* pages = static_cast<char*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pages));
    ASSERT_EQ(0, mprotect(pages + page, size_t(page), PROT_NONE));
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& body :
         {utf8 + "<a>\xE0", utf8 + "<a>\xF0", bom + "<a>\xF4", utf8 + "<a x='\xE2", utf8 + "<a>\xC3"}) {
        char* text = pages + page - (body.size() + 1);
        std::memcpy(text, body.c_str(), body.size() + 1);
        VkTest::LogCapture capture;
        ConfigNode node;
        EXPECT_FALSE(node.setFromXMLString(text));
        XmlDocument* document = nullptr;
        const char* end = XML::createDocumentFromString(text, document);
        EXPECT_TRUE(end == nullptr || (end >= text && end <= text + body.size()));
        XML::destroy(document);
    }
    munmap(pages, size_t(2 * page));
}

TEST(XMLNesting, DeepTreesMadeByPathsAreDestroyedWithoutRecursion) {
    std::string path;
    for (int i = 0; i < 100000; ++i) path += "p.";
    path += "value";
    ConfigNode* node = new ConfigNode();
    EXPECT_TRUE(node->setDescendentAttribute(String(path.c_str()), String("1")));
    EXPECT_EQ(100001, treeDepth(*node));
    EXPECT_TRUE(node->existsDescendentAttribute(String(path.c_str())));
    delete node;
}
