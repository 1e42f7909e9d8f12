// The vocabulary tree: the built-in vocabulary's shape, reading (and refusing)
// tree files, the pooled leaf lists, storing, removing and searching.
#include "Relocator/FeatureDB.h"
#include "Relocator/FeatureExtractor.h"
#include "Relocator/FeatureIdentifier.h"
#include "Relocator/UnivKMeansTree.h"

#include "Relocator/UniversalKMeansData.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "RelocatorTestImages.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Relocator::FeatureDB;
using Relocator::FeatureIdentifier;
using Relocator::SearchParams;
using Relocator::UnivKMeansTree;
using Tree = UnivKMeansTree;

// The top bit of a child entry tells a leaf from an inner node, and the other 31 bits are the
// index into that kind's array. LEAF | 3 is leaf 3, while a plain 3 is inner node 3.
const uint32_t LEAF = 0x80000000u;
// The 20 is the leaf limit behind the bound of 27 in the search tests. The 0.3f and 0.0f are the
// same two values that the tests hand to storeGeneric, so both ways of storing run under equal
// settings.
const SearchParams kStoreParams = {1, 0.3f, 0.0f, 20, 0.2f};

// ---- tree files made by the tests ----

struct FileNode {
    int8_t centre[36];
    float stdDev;
    std::vector<uint32_t> children;
};

// The centre depends on the seed alone, so two calls with one seed give equal centres whatever
// their spread or children. Components run from -127 to 127; -128 is left out, so a centre can be
// negated without leaving int8_t.
FileNode node(int seed, float stdDev = 0.1f, std::vector<uint32_t> children = {}) {
    FileNode n;
    std::mt19937 rng(unsigned(seed) + 1000u);
    for (int8_t& c : n.centre) c = int8_t(int(rng() % 255) - 127);
    n.stdDev = stdDev;
    n.children = children;
    return n;
}

// Writes the low byte first whatever the host's byte order: 9 becomes the bytes 09 00 00 00.
void put32(std::string& s, uint32_t v) {
    for (int b = 0; b < 4; ++b) s.push_back(char(v >> (8 * b)));
}

// The defaults are the values the reader accepts, so a test spoils one field and leaves the others
// valid. Type 9 is SCHAR in the reader's table of names.
struct Header {
    uint32_t type = 9, indexSize = 4, length = 36, branching = 8;
    // These are signed and wider than the file's 32-bit fields, so that -1 stays apart from every
    // size a test may want to declare, zero included.
    int64_t innerBytes = -1, leafBytes = -1;  // -1: the records' sizes
};

// Lays out a file as a 39-byte header (seven identifier bytes and eight 32-bit fields), then the
// inner records, then the leaf records. One inner node with two leaves gives 39 + 52 + 80 = 171
// bytes. Nothing is checked here, which lets the tests build inconsistent trees.
std::string treeFile(const std::vector<FileNode>& inner, const std::vector<FileNode>& leaves, Header h = Header()) {
    std::string body;
    uint32_t innerBytes = 0;
    for (const FileNode& n : inner) {
        body.append(reinterpret_cast<const char*>(n.centre), 36);
        uint32_t f;
        std::memcpy(&f, &n.stdDev, 4);
        put32(body, f);
        put32(body, uint32_t(n.children.size()));
        for (uint32_t c : n.children) put32(body, c);
        // An inner record is 36 centre bytes, 4 for the spread, 4 for the child count and 4 for
        // each child, so a node with eight children takes 76. A leaf record has neither count nor
        // children and takes 40.
        innerBytes += 44 + 4 * uint32_t(n.children.size());
    }
    for (const FileNode& n : leaves) {
        body.append(reinterpret_cast<const char*>(n.centre), 36);
        uint32_t f;
        std::memcpy(&f, &n.stdDev, 4);
        put32(body, f);
    }
    std::string s = "SEARCHU";
    // The order of these eight fields is the file format; the two block sizes come last and can be
    // overridden through the header to disagree with the records.
    for (uint32_t v : {h.type, h.indexSize, h.length, h.branching, uint32_t(inner.size()), uint32_t(leaves.size()),
                       h.innerBytes >= 0 ? uint32_t(h.innerBytes) : innerBytes,
                       h.leafBytes >= 0 ? uint32_t(h.leafBytes) : 40 * uint32_t(leaves.size())})
        put32(s, v);
    return s + body;
}

// A memory file over a copy of the bytes.
struct MemoryFile {
    // block() is static, so it can run here before the file member exists.
    explicit MemoryFile(const std::string& bytes) : file(block(bytes)) {}
    static AR::Common::SmartPtr<AR::Common::MemoryBlock> block(const std::string& bytes) {
        AR::Common::SmartPtr<AR::Common::MemoryBlock> b(
            AR::Common::MemoryBlock::create(bytes.size(), AR::Common::MEMORY_ALIGNMENT_16));
        if (!bytes.empty()) std::memcpy(b->getData(), bytes.data(), bytes.size());
        return b;
    }
    // Returns its own copy of the text, so callers do not depend on the lifetime of the temporary
    // path object.
    std::string path() { return file.getPath().getFull().c_str(); }
    AR::Common::MemoryInFile file;
};

// The length is passed explicitly because the data holds zero bytes, at which a plain C string
// would end.
std::string builtIn() {
    return std::string(reinterpret_cast<const char*>(AR::CV::UniversalKMeansData::universalKmeans4096),
                       AR::CV::UniversalKMeansData::universalKmeans4096Size);
}

// Read, standard deviations, packed child copies and pools, as the feature set loads it.
bool load(Tree& tree, const std::string& bytes, bool blockRead = false) {
    // This file is destroyed when load() returns, while the tests go on using the tree, so the
    // tree has to hold its own nodes by then.
    MemoryFile f(bytes);
    if (!tree.read(&f.file, blockRead, nullptr)) return false;
    if (tree.getINodes().size() > 0) {
        // The order matters: the spreads and the packed copies are filled from nodes already read,
        // and the packed copies need their memory allocated first. A tree without inner nodes has
        // no root to start from and skips all three steps.
        tree.populateStdDev(tree.getINodes()[0]);
        if (!tree.allocateEmbeddedClusters()) return false;
        tree.populateEmbeddedChildData(tree.getINodes()[0]);
    }
    // The first block size is 16 and each level doubles it; 1.5 is the growth factor of every
    // pool. The pool test below checks these values.
    tree.setupIndices(16, 2.0f, 1.5f);
    return true;
}

FeatureDB feature(std::mt19937& rng) {
    FeatureDB f;
    int32_t norm = 0;
    for (int8_t& c : f.descriptor.data) {
        c = int8_t(int(rng() % 255) - 127);
        norm += c * c;
    }
    // The argument is the sum of squares of the final components, so this call has to follow the
    // last change to the data. The sum is at most 36 * 127 * 127 = 580644 and fits int32_t.
    f.descriptor.updateInternals(norm);
    return f;
}

// Makes a feature that points exactly along a centre, or exactly away from it with sign -1. The
// squared norm is the same in both cases, so it is summed from the centre itself.
FeatureDB withCentre(const int8_t* centre, int sign = 1) {
    FeatureDB f;
    int32_t norm = 0;
    for (int j = 0; j < 36; ++j) {
        f.descriptor.data[j] = int8_t(sign * centre[j]);
        norm += centre[j] * centre[j];
    }
    f.descriptor.updateInternals(norm);
    return f;
}

// The slot comes before the unique id here, but TargetIdWithSlot takes them the other way round.
FeatureIdentifier id(uint16_t keyframe, uint16_t index, uint8_t slot = 0, uint8_t unique = 0) {
    return FeatureIdentifier(keyframe, index, Relocator::TargetIdWithSlot(unique, slot));
}

// ---- the built-in vocabulary ----

TEST(UniversalKMeansTree, BuiltInVocabularyHasTheFileShape) {
    const std::string bytes = builtIn();
    // 39 header bytes + 585 * 76 for the inner nodes + 4096 * 40 for the leaves = 39 + 44460 +
    // 163840 = 208339.
    ASSERT_EQ(208339u, bytes.size());
    std::string expected = "SEARCHU";
    for (uint32_t v : {9u, 4u, 36u, 8u, 585u, 4096u, 44460u, 163840u}) put32(expected, v);
    EXPECT_EQ(expected, bytes.substr(0, 39));
    // The tab is the low byte of data type 9, which directly follows the identifier.
    EXPECT_EQ(std::string("SEARCHU\t"), bytes.substr(0, 8));

    for (bool blockRead : {false, true}) {
        VkTest::LogCapture log;
        Tree tree;
        MemoryFile f(bytes);
        // Starts as true so that the check below proves a successful read clears it.
        bool wrongIndexSize = true;
        ASSERT_TRUE(tree.read(&f.file, blockRead, &wrongIndexSize));
        EXPECT_FALSE(wrongIndexSize);
        EXPECT_EQ(1, log.countEnding("INFO: UniversalKMeans, reading 585 nodes from file " + f.path()));
        ASSERT_EQ(585u, tree.getINodes().size());
        ASSERT_EQ(4096u, tree.getLNodes().size());
        // Inner nodes are numbered depth first. Below the root each child heads 1 + 8 + 64 = 73
        // inner nodes, so the children lie 73 apart. One level down a subtree has 1 + 8 = 9, which
        // gives node 1 the children 2, 11, 20 and so on. Nodes 3 and 584 are the first and last
        // whose children are leaves.
        const uint32_t rootChildren[8] = {1, 74, 147, 220, 293, 366, 439, 512};
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(rootChildren[i], tree.getINodes()[0].children[i]);
            EXPECT_EQ(2 + 9 * i, tree.getINodes()[1].children[i]);
            EXPECT_EQ(3 + i, tree.getINodes()[2].children[i]);
            EXPECT_EQ(LEAF | i, tree.getINodes()[3].children[i]);
            EXPECT_EQ(LEAF | (4088 + i), tree.getINodes()[584].children[i]);
        }
        // Depth first from the root the leaves come in order 0 .. 4095.
        std::vector<uint32_t> leaves;
        // A failed ASSERT in here leaves only the current call of the lambda, not the test; the
        // check of the leaf count after the walk catches a walk that was cut short.
        std::function<void(uint32_t)> walk = [&](uint32_t index) {
            const Tree::INode& n = tree.getINodes()[index];
            ASSERT_EQ(8u, n.children.size());
            for (uint32_t c = 0; c < 8; ++c) {
                if (n.children[c] & LEAF)
                    leaves.push_back(n.children[c] & ~LEAF);
                else
                    walk(n.children[c]);
            }
        };
        walk(0);
        ASSERT_EQ(4096u, leaves.size());
        for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(i, leaves[i]);
        // Trained leaves: spreads well below the 0.3 of a search; a leaf that no
        // training descriptor reached has spread 0, and there are few of those.
        int unreached = 0;
        for (uint32_t i = 0; i < 4096; ++i) {
            const Tree::LNode& leaf = tree.getLNodes()[i];
            EXPECT_GE(leaf.stdDev, 0.0f) << i;
            EXPECT_LT(leaf.stdDev, 0.3f) << i;
            unreached += leaf.stdDev == 0.0f ? 1 : 0;
            // All bits set means that the leaf has no block yet; level 0 would already name the
            // pool of 16-entry blocks.
            EXPECT_EQ(0xFFFFFFFFu, leaf.blockLevel);
            EXPECT_EQ(0u, leaf.numItemsStored);
        }
        EXPECT_LT(unreached, 41);
    }
}

// ---- refused files ----

TEST(UniversalKMeansTree, DataTypeNames) {
    const char* names[] = {"FLOAT", "DOUBLE", "FX32", "FX32", "FX64", "SINT",
                           "SSHORT", "UINT", "USHORT", "SCHAR", "UCHAR"};
    // The position in the list is the type code found in the file header. Codes 2 and 3 share one
    // name, and 11 is the first code past the table.
    for (uint32_t code = 0; code < 11; ++code) EXPECT_STREQ(names[code], Tree::dataTypeName(code));
    EXPECT_STREQ("INVALID", Tree::dataTypeName(11));
    EXPECT_STREQ("INVALID", Tree::dataTypeName(0xFFFFFFFFu));
}

// Each case spoils one thing in an otherwise valid file, so the message expected is the one for
// that check. The lengths sit at the edges: five bytes are too few for the seven of the
// identifier, and 38 are one short of the full header.
TEST(UniversalKMeansTree, SpoiledHeadersAreRefusedWithTheirMessages) {
    const std::vector<FileNode> inner = {node(0, 0.2f, {LEAF | 0, LEAF | 1})};
    const std::vector<FileNode> leaves = {node(1), node(2)};
    const std::string good = treeFile(inner, leaves);
    struct Case {
        std::string bytes;
        std::string message;  // %s stands for the path
    };
    Header type0, type11, index8, length32, branching4;
    type0.type = 0;
    type11.type = 11;
    index8.indexSize = 8;
    length32.length = 32;
    branching4.branching = 4;
    const Case cases[] = {
        {"SEARC", "ERROR: Failed reading file identifier of '%s'"},
        {"SEARCHX" + good.substr(7), "ERROR: Wrong file identifier of '%s'"},
        {good.substr(0, 38), "ERROR: Failed reading KMeansTree header from '%s'"},
        {treeFile(inner, leaves, type0), "ERROR: KMeansTree '%s' data type: app uses SCHAR, but file uses FLOAT"},
        {treeFile(inner, leaves, type11), "ERROR: KMeansTree '%s' data type: app uses SCHAR, but file uses INVALID"},
        {treeFile(inner, leaves, index8), "ERROR: KMeansTree file %s uses wrong index size: app uses 4, but file uses 8u"},
        {treeFile(inner, leaves, length32),
         "ERROR: KMeansTree file %s uses wrong descriptor length: app uses 36, but file uses 32"},
        {treeFile(inner, leaves, branching4),
         "ERROR: KMeansTree file %s uses wrong branching factor: app uses 8, but file uses 4"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Tree tree;
        MemoryFile f(c.bytes);
        EXPECT_FALSE(tree.read(&f.file, false, nullptr));
        std::string message = c.message;
        // The path is known only once the memory file exists, so it is put into the expected text
        // here.
        message.replace(message.find("%s"), 2, f.path());
        EXPECT_EQ(1, log.countEnding(message)) << message;
        // Together with the check above, this shows that the reader stops at the first fault and
        // adds no second error.
        EXPECT_EQ(1, log.count("ERROR"));
    }
    VkTest::LogCapture log;
    Tree tree;
    EXPECT_FALSE(tree.read(nullptr, false, nullptr));
    EXPECT_EQ(1, log.countEnding("ERROR: Failed reading UniversalKMeansTree, NULL pointer"));
}

// A caller that passes the flag learns of a wrong index size through it and nothing is logged.
// With a null flag, as in the test above, the same file produces an error line.
TEST(UniversalKMeansTree, WrongIndexSizeWithAFlagIsSilent) {
    Header index8;
    index8.indexSize = 8;
    const std::string bytes = treeFile({node(0, 0.2f, {LEAF | 0})}, {node(1)}, index8);
    VkTest::LogCapture log;
    Tree tree;
    MemoryFile f(bytes);
    bool wrong = false;
    EXPECT_FALSE(tree.read(&f.file, false, &wrong));
    EXPECT_TRUE(wrong);
    EXPECT_EQ(0u, log.lines().size());
    // Any other failure leaves the flag false.
    MemoryFile g("SEARCX");
    // Set to true beforehand, since a flag that was already false could not show that the reader
    // resets it.
    wrong = true;
    EXPECT_FALSE(tree.read(&g.file, false, &wrong));
    EXPECT_FALSE(wrong);
}

// Beyond the header the reader checks what searches and stores rely on; a
// file that fails leaves the tree as it was.
TEST(UniversalKMeansTree, InconsistentTreesAreRefusedWhole) {
    const FileNode l0 = node(10), l1 = node(11), l2 = node(12);
    struct Case {
        const char* what;
        std::string bytes;
        // Null where only the refusal and the number of error lines are checked.
        const char* message;  // the ending of the one ERROR line, after the path
    };
    Header wrongInner, wrongLeaf;
    // The one inner node with two children takes 52 bytes, but the header declares 56. The leaf
    // block below is declared as 121 bytes instead of 120.
    wrongInner.innerBytes = 44 + 4 * 2 + 4;
    wrongLeaf.leafBytes = 40 * 3 + 1;
    std::vector<FileNode> nine(1, node(0, 0.1f, {}));
    // Taking c modulo 3 keeps each index within the three leaves, so no entry is out of range.
    for (uint32_t c = 0; c < 9; ++c) nine[0].children.push_back(LEAF | (c % 3));
    std::vector<FileNode> deep;
    // A chain of 70 nodes, each pointing to the next and the last to leaf 0. Every index is in
    // range and every node is reached once, which leaves the depth as the only fault.
    for (uint32_t i = 0; i < 70; ++i) deep.push_back(node(int(i), 0.1f, {i + 1 < 70 ? i + 1 : LEAF | 0}));
    // The out-of-range cases use the first index past the end: leaf 3 of three, inner node 2 of
    // two. The short leaf block is cut after the header (39), one inner record with one child (48)
    // and 20 of the leaf's 40 bytes.
    const Case cases[] = {
        {"no children", treeFile({node(0, 0.1f, {})}, {l0}), nullptr},
        {"nine children", treeFile(nine, {l0, l1, l2}), nullptr},
        {"leaf out of range", treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 3})}, {l0, l1, l2}), nullptr},
        {"inner out of range", treeFile({node(0, 0.1f, {1, 2}), node(1, 0.1f, {LEAF | 0})}, {l0}), nullptr},
        {"mixed kinds", treeFile({node(0, 0.1f, {1, LEAF | 1}), node(1, 0.1f, {LEAF | 0})}, {l0, l1}), nullptr},
        {"inner block size", treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 1})}, {l0, l1, l2}, wrongInner), nullptr},
        {"leaf block size", treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 1})}, {l0, l1, l2}, wrongLeaf), nullptr},
        {"cycle", treeFile({node(0, 0.1f, {1}), node(1, 0.1f, {0})}, {l0}), "is reached twice from the root"},
        {"shared child", treeFile({node(0, 0.1f, {1, 1}), node(1, 0.1f, {LEAF | 0})}, {l0}),
         "is reached twice from the root"},
        {"shared leaf", treeFile({node(0, 0.1f, {1, 2}), node(1, 0.1f, {LEAF | 0}), node(2, 0.1f, {LEAF | 0})}, {l0}),
         "leaf 0 is reached twice from the root"},
        {"too deep", treeFile(deep, {l0}), "is deeper than 64 levels"},
        {"short leaf block", treeFile({node(0, 0.1f, {LEAF | 0})}, {l0}).substr(0, 39 + 48 + 20), nullptr},
    };
    // One valid tree is reused for all the refused reads. Its one inner node and two leaves must
    // still be there after each of them, so a reader that cleared or filled the tree before its
    // checks were done would show up.
    Tree tree;
    ASSERT_TRUE(load(tree, treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 1})}, {l0, l1})));
    for (const Case& c : cases) {
        for (bool blockRead : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (blockRead ? " (block read)" : ""));
            VkTest::LogCapture log;
            MemoryFile f(c.bytes);
            EXPECT_FALSE(tree.read(&f.file, blockRead, nullptr));
            EXPECT_EQ(1, log.count("ERROR"));
            if (c.message) {
                EXPECT_EQ(1, log.count(c.message));
            }
            EXPECT_EQ(1u, tree.getINodes().size());
            EXPECT_EQ(2u, tree.getLNodes().size());
        }
    }
}

// ---- standard deviations and packed child copies ----

TEST(UniversalKMeansTree, StdDevsAndPackedChildCopies) {
    // Root 0 with inner children 1 and 2; node 1 has leaves 0, 1; node 2 leaf 2.
    const std::vector<FileNode> inner = {node(0, 9.0f, {1, 2}), node(1, 0.5f, {LEAF | 0, LEAF | 1}),
                                         node(2, 0.7f, {LEAF | 2})};
    const std::vector<FileNode> leaves = {node(3, 0.05f), node(4, 0.07f), node(5, 0.11f)};
    Tree tree;
    MemoryFile f(treeFile(inner, leaves));
    ASSERT_TRUE(tree.read(&f.file, false, nullptr));
    // The squared distance between the two directions once scaled to unit length, 2 - 2 cos: 0 for
    // equal directions, 2 at right angles, 4 for opposite ones. The lengths of the vectors have no
    // effect.
    auto d = [&](const int8_t* a, const int8_t* b) {
        double dot = 0, na = 0, nb = 0;
        for (int j = 0; j < 36; ++j) dot += a[j] * b[j], na += a[j] * a[j], nb += b[j] * b[j];
        return 2.0 - 2.0 * dot / std::sqrt(na * nb);
    };
    // The root uses its inner children's stored std-devs (0.5, 0.7).
    const double t1 = 0.5 + d(inner[0].centre, inner[1].centre), t2 = 0.7 + d(inner[0].centre, inner[2].centre);
    // Each child adds its own spread plus its distance from the parent's centre, and the parent's
    // spread is the root mean square of these sums. Node 2 has a single child, so its result is
    // that one sum.
    const double n1a = 0.05 + d(inner[1].centre, leaves[0].centre), n1b = 0.07 + d(inner[1].centre, leaves[1].centre);
    const double n2 = 0.11 + d(inner[2].centre, leaves[2].centre);
    tree.populateStdDev(tree.getINodes()[0]);
    // The 9.0 read from the file is replaced. The expected value also fixes the order of work: had
    // the children been updated before the root, their new spreads would have entered here in
    // place of 0.5 and 0.7.
    EXPECT_NEAR(std::sqrt((t1 * t1 + t2 * t2) / 2), tree.getINodes()[0].stdDev, 1e-5);
    EXPECT_NEAR(std::sqrt((n1a * n1a + n1b * n1b) / 2), tree.getINodes()[1].stdDev, 1e-5);
    EXPECT_NEAR(n2, tree.getINodes()[2].stdDev, 1e-5);
    EXPECT_EQ(0.05f, tree.getLNodes()[0].stdDev);

    ASSERT_TRUE(tree.allocateEmbeddedClusters());
    tree.populateEmbeddedChildData(tree.getINodes()[0]);
    // One area is used up for each inner node, so three nodes fill the allocation exactly.
    EXPECT_EQ(3u, tree.getEmbeddedClusters().numNodesDone);
    const Tree::INode& root = tree.getINodes()[0];
    // The copies start on a 16-byte boundary and lie 48 bytes apart, the 36 bytes of a centre
    // rounded up to a multiple of 16, so each child's copy is aligned as well.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(root.embeddedDescriptors[0]) & 15u);
    EXPECT_EQ(48, root.embeddedDescriptors[1] - root.embeddedDescriptors[0]);
    EXPECT_EQ(0, std::memcmp(root.embeddedDescriptors[1], inner[2].centre, 36));
    EXPECT_EQ(tree.getINodes()[2].center.invNorm, root.embeddedInvNorms[1]);
    EXPECT_EQ(0, std::memcmp(tree.getINodes()[1].embeddedDescriptors[1], leaves[1].centre, 36));
    // A fourth node has no area left.
    VkTest::LogCapture log;
    tree.populateEmbeddedChildData(tree.getINodes()[2]);
    EXPECT_EQ(1, log.asserts("embeddedClusters.numNodesDone<iNodes.size()"));
}

TEST(UniversalKMeansTree, EmbeddedAndPlainChildDistancesAgree) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    std::mt19937 rng(68);
    for (int q = 0; q < 200; ++q) {
        const FeatureDB f = feature(rng);
        // Picks from all inner nodes, so both kinds of children can come up: inner nodes higher in
        // the tree and leaves at the bottom.
        const Tree::INode& n = tree.getINodes()[uint32_t(rng() % 585)];
        // matchCenters finds the centres through the child indices, while
        // matchEmbeddedChildCenters reads the packed copies in the node. The two must give the
        // same distances in the same child order, apart from rounding.
        float plain[8], embedded[8];
        tree.matchCenters(f.descriptor, n.children, plain);
        tree.matchEmbeddedChildCenters(f.descriptor, n, embedded);
        for (int i = 0; i < 8; ++i) {
            ASSERT_NEAR(plain[i], embedded[i], 1e-5f);
            const auto& c = n.children[uint32_t(i)] & LEAF ? tree.getLNodes()[n.children[uint32_t(i)] & ~LEAF].center
                                                           : tree.getINodes()[n.children[uint32_t(i)]].center;
            ASSERT_NEAR(Tree::distance(f.descriptor, c), plain[i], 1e-5f);
        }
    }
    // Fewer than eight children: four by the library, the rest one by one.
    const std::vector<FileNode> leaves = {node(1), node(2), node(3), node(4), node(5), node(6)};
    Tree small;
    ASSERT_TRUE(load(small, treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 1, LEAF | 2, LEAF | 3, LEAF | 4, LEAF | 5})},
                                     leaves)));
    for (int q = 0; q < 50; ++q) {
        const FeatureDB f = feature(rng);
        float plain[8], embedded[8];
        small.matchCenters(f.descriptor, small.getINodes()[0].children, plain);
        small.matchEmbeddedChildCenters(f.descriptor, small.getINodes()[0], embedded);
        // Only the six slots that belong to children are compared.
        for (int i = 0; i < 6; ++i) ASSERT_NEAR(plain[i], embedded[i], 1e-5f);
    }
}

TEST(UniversalKMeansTree, DistancesOfEqualAndOppositeDirections) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    const Tree::LNode& leaf = tree.getLNodes()[1234];
    // Starts at a value no distance can take, so the check below proves that store wrote it.
    float distance = -1.0f;
    const uint32_t stored = tree.store(withCentre(leaf.center.data), id(1, 1), &distance, kStoreParams);
    EXPECT_EQ(1234u, stored);
    EXPECT_NEAR(0.0f, distance, 1e-5f);
    EXPECT_NEAR(4.0f, Tree::distance(withCentre(leaf.center.data, -1).descriptor, leaf.center), 1e-5f);
    EXPECT_NEAR(0.0f, Tree::distance(withCentre(leaf.center.data).descriptor, leaf.center), 1e-5f);
}

// ---- pools, stores and removals ----

TEST(UniversalKMeansTree, PoolsDoubleTheirBlocksAndGrowByHalf) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    // Eight levels hold blocks of 16, 32, 64 and so on up to 16 << 7 = 2048 entries. No blocks
    // exist until the first store needs one.
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(16u << k, tree.getIndexBlockPool(k).getBlockSize());
        EXPECT_EQ(0u, tree.getIndexBlockPool(k).getNumBlocks());
        EXPECT_EQ(1.5f, tree.getIndexBlockPool(k).getGrowthFactor());
    }
    AR::CV::UniversalKMeansTreeHelper::IndexBlockPool<uint32_t, FeatureIdentifier> pool;
    pool.init(16, 0, 1.5f);
    std::vector<uint32_t> sizes(1, pool.getNumBlocks()), order;
    // A pool grows only when no free block is left. It then adds 1.5 times its present number,
    // rounded down but at least one: 2 + 3 = 5, 5 + 7 = 12, 12 + 18 = 30, 30 + 45 = 75. The 75
    // requests use up the last size exactly.
    for (int i = 0; i < 75; ++i) {
        order.push_back(pool.acquireBlock());
        if (pool.getNumBlocks() != sizes.back()) sizes.push_back(pool.getNumBlocks());
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 5, 12, 30, 75}), sizes);
    // Highest new block first, and the most recently returned one next.
    EXPECT_EQ(0u, order[0]);
    EXPECT_EQ(1u, order[1]);
    // Growing from 2 to 5 adds blocks 2, 3 and 4, and the highest is handed out first.
    EXPECT_EQ(4u, order[2]);
    pool.returnBlock(7);
    EXPECT_EQ(7u, pool.acquireBlock());
    // Entries that were never written carry the feature index 0xFFFF; this looks at the last entry
    // of the last block.
    EXPECT_EQ(0xFFFFu, pool.block(74)[15].featureIndex);
    VkTest::LogCapture log;
    // 75 is the first index past the end.
    pool.returnBlock(75);
    EXPECT_EQ(1, log.asserts("blockIdx<freeList.capacity()"));
}

TEST(UniversalKMeansTree, SeventeenthStoreMovesTheListToABiggerBlock) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    const FeatureDB f = withCentre(tree.getLNodes()[77].center.data);
    for (uint16_t i = 0; i < 16; ++i) ASSERT_EQ(77u, tree.store(f, id(1, i), nullptr, kStoreParams));
    EXPECT_EQ(0u, tree.getLNodes()[77].blockLevel);
    EXPECT_EQ(1u, tree.getIndexBlockPool(0).getNumBlocks());
    // The 16 entries of level 0 are full, so the list moves to a 32-entry block of level 1 and its
    // old block goes back to pool 0. A pointer from getLeafEntries taken before such a store no
    // longer refers to the leaf's list.
    ASSERT_EQ(77u, tree.store(f, id(1, 16), nullptr, kStoreParams));
    const Tree::LNode& leaf = tree.getLNodes()[77];
    EXPECT_EQ(1u, leaf.blockLevel);
    EXPECT_EQ(17u, leaf.numItemsStored);
    EXPECT_EQ(1u, tree.getIndexBlockPool(0).getNumFreeBlocks());
    const FeatureIdentifier* entries = tree.getLeafEntries(77);
    // The move keeps the entries in the order they were stored.
    for (uint16_t i = 0; i < 17; ++i) EXPECT_EQ(i, entries[i].featureIndex);
}

TEST(UniversalKMeansTree, FullLeafRefusesItsItem) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    const FeatureDB f = withCentre(tree.getLNodes()[9].center.data);
    // 2048 is the block size of level 7, the highest, so the list has nowhere to move when one
    // more item comes. Both ways of storing then return INVALID_INDEX and leave the count as it
    // was.
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(9u, tree.store(f, id(2, uint16_t(i)), nullptr, kStoreParams));
    EXPECT_EQ(7u, tree.getLNodes()[9].blockLevel);
    EXPECT_EQ(Tree::INVALID_INDEX, tree.store(f, id(2, 2048), nullptr, kStoreParams));
    EXPECT_EQ(Tree::INVALID_INDEX, tree.storeGeneric(f, id(2, 2048), nullptr, 0.3f, 0.0f));
    EXPECT_EQ(2048u, tree.getLNodes()[9].numItemsStored);
}

TEST(UniversalKMeansTree, RemovalMovesTheLastEntryIntoTheGap) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    const FeatureDB f = withCentre(tree.getLNodes()[500].center.data);
    for (uint16_t i = 1; i <= 3; ++i) ASSERT_EQ(500u, tree.store(f, id(4, i, 1, 1), nullptr, kStoreParams));
    // Three ways to find nothing: an index not stored in this leaf, a leaf that holds no items,
    // and a leaf number one past the last.
    EXPECT_FALSE(tree.remove(500, id(4, 9)));
    EXPECT_FALSE(tree.remove(501, id(4, 1)));
    EXPECT_FALSE(tree.remove(4096, id(4, 1)));
    // The target's slot and unique id are not compared.
    EXPECT_TRUE(tree.remove(500, id(4, 1, 7, 9)));
    const FeatureIdentifier* entries = tree.getLeafEntries(500);
    ASSERT_EQ(2u, tree.getLNodes()[500].numItemsStored);
    // The list 1, 2, 3 loses its first entry and becomes 3, 2. An entry's position is therefore
    // not stable across removals.
    EXPECT_EQ(3, entries[0].featureIndex);
    EXPECT_EQ(2, entries[1].featureIndex);
    EXPECT_TRUE(tree.remove(500, id(4, 2)));
    EXPECT_TRUE(tree.remove(500, id(4, 3)));
    EXPECT_FALSE(tree.remove(500, id(4, 3)));
    // The emptied leaf keeps its block.
    EXPECT_EQ(0u, tree.getLNodes()[500].blockLevel);
}

TEST(UniversalKMeansTree, EqualDistancesGoToTheFirstChild) {
    // Leaves 1 and 2 get the same centre, so a feature along it is equally far from both, and the
    // lower child has to win in both ways of storing.
    const FileNode twin = node(7);
    const std::vector<FileNode> leaves = {node(6), twin, twin, node(8)};
    Tree tree;
    ASSERT_TRUE(load(tree, treeFile({node(0, 0.1f, {LEAF | 0, LEAF | 1, LEAF | 2, LEAF | 3})}, leaves)));
    EXPECT_EQ(1u, tree.store(withCentre(twin.centre), id(1, 1), nullptr, kStoreParams));
    EXPECT_EQ(1u, tree.storeGeneric(withCentre(twin.centre), id(1, 2), nullptr, 0.3f, 0.0f));
    EXPECT_EQ(2u, tree.getLNodes()[1].numItemsStored);
    EXPECT_EQ(0u, tree.getLNodes()[2].numItemsStored);
}

// ---- searches ----

TEST(UniversalKMeansTree, EmptyTreeAndEmptyLeavesGiveNothing) {
    Tree tree;
    Tree::BlockVector blocks;
    Tree::CountVector counts;
    // Leftover contents from an earlier use; the search has to clear both lists even when the tree
    // has no nodes.
    blocks.push_back(nullptr);
    counts.push_back(3);
    std::mt19937 rng(1);
    tree.search(feature(rng), blocks, counts, kStoreParams);
    EXPECT_EQ(0u, blocks.size());
    EXPECT_EQ(0u, counts.size());
    ASSERT_TRUE(load(tree, builtIn()));
    for (int q = 0; q < 20; ++q) {
        tree.search(feature(rng), blocks, counts, kStoreParams);
        EXPECT_EQ(0u, counts.size());
        SearchParams generic = kStoreParams;
        // Mode 0 takes the other search path, which must also leave out leaves without items.
        generic.mode = 0;
        tree.search(feature(rng), blocks, counts, generic);
        EXPECT_EQ(0u, counts.size());
    }
}

// Stored features are found again; no search visits more than maxLeaves - 1 + 8 leaves.
TEST(UniversalKMeansTree, SearchesFindStoredFeaturesWithinTwentySevenLeaves) {
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    std::mt19937 rng(2);
    std::vector<FeatureDB> stored;
    // Features near leaf centres, as real descriptors lie, stored in every leaf.
    for (uint32_t i = 0; i < 4096 * 3; ++i) {
        FeatureDB f = withCentre(tree.getLNodes()[i % 4096].center.data);
        int32_t norm = 0;
        for (int8_t& c : f.descriptor.data) {
            // Shifts each component by -20 to 20 and clamps it to -127..127, so it cannot wrap
            // round in int8_t.
            c = int8_t(std::max(-127, std::min(127, c + int(rng() % 41) - 20)));
            norm += c * c;
        }
        f.descriptor.updateInternals(norm);
        // Three rounds over the 4096 leaves: the round is the keyframe and the leaf number the
        // feature index, so each pair occurs once and identifies a feature in the search results.
        f.keyframeId = uint16_t(i / 4096);
        f.featureIndex = uint16_t(i % 4096);
        f.treeLeaf = tree.store(f, f.getIdentifier(), nullptr, kStoreParams);
        ASSERT_NE(Tree::INVALID_INDEX, f.treeLeaf);
        stored.push_back(f);
    }
    Tree::BlockVector blocks;
    Tree::CountVector counts;
    uint32_t most = 0, found = 0;
    for (uint32_t mode : {1u, 0u}) {
        SearchParams p = kStoreParams;
        p.mode = uint8_t(mode);
        for (size_t i = 0; i < stored.size(); i += 7) {
            tree.search(stored[i], blocks, counts, p);
            ASSERT_EQ(blocks.size(), counts.size());
            most = std::max(most, counts.size());
            // 27 is 19 leaves, one short of the limit of 20, plus the eight leaves of one more
            // node.
            ASSERT_LE(counts.size(), 27u);
            bool hit = false;
            for (uint32_t b = 0; b < blocks.size(); ++b) {
                ASSERT_GT(counts[b], 0u);
                for (uint32_t e = 0; e < counts[b]; ++e)
                    hit = hit || (blocks[b][e].keyframeId == stored[i].keyframeId &&
                                  blocks[b][e].featureIndex == stored[i].featureIndex);
            }
            found += hit ? 1 : 0;
        }
    }
    // The nearest path down is always followed to the feature's own leaf.
    EXPECT_EQ(2 * ((stored.size() + 6) / 7), found);
    // Shows that a search also looks at leaves beside the nearest one; otherwise the upper bound
    // above would prove little.
    EXPECT_GT(most, 1u);

    // With a loose search many leaves qualify, and the count stops at 20 - 1 + 8.
    SearchParams loose = {1, 4.0f, 0.0f, 20, 100.0f};
    uint32_t loosest = 0;
    for (int q = 0; q < 50; ++q) {
        tree.search(feature(rng), blocks, counts, loose);
        loosest = std::max(loosest, counts.size());
        ASSERT_LE(counts.size(), 27u);
    }
    EXPECT_GT(loosest, 20u);
}

// The extractor's descriptors of a textured image, stored in the built-in
// vocabulary: each search with a feature's own descriptor follows the store's
// path down to its leaf.
TEST(UniversalKMeansTree, DescriptorsOfAnImageAreFoundAgain) {
    AR::CV::Image8 image;
    RelocatorTest::texturedImage(image, 640, 480, 30);
    Relocator::IFeatureDatabase::MsgObsNewVector messages;
    for (uint32_t i = 0; i < 1200; ++i) {
        Relocator::IFeatureDatabase::MsgObsNew m;
        m.pointId = i;
        // The two factors scatter the points over the image, with x from 20 to 619 and y from 20
        // to 459, so each keeps a margin of about 20 pixels in the 640 by 480 image.
        m.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(20 + (i * 7919) % 600), uint16_t(20 + (i * 104729) % 440));
        messages.push_back(m);
    }
    Relocator::FeatureExtractor extractor;
    Relocator::MapPtIdIndicesMap indices;
    Relocator::FeatureDBVector features;
    ASSERT_TRUE(extractor.getFeaturesDB(
        image, Relocator::IFeatureDatabase::MsgObsNewArrayView(messages.begin(), messages.size()), 1.0f, 0, indices,
        features));
    ASSERT_GT(features.size(), 500u);
    Tree tree;
    ASSERT_TRUE(load(tree, builtIn()));
    for (uint32_t i = 0; i < features.size(); ++i) {
        // Has to be set before the store, because the identifier put into the leaf is taken from
        // the feature at that moment.
        features[i].featureIndex = uint16_t(i);
        features[i].treeLeaf = tree.store(features[i], features[i].getIdentifier(), nullptr, kStoreParams);
        ASSERT_NE(Tree::INVALID_INDEX, features[i].treeLeaf);
    }
    Tree::BlockVector blocks;
    Tree::CountVector counts;
    for (const FeatureDB& f : features) {
        tree.search(f, blocks, counts, kStoreParams);
        ASSERT_GT(counts.size(), 0u);
        // The first leaf listed is the store's leaf.
        const FeatureIdentifier* own = tree.getLeafEntries(f.treeLeaf);
        EXPECT_EQ(own, blocks[0]) << f.featureIndex;
    }
}

// One node of eight leaves, a loose search: the leaves come in ascending
// distance, which is the eight-way sorting network's order.
TEST(UniversalKMeansTree, LeavesOfANodeAreVisitedNearestFirst) {
    std::vector<FileNode> leaves;
    for (int i = 0; i < 8; ++i) leaves.push_back(node(20 + i));
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < 8; ++i) children.push_back(LEAF | i);
    Tree tree;
    ASSERT_TRUE(load(tree, treeFile({node(0, 0.1f, children)}, leaves)));
    for (uint16_t i = 0; i < 8; ++i) {
        FeatureDB f = withCentre(leaves[i].centre);
        // Each leaf holds one item whose feature index is the leaf's own number, so the first
        // entry of a block found by the search tells which leaf it came from.
        ASSERT_EQ(i, tree.store(f, id(0, i), nullptr, kStoreParams));
    }
    const SearchParams loose = {1, 5.0f, 0.0f, 20, 100.0f};
    std::mt19937 rng(3);
    Tree::BlockVector blocks;
    Tree::CountVector counts;
    for (int q = 0; q < 300; ++q) {
        const FeatureDB f = feature(rng);
        tree.search(f, blocks, counts, loose);
        // All eight leaves qualify under the loose settings, and eight stays below the limit of
        // 20, so none may be missing.
        ASSERT_EQ(8u, blocks.size());
        float previous = -1.0f;
        for (uint32_t b = 0; b < 8; ++b) {
            const float d = Tree::distance(f.descriptor, tree.getLNodes()[blocks[b][0].featureIndex].center);
            // The small tolerance allows for rounding, as the search may compute a distance by
            // other steps than Tree::distance does.
            ASSERT_GE(d, previous - 1e-5f);
            previous = d;
        }
    }
}

}  // namespace
