// A small training run end to end: the file it writes, its determinism, the
// descriptor distances of held-out views, and finding stored features again.
#include "Harvest.h"
#include "PairSpread.h"
#include "Random.h"
#include "SphericalKMeans.h"
#include "Texture.h"
#include "Trainer.h"
#include "View.h"
#include "VocabularyFile.h"

#include "Relocator/FeatureDB.h"
#include "Relocator/UnivKMeansTree.h"

#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using VocabTrainer::TrainerOptions;
using VocabTrainer::TrainerResult;

TrainerOptions smallRun(uint64_t seed, int threads) {
    TrainerOptions o;
    o.seed = seed;
    o.textures = 3;
    o.viewsPerTexture = 2;
    o.textureSize = 512;
    o.iterations = 6;
    o.threads = threads;
    o.pairTextures = 0;
    return o;
}

bool readTree(const std::vector<uint8_t>& bytes, Relocator::UnivKMeansTree& tree) {
    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(bytes.size(), AR::Common::MEMORY_ALIGNMENT_16));
    std::memcpy(block->getData(), bytes.data(), bytes.size());
    AR::Common::MemoryInFile file(block);
    if (!tree.read(&file, true, nullptr)) return false;
    tree.populateStdDev(tree.getINodes()[0]);
    if (!tree.allocateEmbeddedClusters()) return false;
    tree.populateEmbeddedChildData(tree.getINodes()[0]);
    tree.setupIndices(16, 2.0f, 1.5f);
    return true;
}

class VocabularyTrainerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        first = new TrainerResult();
        ASSERT_TRUE(VocabTrainer::train(smallRun(5, 1), *first, error)) << error;
    }
    static void TearDownTestSuite() {
        delete first;
        first = nullptr;
    }
    static TrainerResult* first;
};

TrainerResult* VocabularyTrainerTest::first = nullptr;

TEST_F(VocabularyTrainerTest, WritesATreeFileOfTheBuiltInShape) {
    const std::vector<uint8_t>& bytes = first->treeFile;
    EXPECT_EQ(6u, first->numImages);
    EXPECT_GT(first->numDescriptors, 1000u);
    ASSERT_EQ(208339u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "SEARCHU\t", 8));
    Relocator::UnivKMeansTree tree;
    ASSERT_TRUE(readTree(bytes, tree));
    ASSERT_EQ(585u, tree.getINodes().size());
    ASSERT_EQ(4096u, tree.getLNodes().size());
    const uint32_t rootChildren[8] = {1, 74, 147, 220, 293, 366, 439, 512};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rootChildren[i], tree.getINodes()[0].children[i]);
        EXPECT_EQ(0x80000000u | i, tree.getINodes()[3].children[i]);
        EXPECT_EQ(0x80000000u | (4088 + i), tree.getINodes()[584].children[i]);
    }
    // Centres are directions scaled to a largest byte of 127.
    for (const VocabTrainer::VocabularyNode& n : first->vocabulary.inner) {
        int largest = 0;
        for (int8_t c : n.centre) largest = std::max(largest, std::abs(int(c)));
        EXPECT_EQ(127, largest);
    }
}

TEST_F(VocabularyTrainerTest, SameSeedSameBytesWhateverTheThreads) {
    TrainerResult again, other;
    std::string error;
    ASSERT_TRUE(VocabTrainer::train(smallRun(5, 3), again, error));
    EXPECT_TRUE(again.treeFile == first->treeFile);
    ASSERT_TRUE(VocabTrainer::train(smallRun(6, 3), other, error));
    EXPECT_FALSE(other.treeFile == first->treeFile);

    const std::string a = VocabTrainer::encodeCppSource(first->treeFile, {"recipe"});
    EXPECT_EQ(a, VocabTrainer::encodeCppSource(again.treeFile, {"recipe"}));
    EXPECT_EQ(0u, a.find("// recipe\n#include \"Relocator/UniversalKMeansData.h\"\n"));
    EXPECT_NE(std::string::npos, a.find("extern const unsigned char universalKmeans4096[] = {\n83,69,65,82,67,72,85,9,"));
    EXPECT_NE(std::string::npos, a.find("extern const unsigned int universalKmeans4096Size = sizeof(universalKmeans4096);"));
}

// On views held out of training: most true pairs within the matching
// threshold 0.125, most random pairs beyond the search's 0.3.
TEST_F(VocabularyTrainerTest, HeldOutPairsSeparate) {
    const VocabTrainer::PairSpread spread = VocabTrainer::measurePairs(5, 6, 512, 3);
    ASSERT_GT(spread.truePairs.size(), 100u);
    ASSERT_GT(spread.randomPairs.size(), 100u);
    EXPECT_GT(VocabTrainer::PairSpread::fractionAtOrBelow(spread.truePairs, 0.125f), 0.85);
    EXPECT_LT(VocabTrainer::PairSpread::fractionAtOrBelow(spread.randomPairs, 0.3f), 0.3);
    EXPECT_NE(std::string::npos, spread.report().find("<= 0.125"));
}

TEST_F(VocabularyTrainerTest, StoredFeaturesAreFoundByTheirOwnDescriptors) {
    Relocator::UnivKMeansTree tree;
    ASSERT_TRUE(readTree(first->treeFile, tree));
    // A view the training did not see.
    VocabTrainer::Random r(99);
    const VocabTrainer::Texture texture(r.next(), 512);
    AR::CV::Image8 image;
    VocabTrainer::render(texture, VocabTrainer::randomView(r, texture, VocabTrainer::trainingRange()), r, image);
    VocabTrainer::Harvester harvester;
    std::vector<Relocator::Descriptor> descriptors;
    harvester.describeView(image, descriptors);
    ASSERT_GT(descriptors.size(), 100u);
    const Relocator::SearchParams params = {1, 0.3f, 0.0f, 20, 0.2f};
    std::vector<Relocator::FeatureDB> features(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        features[i].descriptor = descriptors[i];
        features[i].featureIndex = uint16_t(i);
        features[i].keyframeId = 1;
        ASSERT_NE(Relocator::UnivKMeansTree::INVALID_INDEX,
                  tree.store(features[i], features[i].getIdentifier(), nullptr, params));
    }
    Relocator::UnivKMeansTree::BlockVector blocks;
    Relocator::UnivKMeansTree::CountVector counts;
    for (const Relocator::FeatureDB& f : features) {
        tree.search(f, blocks, counts, params);
        bool found = false;
        for (uint32_t b = 0; b < blocks.size() && !found; ++b)
            for (uint32_t e = 0; e < counts[b]; ++e) found = found || blocks[b][e].featureIndex == f.featureIndex;
        ASSERT_TRUE(found) << f.featureIndex;
    }
}

TEST(SphericalKMeans, QuantisedDirectionsAndTreeDistances) {
    const double direction[36] = {0.5, -0.25, 0.125};
    int8_t q[36];
    VocabTrainer::quantise(direction, q);
    EXPECT_EQ(127, q[0]);
    EXPECT_EQ(-64, q[1]);
    EXPECT_EQ(32, q[2]);
    EXPECT_EQ(0, q[3]);
    const double none[36] = {};
    VocabTrainer::quantise(none, q);
    EXPECT_EQ(0, q[0]);
}

}  // namespace
