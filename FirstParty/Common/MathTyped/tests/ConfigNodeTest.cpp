/*
 * Checks ConfigNode, a tree of named nodes with string attributes, together with the XML loaders
 * that fill it. The tests build a tree from XML text, files, command-line pairs or single calls,
 * then read it back through child lists and dotted paths. Failures are judged by the returned
 * value, by the captured log lines and by what the tree still holds afterwards. A capture is
 * opened or cleared right before the step under test, so that its line count belongs to that step.
 * Documents and elements obtained from the XML functions belong to the test, which hands them back
 * through XML::destroy.
 */
#include "AR/Common/ConfigNode.h"

#include "AR/Common/MemoryInFile.h"
#include "AR/Common/Path.h"
#include "AR/Common/XML.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "arError.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::MemoryBlock;
using AR::Common::MemoryInFile;
using AR::Common::Path;
using AR::Common::SmartPtr;
using AR::Common::String;
using AR::Common::XML;
using AR::Common::XmlDocument;

namespace {

// Has a declaration, a comment, line breaks and loose text around the elements, none of which may
// turn into a node. The same text serves as file content and is compared byte for byte with the
// copy a loader returns.
const char* const kLoggingXml =
    "<?xml version=\"1.0\"?>\n"
    "<!-- settings -->\n"
    "<Config>\n"
    "  <Vesko>text is ignored\n"
    "    <Logging defaultLevel=\"debug\">\n"
    "      <LogLevel name=\"VIO::EKF\" level=\"verbose\"/>\n"
    "    </Logging>\n"
    "  </Vesko>\n"
    "</Config>\n";

// Two children share the name b and only the second carries y. A lookup that stops at the first b
// therefore misses y, which tells it apart from one that searches every b.
const char* const kDuplicatesXml = "<a x=\"1\"><b/><b y=\"2\"/></a>";

// Takes the stored length instead of stopping at the first NUL, so a String that had swallowed a
// terminator byte would compare unequal to the expected text.
std::string str(const String& s) { return std::string(s.c_str(), s.length()); }

// The block is exactly as long as the bytes and no terminator is added, so a parser given this
// block has to rely on its size. Empty input skips the copy, since memcpy needs valid pointers
// even for a length of zero.
SmartPtr<MemoryBlock> blockWith(const std::string& bytes) {
    SmartPtr<MemoryBlock> block(MemoryBlock::create(bytes.size(), AR::Common::MEMORY_ALIGNMENT_8));
    if (!bytes.empty()) memcpy(block->getData(), bytes.data(), bytes.size());
    return block;
}

// Row and column (from 1) of the character at offset.
std::pair<int, int> rowColumn(const std::string& text, size_t offset) {
    int row = 1;
    size_t lineStart = 0;
    // Each newline before offset moves lineStart to the character after it. In "<a>\n  <b>\n</a>"
    // the end tag is at offset 10, and the second newline at 9 sets lineStart to 10, which gives
    // row 3, column 1.
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++row;
            lineStart = i + 1;
        }
    }
    return {row, static_cast<int>(offset - lineStart) + 1};
}

// The guard is a fixture member, so it exists before the test body starts and outlives the
// captures opened inside the body. Those inner captures are always nested within it.
class ConfigNodeTest : public ::testing::Test {
protected:
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
};

}  // namespace

// In an attribute path the last part names the attribute and the parts before it name nodes:
// "Vesko.Logging.defaultLevel" walks two nodes down and then reads defaultLevel. A node path such
// as "Vesko.Logging" ends at the node itself.
TEST_F(ConfigNodeTest, ElementsBecomeNodesBelowTheRoot) {
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kLoggingXml));
    EXPECT_EQ("Config", str(config.getName()));
    ASSERT_EQ(1u, config.getChildren().size());
    EXPECT_EQ("Vesko", str(config.getChildren()[0]->getName()));
    const ConfigNode* logging = config.getDescendent("Vesko.Logging");
    ASSERT_NE(nullptr, logging);
    EXPECT_EQ(1u, logging->getAttributes().size());
    ASSERT_EQ(1u, logging->getChildren().size());
    const ConfigNode* entry = logging->getChild("LogLevel");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("VIO::EKF", str(entry->getAttributeAsString("name")));
    EXPECT_EQ("verbose", str(entry->getAttributeAsString("level")));
    EXPECT_TRUE(entry->getChildren().empty());
    EXPECT_EQ("debug", str(config.getDescendentAttribute("Vesko.Logging.defaultLevel")));
    // The root's own name is not part of a path.
    EXPECT_EQ(nullptr, config.getDescendent("Config.Vesko"));
}

TEST_F(ConfigNodeTest, PathsResolveToTheFirstChildOfAName) {
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kDuplicatesXml));
    const ConfigNode* first = config.getChildren()[0];
    // Empty parts between dots are skipped, so "..b" amounts to "b". Comparing pointers instead of
    // names proves that the first of the two b nodes was reached.
    for (const char* path : {"b", ".b", "b.", "..b"}) EXPECT_EQ(first, config.getDescendent(path)) << path;
    // With nothing but empty parts there is no step to take, and the path resolves to the node it
    // was asked on.
    for (const char* path : {"", ".", "..."}) EXPECT_EQ(&config, config.getDescendent(path)) << path;
    EXPECT_EQ(first, config.getChild("b"));
    EXPECT_EQ(nullptr, config.getChild("c"));
    EXPECT_EQ(nullptr, config.getDescendent("b.c"));
    // Element names are matched with regard to case.
    EXPECT_EQ(nullptr, config.getDescendent("B"));
    // The path settles on the first b and does not go back to try the second one, although that
    // one has y.
    EXPECT_FALSE(config.existsDescendentAttribute("b.y"));
    EXPECT_TRUE(config.existsDescendentAttribute("x"));
    EXPECT_EQ("1", str(config.getDescendentAttribute("x")));
    // Here the node c itself is absent and the result is an empty string. The case of a node that
    // exists without the attribute has its own test below, because it is logged.
    EXPECT_EQ("", str(config.getDescendentAttribute("c.y")));
}

// A dotted path reads the first element of a name, so a section whose keys are
// read so is refused when any of its elements comes twice.
TEST_F(ConfigNodeTest, SectionsWithAnElementGivenTwiceAreRefused) {
    // The two searches cover different ground. firstRepeatedElement looks through the whole tree,
    // while the section check covers the steps leading to the section and everything below it. A
    // LogLevel given twice under Vesko.Logging is thus found from the root, yet Vesko.SLAM is
    // accepted. A second Vesko makes Vesko.SLAM refused even though SLAM stands there once, as the
    // path could lead into either.
    const struct {
        const char* xml;
        const char* section;
        const char* repeatedBelowRoot;  // firstRepeatedElement of the root
        const char* error;              // nullptr: the section is accepted
    } cases[] = {
        {"<VIO><SFConfig><Tracker a=\"1\"/><Stereo/></SFConfig></VIO>", "SFConfig", "", nullptr},
        {"<VIO><SFConfig><Tracker a=\"1\"/><Stereo/><Tracker b=\"2\"/></SFConfig></VIO>", "SFConfig",
         "SFConfig.Tracker", "Configuration: SFConfig.Tracker is given more than once: only the first would be read"},
        {"<VIO><SFConfig><Mapping><Management/><Management/></Mapping></SFConfig></VIO>", "SFConfig",
         "SFConfig.Mapping.Management",
         "Configuration: SFConfig.Mapping.Management is given more than once: only the first would be read"},
        {"<VIO><SFConfig/><SFConfig/></VIO>", "SFConfig", "SFConfig",
         "Configuration: SFConfig is given more than once: only the first would be read"},
        // Elements given twice elsewhere belong to other readers.
        {"<VIO><Vesko><SLAM><Mapper/></SLAM><Logging><LogLevel/><LogLevel/></Logging></Vesko></VIO>", "Vesko.SLAM",
         "Vesko.Logging.LogLevel", nullptr},
        {"<VIO><Vesko><SLAM/><SLAM/></Vesko></VIO>", "Vesko.SLAM", "Vesko.SLAM",
         "Configuration: Vesko.SLAM is given more than once: only the first would be read"},
        {"<VIO><Vesko><SLAM/></Vesko><Vesko/></VIO>", "Vesko.SLAM", "Vesko",
         "Configuration: Vesko is given more than once: only the first would be read"},
        {"<VIO><Vesko><SLAM><Mapper><A/><B/><A/></Mapper></SLAM></Vesko></VIO>", "Vesko.SLAM", "Vesko.SLAM.Mapper.A",
         "Configuration: Vesko.SLAM.Mapper.A is given more than once: only the first would be read"},
        // An absent section holds nothing twice.
        {"<VIO><Other/><Other/></VIO>", "Vesko.SLAM", "Other", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        ConfigNode config;
        ASSERT_TRUE(config.setFromXMLString(c.xml));
        // The result is a dotted path without the root's name, in the form getDescendent takes,
        // and an empty string when no element is repeated.
        EXPECT_EQ(c.repeatedBelowRoot, str(config.firstRepeatedElement()));
        // Opened after parsing and after the search from the root, so the message count below
        // belongs to hasNoRepeatedElement alone.
        VkTest::LogCapture log;
        EXPECT_EQ(c.error == nullptr, AR::Common::hasNoRepeatedElement(config, c.section));
        if (c.error != nullptr) {
            // Matching the end of the message leaves open whatever the logger puts before "ERROR:
            // ". The total count below then rules out a second message, and any message for an
            // accepted section.
            EXPECT_EQ(1, log.countEnding(std::string("ERROR: ") + c.error));
        }
        EXPECT_EQ(c.error == nullptr ? 0u : 1u, log.messages().size());
    }
}

// The path b.y finds the first b, which has no y. The const map lookup then logs its assertion and
// the caller still gets an empty string, so code that expects an attribute to be optional should
// ask existsDescendentAttribute first.
TEST_F(ConfigNodeTest, ReadingAMissingAttributeOfAnExistingNodeIsReported) {
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kDuplicatesXml));
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_EQ("", str(config.getDescendentAttribute("b.y")));
    ASSERT_EQ(1u, target.lines().size());
    // A find result of 0 means that the line starts with this text. What follows the assertion
    // text is left open.
    EXPECT_EQ(0u, target.lines()[0].find("AR ERROR: AR_ASSERT find(k) != end() && \"operator[] const can not insert "
                                       "non-existent keys\" "))
        << target.lines()[0];
}

// The result tells whether a node had to be created, not whether the value was stored. The first
// write to p.q.r creates p and q and returns true, while the second finds both, replaces v by w
// and returns false.
TEST_F(ConfigNodeTest, SetDescendentAttributeCreatesMissingNodes) {
    ConfigNode config;
    EXPECT_TRUE(config.setDescendentAttribute("p.q.r", "v"));
    EXPECT_EQ("v", str(config.getDescendentAttribute("p.q.r")));
    ASSERT_NE(nullptr, config.getDescendent("p.q"));
    EXPECT_FALSE(config.setDescendentAttribute("p.q.r", "w"));
    EXPECT_EQ("w", str(config.getDescendentAttribute("p.q.r")));
    // A new attribute on an existing node counts as updated.
    EXPECT_FALSE(config.setDescendentAttribute("p.s", "1"));
    // A path without a dot has no node part, so the attribute lands on config itself and no node
    // is created.
    EXPECT_FALSE(config.setDescendentAttribute("top", "2"));
    EXPECT_EQ("2", str(config.getDescendentAttribute("top")));
    // Existing nodes are followed, the rest is created; empty parts are skipped.
    EXPECT_TRUE(config.setDescendentAttribute("p..t.u", "3"));
    // Both p.q.r and p..t.u went through the same p, so config still has one child. Below p there
    // are now q and t, while p.s added an attribute and no node.
    EXPECT_EQ(1u, config.getChildren().size());
    EXPECT_EQ(2u, config.getDescendent("p")->getChildren().size());
    EXPECT_EQ("3", str(config.getDescendentAttribute("p.t.u")));
}

TEST_F(ConfigNodeTest, AttributesAreSortedUniqueAndNeedAName) {
    ConfigNode node;
    node.addAttribute("b", "1");
    node.addAttribute("a", "2");
    node.addAttribute("b", "3");
    // Three calls leave two entries because the second "b" replaces the value of the first.
    ASSERT_EQ(2u, node.getAttributes().size());
    // "a" was added after "b" and still comes first, so iteration follows the key and not the
    // order of insertion.
    EXPECT_EQ("a", str(node.getAttributes().begin()->first));
    EXPECT_EQ("3", str(node.getAttributeAsString("b")));

    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    node.addAttribute("", "4");
    // Stored all the same.
    EXPECT_TRUE(node.doesAttributeExists(""));
    // The two lines are gathered over both calls made with an empty name, addAttribute and
    // doesAttributeExists. The assertions report and let the call go on, which is why the entry
    // exists and the count below rises to 3.
    ASSERT_EQ(2u, target.lines().size());
    EXPECT_EQ(0u, target.lines()[0].find("AR ERROR: AR_ASSERT key.length()>0 ")) << target.lines()[0];
    EXPECT_EQ(0u, target.lines()[1].find("AR ERROR: AR_ASSERT name.length()>0 ")) << target.lines()[1];
    EXPECT_EQ(3u, node.getAttributes().size());
}

TEST_F(ConfigNodeTest, MalformedTextIsReportedWithRowAndColumnAndChangesNothing) {
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kDuplicatesXml));
    const std::string bad = "<a>\n  <b>\n</a>";
    // The parser reports the place where the end tag that does not match begins, here row 3,
    // column 1.
    const auto position = rowColumn(bad, bad.find("</a>"));
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_FALSE(config.setFromXMLString(bad.c_str()));
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ("AR ERROR: Got XML parsing error! Error reading end tag., line " + std::to_string(position.first) +
                  ", col " + std::to_string(position.second) + "\n",
              target.lines()[0]);
    // The tree from the earlier successful load must survive, so a load may replace the content
    // only once parsing has succeeded.
    EXPECT_EQ("a", str(config.getName()));
    EXPECT_EQ(2u, config.getChildren().size());

    // No element at all: false, quietly.
    target.clear();
    EXPECT_FALSE(config.setFromXMLString("<!-- nothing -->"));
    EXPECT_TRUE(target.lines().empty());
    EXPECT_EQ(2u, config.getChildren().size());
    // A null document is refused through the return value, like text without an element.
    EXPECT_FALSE(config.setFromXMLDocument(nullptr));
}

// Loading does not merge: the name, attributes and children of the first text are all gone after
// the second. updateFromXMLFile is the call that keeps existing content.
TEST_F(ConfigNodeTest, LoadingReplacesTheWholeContent) {
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kDuplicatesXml));
    ASSERT_TRUE(config.setFromXMLString("<z k=\"v\"><c/></z>"));
    EXPECT_EQ("z", str(config.getName()));
    EXPECT_EQ(1u, config.getAttributes().size());
    EXPECT_FALSE(config.existsDescendentAttribute("x"));
    ASSERT_EQ(1u, config.getChildren().size());
    EXPECT_EQ("c", str(config.getChildren()[0]->getName()));
}

TEST_F(ConfigNodeTest, FilesLoadAndFailWithTheirMessages) {
    VkTest::TempDir folder;
    const std::string good = folder.path("good.xml");
    const std::string empty = folder.path("empty.xml");
    const std::string missing = folder.path("missing.xml");
    VkTest::TempDir::write(good, kLoggingXml);
    VkTest::TempDir::write(empty, "<!-- no element -->");

    ConfigNode config;
    EXPECT_TRUE(config.setFromXMLFile(good.c_str()));
    EXPECT_EQ("debug", str(config.getDescendentAttribute("Vesko.Logging.defaultLevel")));

    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_FALSE(config.setFromXMLFile(missing.c_str()));
    EXPECT_FALSE(config.setFromXMLFile(empty.c_str()));
    // A file that cannot be opened gives two lines, one for opening and one for loading. A file
    // that opens but holds no element gives a single line about parsing. Comparing the whole
    // vector fixes their number and order as well.
    const std::vector<std::string> expected = {
        "AR ERROR: Failed opening XML file '" + missing + "'\n",
        "AR ERROR: Failed loading XML from file '" + missing + "'\n",
        "AR ERROR: Parsing XML from file " + empty + " returned 0 (XML syntax error)\n",
    };
    EXPECT_EQ(expected, target.lines());
    // The content of the good file is still there after both failed loads.
    EXPECT_EQ("Config", str(config.getName()));
    arGetError();
}

// A constructor has no result to return, so the log is where a failed load shows. The object must
// still be a valid empty node that can be filled by other means.
TEST_F(ConfigNodeTest, ConstructorReportsFailuresAndStaysUsable) {
    VkTest::TempDir folder;
    const std::string good = folder.path("good.xml");
    VkTest::TempDir::write(good, kDuplicatesXml);
    ConfigNode loaded(good.c_str());
    EXPECT_EQ("1", str(loaded.getDescendentAttribute("x")));

    // Set before either failing constructor runs, so the same level holds for both line counts.
    Logger::getInstance().setLevel(Logger::LEVEL_ERROR);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    ConfigNode unnamed(nullptr);
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ(0u, target.lines()[0].find("AR ERROR: AR_ASSERT filenameXML ")) << target.lines()[0];

    target.clear();
    ConfigNode broken(folder.path("missing.xml").c_str());
    ASSERT_FALSE(target.lines().empty());
    // The assertion comes after the lines about the file itself, hence the look at the last line
    // instead of the first.
    EXPECT_EQ(0u, target.lines().back().find("AR ERROR: AR_ASSERT wasSet && \"Failed loading/parsing XML from file\" "))
        << target.lines().back();
    EXPECT_TRUE(broken.getChildren().empty());
    // True because node a had to be created, which shows that the failed load left nothing behind.
    EXPECT_TRUE(broken.setDescendentAttribute("a.b", "1"));
    arGetError();
}

// The root of the update file is matched to config whatever its name, so "Other" does not replace
// "a". Attributes overwrite or add: x goes from 1 to 9 and n is new. Each child element is merged
// into the first child of its name, or creates one if there is none. Both b elements thus end up
// in the first b, and c becomes a third child.
TEST_F(ConfigNodeTest, UpdateFromFileMergesIntoTheFirstChildOfEachName) {
    VkTest::TempDir folder;
    const std::string update = folder.path("update.xml");
    VkTest::TempDir::write(update, "<Other x=\"9\" n=\"new\"><b y=\"3\" z=\"4\"><deep/></b><b w=\"5\"/><c/></Other>");
    ConfigNode config;
    ASSERT_TRUE(config.setFromXMLString(kDuplicatesXml));
    EXPECT_TRUE(config.updateFromXMLFile(update.c_str()));
    EXPECT_EQ("a", str(config.getName()));
    EXPECT_EQ("9", str(config.getDescendentAttribute("x")));
    EXPECT_EQ("new", str(config.getDescendentAttribute("n")));
    // Both 'b' elements merged into the first 'b'.
    EXPECT_EQ("3", str(config.getDescendentAttribute("b.y")));
    EXPECT_EQ("5", str(config.getDescendentAttribute("b.w")));
    EXPECT_NE(nullptr, config.getDescendent("b.deep"));
    ASSERT_EQ(3u, config.getChildren().size());
    // The second b keeps its own y="2": no element of the update reaches it, not even the second b
    // of the file.
    EXPECT_EQ("2", str(config.getChildren()[1]->getAttributeAsString("y")));
    EXPECT_EQ("c", str(config.getChildren()[2]->getName()));

    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // A file that cannot be opened counts as nothing to merge: the result is true, one line is
    // logged and the tree stays as it was. A caller that must know whether the file was read
    // cannot tell from the result.
    EXPECT_TRUE(config.updateFromXMLFile(folder.path("missing.xml").c_str()));
    EXPECT_EQ((std::vector<std::string>{"AR ERROR: Failed opening XML file '" + folder.path("missing.xml") + "'\n"}),
              target.lines());
    EXPECT_EQ(3u, config.getChildren().size());
    arGetError();
}

// An argument that starts with the prefix holds the attribute path right behind it, and the next
// argument is the value: "-ca.b" "1" sets a.b to 1. In each call here the result is one less than
// the argument count, so it is not the number of pairs set.
TEST_F(ConfigNodeTest, CommandLinePairsSetAttributes) {
    ConfigNode config;
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    const char* two[] = {"prog", "-ca.b"};
    // The prefixed argument is the last one and has no value after it, so nothing is set.
    EXPECT_EQ(1, config.updateCommonConfigCommandLine(2, two, "-c"));
    EXPECT_TRUE(config.getChildren().empty());

    const char* arguments[] = {"prog", "-ca.b", "1", "-cx"};
    // One pair is set and the trailing "-cx" is dropped for want of a value, yet the result is 3.
    EXPECT_EQ(3, config.updateCommonConfigCommandLine(4, arguments, "-c"));
    EXPECT_EQ("1", str(config.getDescendentAttribute("a.b")));
    EXPECT_FALSE(config.existsDescendentAttribute("x"));

    // Arguments without the prefix are passed over wherever they stand, here "skip" ahead of the
    // pairs and "tail" behind them.
    const char* again[] = {"prog", "skip", "-ca.b", "2", "-cVesko.Logging.defaultLevel", "verbose", "tail"};
    EXPECT_EQ(6, config.updateCommonConfigCommandLine(7, again, "-c"));
    EXPECT_EQ("2", str(config.getDescendentAttribute("a.b")));
    EXPECT_EQ("verbose", str(config.getDescendentAttribute("Vesko.Logging.defaultLevel")));

    const std::vector<std::string> expected = {
        "AR DEBUG: AR::Common::setCommonConfigCommandLine set a.b = 1 -> created\n",
        "AR DEBUG: AR::Common::setCommonConfigCommandLine set a.b = 2 -> updated\n",
        "AR DEBUG: AR::Common::setCommonConfigCommandLine set Vesko.Logging.defaultLevel = verbose -> created\n",
    };
    // "created" and "updated" agree with the result of setDescendentAttribute: a.b is created with
    // its node a, then updated once that node exists.
    EXPECT_EQ(expected, target.lines());

    // An empty prefix takes no argument.
    EXPECT_EQ(6, config.updateCommonConfigCommandLine(7, again, ""));
    // An empty prefix would match every argument. The unchanged count shows that no pair was
    // taken.
    EXPECT_EQ(3u, target.lines().size());
}

TEST_F(ConfigNodeTest, MemoryBlocksParseWithOrWithoutTerminator) {
    const std::string text = kDuplicatesXml;
    // The second form is one byte longer, as the terminator counts towards the block's size. Both
    // must give the same document, and a copy without the extra byte.
    for (const std::string& bytes : {text, text + std::string(1, '\0')}) {
        String copy;
        XmlDocument* document = XML::load(blockWith(bytes), &copy);
        ASSERT_NE(nullptr, document) << bytes.size();
        EXPECT_EQ(text, str(copy));
        ConfigNode config;
        EXPECT_TRUE(config.setFromXMLDocument(document));
        EXPECT_EQ("2", str(config.getChildren()[1]->getAttributeAsString("y")));
        XML::destroy(document);
        // destroy takes the pointer by reference and resets it, so the variable cannot be used
        // afterwards by mistake.
        EXPECT_EQ(nullptr, document);
    }
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_EQ(nullptr, XML::load(blockWith("<a><b></a>")));
    EXPECT_EQ(nullptr, XML::load(blockWith("")));
    EXPECT_EQ(nullptr, XML::load(SmartPtr<MemoryBlock>()));
    // Three loads fail but only two lines appear: a null block gives nullptr without a message.
    ASSERT_EQ(2u, target.lines().size());
    // In "<a><b></a>" the end tag starts at offset 6, which is column 7 counted from 1.
    EXPECT_EQ("AR ERROR: Got XML parsing error! Error reading end tag., line 1, col 7\n", target.lines()[0]);
    EXPECT_EQ(0u, target.lines()[1].find("AR ERROR: Got XML parsing error! Error document empty."));
}

TEST_F(ConfigNodeTest, InputFilesAndPathsLoad) {
    MemoryInFile file(blockWith(kDuplicatesXml));
    String copy;
    XmlDocument* fromFile = XML::load(&file, &copy);
    ASSERT_NE(nullptr, fromFile);
    EXPECT_EQ(kDuplicatesXml, str(copy));
    EXPECT_STREQ("a", fromFile->RootElement()->Value());
    XML::destroy(fromFile);

    VkTest::TempDir folder;
    const std::string onDisk = folder.path("c.xml");
    VkTest::TempDir::write(onDisk, kLoggingXml);
    XmlDocument* fromPath = XML::load(Path(onDisk.c_str()), 0);
    ASSERT_NE(nullptr, fromPath);
    EXPECT_STREQ("Config", fromPath->RootElement()->Value());
    XML::destroy(fromPath);

    ARFilePath record = {onDisk.c_str(), nullptr};
    XmlDocument* fromRecord = XML::load(record, &copy);
    ASSERT_NE(nullptr, fromRecord);
    // copy still held the text of the first load, so this also shows that a load replaces the
    // string instead of appending to it.
    EXPECT_EQ(kLoggingXml, str(copy));
    XML::destroy(fromRecord);

    const std::string missing = folder.path("none.xml");
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_EQ(nullptr, XML::load(Path(missing.c_str()), 0));
    ARFilePath missingRecord = {missing.c_str(), nullptr};
    EXPECT_EQ(nullptr, XML::load(missingRecord));
    // Two loads failed and one line was logged between them, so one of the two fails quietly.
    // Callers have to test the returned pointer and cannot rely on the log.
    EXPECT_EQ((std::vector<std::string>{"AR ERROR: Failed opening XML file '" + missing + "'\n"}), target.lines());
    arGetError();
}

TEST_F(ConfigNodeTest, DocumentsAndElementsFromText) {
    XmlDocument* document = nullptr;
    const char* text = "<a/>rest";
    // The result points into the given text, just behind the parsed document: "<a/>" takes 4
    // characters, so it is the address of "rest". Parsing can go on from there.
    EXPECT_EQ(text + 4, XML::createDocumentFromString(text, document));
    ASSERT_NE(nullptr, document);
    EXPECT_STREQ("a", document->RootElement()->Value());
    XML::destroy(document);

    document = nullptr;
    EXPECT_EQ(nullptr, XML::createDocumentFromString("", document));
    // Even when parsing fails and the result is nullptr, a document has been created and has to be
    // destroyed.
    EXPECT_NE(nullptr, document);
    XML::destroy(document);

    TiXmlElement* element = nullptr;
    const char* elementText = "<x k=\"1\"><y/></x>tail";
    // Parsing ends behind the end tag of x, not behind the nested y.
    EXPECT_STREQ("tail", XML::createElementFromString(elementText, element));
    ASSERT_NE(nullptr, element);
    EXPECT_STREQ("x", element->Value());
    EXPECT_STREQ("1", element->Attribute("k"));
    XML::destroy(element);
    EXPECT_EQ(nullptr, element);

    EXPECT_EQ(nullptr, XML::createElementFromString("junk", element));
    // Unlike a document, an element is not created when the text holds none. The destroy call
    // below therefore receives a null pointer.
    EXPECT_EQ(nullptr, element);
    XML::destroy(element);
}
