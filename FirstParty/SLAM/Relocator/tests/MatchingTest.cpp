// Descriptor matching of camera and keyframe features: acceptance, the cut to
// the six best, the capacity stop, the database variant, and both paths
// against a brute-force reference.
#include "FeatureSetTestSupport.h"

#include "Relocator/FeatureSet.h"
#include "Relocator/MatchKernels.h"

#include "VkTest/LogCapture.h"
#include "kiwo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Relocator::FeatureCam;
using Relocator::FeatureCorrespondence;
using Relocator::FeatureCorrespondenceVector;
using Relocator::FeatureDB;
using Relocator::FeatureIdentifier;
using Relocator::FeatureSet;
using Relocator::Keyframe;
using Relocator::Target;
using Relocator::TargetIdentifier;

// The two lock answers of the vector unit's 128-byte mode: refused, granted.
const int kLockAnswers[2] = {0, 128};

// Forces one answer to the lock request for as long as it is in scope, so a test can send the same
// match down the path with the vector unit and the one without. Tests loop over both answers and
// expect the same results.
struct LockAnswer {
    explicit LockAnswer(int answer) { kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, answer); }
    // Runs even when an ASSERT leaves the test early, so a forced answer does not reach the next
    // test.
    ~LockAnswer() { kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1); }
};

// The squared distance between the two descriptors scaled to length 1, which is 2 - 2 * cosine: 0
// for equal directions, 2 for perpendicular and 4 for opposite ones. It works out the norms from
// the bytes in double precision and ignores invNorm, so a wrong stored norm would show as a
// difference.
double referenceDistance(const Relocator::Descriptor& a, const Relocator::Descriptor& b) {
    double dot = 0, na = 0, nb = 0;
    for (int j = 0; j < 36; ++j) {
        dot += double(a.data[j]) * b.data[j];
        na += double(a.data[j]) * a.data[j];
        nb += double(b.data[j]) * b.data[j];
    }
    return 2.0 - 2.0 * dot / (std::sqrt(na) * std::sqrt(nb));
}

void setDescriptor(Relocator::Descriptor& d, std::initializer_list<int> bytes) {
    // Components that are not listed are zero and add nothing to dot products or norms.
    std::memset(d.data, 0, 36);
    int j = 0, sum = 0;
    for (int b : bytes) {
        d.data[j++] = int8_t(b);
        sum += b * b;
    }
    // Needs at least one non-zero byte, otherwise this divides by zero. A single 16 gives exactly
    // 1/16.
    d.invNorm = 1.0f / std::sqrt(float(sum));
}

class MatchingTest : public testing::Test {
protected:
    void SetUp() override {
        target = fs.set->addTarget(TargetIdentifier(1, 0), "t");
        ASSERT_NE(target, nullptr);
    }
    FeatureSet& set() { return *fs.set; }

    // A keyframe of n random features; its identifiers as one candidate leaf.
    Keyframe* keyframe(uint16_t id, uint32_t n) {
        Keyframe* k = RelocatorTest::randomKeyframe(rng, id, n, 10000u * id);
        // Matching gets identifiers and looks the features up by them, so all four numbers have to
        // describe the place where the feature is really stored.
        for (uint32_t i = 0; i < n; ++i) {
            k->features[i].keyframeId = id;
            k->features[i].featureIndex = uint16_t(i);
            k->features[i].targetSlot = target->id.slot;
            k->features[i].targetUniqueId = target->id.uniqueId;
        }
        // The target keeps the keyframe from here on; the returned pointer lets a test change its
        // features afterwards.
        target->addKeyframe(id, k);
        return k;
    }
    // The same features may be put into several leaves, which is how the capacity test gets 12000
    // candidates out of 3000.
    void addLeaf(const Keyframe* k, uint32_t first, uint32_t n) {
        leaves.emplace_back();
        for (uint32_t i = first; i < first + n; ++i) leaves.back().push_back(k->features[i].getIdentifier());
    }
    // Entry i of blocks and entry i of counts describe leaf i. The blocks point into leaves
    // without copying, so this has to run after the last addLeaf, and leaves must stay as they are
    // until the match is done.
    void candidates() {
        blocks.resize(0);
        counts.resize(0);
        for (const std::vector<FeatureIdentifier>& leaf : leaves) {
            blocks.push_back(leaf.data());
            counts.push_back(uint32_t(leaf.size()));
        }
    }
    void query(FeatureCam& q) {
        RelocatorTest::randomDescriptor(rng, q.descriptor);
        // A non-zero orientation, so that the difference in the results shows whether it was
        // subtracted.
        q.orientation = 100;
        q.id = 3;
    }

    RelocatorTest::ConfiguredFeatureSet fs;
    Target* target = nullptr;
    std::mt19937 rng{5};
    std::vector<std::vector<FeatureIdentifier> > leaves;
    FeatureSet::BlockVector blocks;
    FeatureSet::CountVector counts;
    // scratch is working space for a match, out takes the best results and extra the rest. Tests
    // empty out between calls.
    FeatureCorrespondenceVector scratch, out, extra;
};

TEST_F(MatchingTest, EmptyListsLeaveOutAndExtraAlone) {
    FeatureCam q;
    query(q);
    // Stands for a result of an earlier call, which a match without candidates must neither remove
    // nor change.
    FeatureCorrespondence marker{};
    marker.metadata.distance = 9.0f;
    for (int answer : kLockAnswers) {
        LockAnswer lock(answer);
        out.resize(0);
        extra.resize(0);
        out.push_back(marker);
        extra.push_back(marker);
        // No leaf was added, so both lists are empty.
        candidates();
        EXPECT_EQ(set().match(&q, blocks, counts, 0.125f, scratch, out, &extra), 0u);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].metadata.distance, 9.0f);
        ASSERT_EQ(extra.size(), 1u);
        EXPECT_EQ(scratch.size(), 0u);
        // On both paths, no lock on the vector unit may be left held after a match.
        EXPECT_EQ(kiwo_host_bex_locks_held(), 0);
    }
}

// Candidates: near copies of the query at the given positions among far ones.
class SixAndSeven : public MatchingTest {
protected:
    // The copies are nudged by 2, 4, 6 and so on, so nearAt lists them from nearest to farthest.
    // The candidates are split after the ninth, because 9 is two groups of four and one left over;
    // with 37 in all the second leaf is full groups only, with 40 it ends in a group of three.
    void build(const std::vector<uint32_t>& nearAt, uint32_t total, FeatureCam& q) {
        query(q);
        Keyframe* k = keyframe(1, total);
        for (size_t i = 0; i < nearAt.size(); ++i)
            RelocatorTest::nudgedDescriptor(rng, q.descriptor, k->features[nearAt[i]].descriptor, int(2 + 2 * i));
        addLeaf(k, 0, 9);
        addLeaf(k, 9, total - 9);
        candidates();
    }
};

TEST_F(SixAndSeven, ExactlySixGoOnInCandidateOrder) {
    FeatureCam q;
    // Listed by nearness and out of index order, so results in candidate order cannot be mistaken
    // for results sorted by distance.
    const std::vector<uint32_t> nearAt = {17, 2, 8, 9, 30, 21};
    build(nearAt, 37, q);
    std::vector<uint32_t> inOrder = nearAt;
    std::sort(inOrder.begin(), inOrder.end());
    const Keyframe* k = target->getKeyframe(1);
    for (int answer : kLockAnswers) {
        LockAnswer lock(answer);
        out.resize(0);
        extra.resize(0);
        FeatureCorrespondence marker{};
        // With no more than six accepted nothing goes to extra, and the marker must still be alone
        // there afterwards.
        extra.push_back(marker);
        // The return value counts the candidates looked at, 9 + 28, and not the six accepted.
        EXPECT_EQ(set().match(&q, blocks, counts, 0.125f, scratch, out, &extra), 37u);
        ASSERT_EQ(out.size(), 6u) << answer;
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(out[i].object, &k->features[inOrder[i]]) << answer << " " << i;
            EXPECT_EQ(out[i].observation, &q);
            EXPECT_EQ(out[i].metadata.numMatches, 6u);
            EXPECT_NEAR(out[i].metadata.distance, referenceDistance(q.descriptor, out[i].object->descriptor), 1e-5);
            // The candidate's orientation minus the query's, which query set to 100.
            EXPECT_EQ(out[i].metadata.orientationDifference, int(out[i].object->orientation) - 100);
        }
        EXPECT_EQ(extra.size(), 1u);
        EXPECT_EQ(kiwo_host_bex_locks_held(), 0);
    }
}

TEST_F(SixAndSeven, SevenAreSortedAndTheFarthestGoesAloneToExtra) {
    FeatureCam q;
    // Nudged more and more: index 29 is the farthest.
    const std::vector<uint32_t> nearAt = {3, 11, 0, 25, 14, 6, 29};
    build(nearAt, 40, q);
    const Keyframe* k = target->getKeyframe(1);
    // Pairs compare by distance first, so sorting gives the order expected of the results.
    std::vector<std::pair<double, const FeatureDB*> > expected;
    for (uint32_t i : nearAt) expected.emplace_back(referenceDistance(q.descriptor, k->features[i].descriptor), &k->features[i]);
    std::sort(expected.begin(), expected.end());
    // The seventh is within the threshold too, so it is missing from out because of the cut to
    // six.
    ASSERT_LT(expected[6].first, 0.125);
    for (int answer : kLockAnswers) {
        LockAnswer lock(answer);
        out.resize(0);
        extra.resize(0);
        EXPECT_EQ(set().match(&q, blocks, counts, 0.125f, scratch, out, &extra), 40u);
        ASSERT_EQ(out.size(), 6u);
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(out[i].object, expected[i].second) << answer << " " << i;
            // The six kept results carry the number accepted before the cut; the one moved to
            // extra has 0 instead.
            EXPECT_EQ(out[i].metadata.numMatches, 7u);
        }
        ASSERT_EQ(extra.size(), 1u);
        EXPECT_EQ(extra[0].object, expected[6].second);
        EXPECT_EQ(extra[0].metadata.numMatches, 0u);
        // Without extra the rest is simply not handed on.
        out.resize(0);
        EXPECT_EQ(set().match(&q, blocks, counts, 0.125f, scratch, out, nullptr), 40u);
        EXPECT_EQ(out.size(), 6u);
    }
}

TEST_F(MatchingTest, ADistanceEqualToTheThresholdIsAccepted) {
    // |a| = |b| = 16 and a . b = 240: every formula gives exactly 0.125.
    FeatureCam q;
    setDescriptor(q.descriptor, {16});
    Keyframe* k = keyframe(1, 11);
    // 225 + 25 + 4 + 1 + 1 = 256, so the length is 16 and the distance is 2 - 2 * 240 / 256. All
    // the factors are exact in binary, which is what allows a test for equality.
    for (uint32_t i : {1u, 6u, 10u}) setDescriptor(k->features[i].descriptor, {15, 5, 2, 1, 1});
    addLeaf(k, 0, 11);
    candidates();
    for (int answer : kLockAnswers) {
        LockAnswer lock(answer);
        out.resize(0);
        set().match(&q, blocks, counts, 0.125f, scratch, out, &extra);
        // 1 and 6 are tested in full groups, 10 in the last partial one.
        ASSERT_EQ(out.size(), 3u) << answer;
        for (const FeatureCorrespondence& c : out) EXPECT_EQ(c.metadata.distance, 0.125f);
        // The next float below 0.125 is the largest threshold that must refuse these three, so a
        // comparison with any slack would fail here.
        out.resize(0);
        set().match(&q, blocks, counts, std::nextafter(0.125f, 0.0f), scratch, out, &extra);
        EXPECT_EQ(out.size(), 0u) << answer;
    }
    // The database variant at the loop detector's 0.1: a distance computed as
    // exactly the threshold is accepted, one just above it is not.
    FeatureDB dbQuery;
    setDescriptor(dbQuery.descriptor, {16});
    Relocator::FeatureDBCorrespondenceVector dbScratch, dbOut;
    set().match<FeatureDB>(&dbQuery, blocks, counts, 0.125f, dbScratch, dbOut, nullptr);
    EXPECT_EQ(dbOut.size(), 3u);
    // 961 + 49 + 1 = 1011 is not a square, so this norm is rounded. The distance d is therefore
    // worked out in float from the stored norms, about 0.0501, to serve as the exact threshold.
    // Features 6 and 10 are still at 0.125, which leaves a single result.
    setDescriptor(k->features[1].descriptor, {31, 7, 1});
    const float d = 2.0f - 2.0f * ((dbQuery.descriptor.invNorm * float(16 * 31)) * k->features[1].descriptor.invNorm);
    ASSERT_NEAR(d, 0.1f, 0.05f);
    dbOut.resize(0);
    set().match<FeatureDB>(&dbQuery, blocks, counts, d, dbScratch, dbOut, nullptr);
    ASSERT_EQ(dbOut.size(), 1u);
    EXPECT_EQ(dbOut[0].metadata.distance, d);
}

// Four leaves of 3000 against room for 10000: three fit, and the fourth would make 12000, so
// matching stops before it. It still counts in the return value, while only 9000 are compared. The
// threshold 5.0 is above the largest possible distance of 4, so all of those are accepted.
TEST_F(MatchingTest, CountsPastTenThousandStopWithAWarningAndCountTheStoppingLeaf) {
    FeatureCam q;
    query(q);
    Keyframe* k = keyframe(1, 3000);
    // The same features in each leaf: repeated candidates are not merged.
    for (int i = 0; i < 4; ++i) addLeaf(k, 0, 3000);
    candidates();
    for (int answer : kLockAnswers) {
        LockAnswer lock(answer);
        VkTest::LogCapture log;
        out.resize(0);
        extra.resize(0);
        // Every candidate is accepted.
        EXPECT_EQ(set().match(&q, blocks, counts, 5.0f, scratch, out, &extra), 12000u);
        EXPECT_EQ(log.countEnding("9000+3000=12000 exceeding allocated size 10000 for tmp buffer"), 1) << answer;
        EXPECT_EQ(out.size(), 6u);
        // 9000 accepted less the six in out.
        EXPECT_EQ(extra.size(), 8994u);
        EXPECT_EQ(out[0].metadata.numMatches, 9000u);
        EXPECT_EQ(kiwo_host_bex_locks_held(), 0);
    }
}

TEST_F(MatchingTest, UnresolvedIdentifiersAreSkipped) {
    FeatureCam q;
    query(q);
    Keyframe* k = keyframe(1, 8);
    addLeaf(k, 0, 8);
    // There is no keyframe 77, so this identifier leads to no feature. Seven candidates remain,
    // six for out and one for extra.
    leaves[0][3].keyframeId = 77;
    candidates();
    VkTest::LogCapture log;
    out.resize(0);
    set().match(&q, blocks, counts, 5.0f, scratch, out, &extra);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(extra.size(), 1u);
    for (const FeatureCorrespondence& c : out) EXPECT_NE(c.object, &k->features[3]);
    // The bad identifier is reported once and matching goes on with the rest of the leaf.
    EXPECT_EQ(log.asserts("id.targetId.isSlotAndUniqueIdValid() && keyframe != NULL"), 1);
}

// The match does not leave out the query's own feature, which comes back at distance 0; a caller
// that does not want it has to drop it. Feature 2 has the same descriptor but inlier 0, so it is
// counted as a candidate and never accepted.
TEST_F(MatchingTest, DatabaseVariantSkipsOutliersFindsItselfAndTakesSignedOrientations) {
    Keyframe* k = keyframe(1, 10);
    addLeaf(k, 0, 10);
    candidates();
    const FeatureDB& self = k->features[4];
    k->features[2].descriptor = self.descriptor;
    k->features[2].inlier = 0;
    struct Case {
        uint16_t queryOrientation, candidateOrientation;
        int difference;
    };
    // Orientations are taken as signed 16-bit numbers: 65535 is -1, so the third case gives -1 - 5
    // = -6. In the last one 40000 is -25536 and the difference becomes 25539.
    const Case cases[] = {{0, 1023, 1023}, {1023, 0, -1023}, {5, 65535, -6}, {40000, 3, 3 - int(int16_t(40000))}};
    for (const Case& c : cases) {
        // A copy at another address, so the check of observation shows that results point to the
        // query passed in and not to the stored feature.
        FeatureDB query = self;
        query.orientation = c.queryOrientation;
        k->features[4].orientation = c.candidateOrientation;
        Relocator::FeatureDBCorrespondenceVector dbScratch, dbOut, dbExtra;
        EXPECT_EQ(set().match<FeatureDB>(&query, blocks, counts, 0.1f, dbScratch, dbOut, &dbExtra), 10u);
        ASSERT_EQ(dbOut.size(), 1u);
        EXPECT_EQ(dbOut[0].object, &k->features[4]);
        EXPECT_EQ(dbOut[0].observation, &query);
        EXPECT_NEAR(dbOut[0].metadata.distance, 0.0f, 1e-6);
        EXPECT_EQ(dbOut[0].metadata.numMatches, 1u);
        EXPECT_EQ(dbOut[0].metadata.orientationDifference, c.difference);
    }
}

// Random descriptors stored in the real tree; queries near stored features.
TEST_F(MatchingTest, BothPathsAgreeWithABruteForceReference) {
    ASSERT_TRUE(set().loadTree());
    // Features around 40 seeds, so that queries near a seed find many.
    std::vector<Relocator::Descriptor> seeds(40);
    for (Relocator::Descriptor& s : seeds) RelocatorTest::randomDescriptor(rng, s);
    for (uint16_t id = 0; id < 20; ++id) {
        Keyframe* k = keyframe(id, 300);
        // Every second feature is moved near a seed: 3000 of the 6000, about 75 for each seed. The
        // others stay random and mostly have few neighbours.
        for (uint32_t i = 0; i < 300; i += 2)
            RelocatorTest::nudgedDescriptor(rng, seeds[rng() % 40], k->features[i].descriptor, 1 + int(rng() % 30));
    }
    // Only now, since the place of a feature in the tree depends on its descriptor and those were
    // changed after the keyframes were stored.
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    const float threshold = 0.5f;
    int compared = 0, many = 0;
    for (int n = 0; n < 300; ++n) {
        FeatureCam q;
        const Keyframe* k = target->getKeyframe(uint16_t(rng() % 20));
        // Started from any stored feature, so some queries land in a crowd around a seed and
        // others near a lone feature. Both the case of up to six results and the case of more are
        // reached.
        RelocatorTest::nudgedDescriptor(rng, k->features[rng() % 300].descriptor, q.descriptor, 1 + int(rng() % 40));
        q.orientation = uint16_t(rng() % 1024);
        set().getTree().search(q, blocks, counts, set().getSearchParams());

        // Brute force in candidate order, in double precision.
        std::vector<std::pair<const FeatureDB*, double> > reference;
        // Every candidate in the leaves found by the search, accepted or not; match has to return
        // this number.
        size_t total = 0;
        for (uint32_t l = 0; l < blocks.size(); ++l) {
            total += counts[l];
            for (uint32_t i = 0; i < counts[l]; ++i) {
                const FeatureDB* f = set().getFeature(blocks[l][i]);
                const double d = referenceDistance(q.descriptor, f->descriptor);
                // Too near the threshold to call: not used in these queries.
                ASSERT_GT(std::fabs(d - threshold), 1e-5);
                if (d <= threshold) reference.emplace_back(f, d);
            }
        }
        FeatureCorrespondenceVector outs[2], extras[2];
        for (int p = 0; p < 2; ++p) {
            LockAnswer lock(kLockAnswers[p]);
            EXPECT_EQ(set().match(&q, blocks, counts, threshold, scratch, outs[p], &extras[p]), total);
            EXPECT_EQ(kiwo_host_bex_locks_held(), 0);
        }
        const size_t m = reference.size();
        // Up to six results keep the candidate order, so they are compared one by one with the
        // unsorted reference.
        if (m <= 6) {
            for (int p = 0; p < 2; ++p) {
                ASSERT_EQ(outs[p].size(), m);
                for (size_t i = 0; i < m; ++i) {
                    EXPECT_EQ(outs[p][i].object, reference[i].first);
                    EXPECT_NEAR(outs[p][i].metadata.distance, reference[i].second, 1e-5);
                }
            }
        } else {
            ++many;
            std::stable_sort(reference.begin(), reference.end(),
                             [](const std::pair<const FeatureDB*, double>& a,
                                const std::pair<const FeatureDB*, double>& b) { return a.second < b.second; });
            for (int p = 0; p < 2; ++p) {
                ASSERT_EQ(outs[p].size(), 6u);
                ASSERT_EQ(extras[p].size(), m - 6);
                for (size_t i = 0; i < m; ++i) {
                    // Out and extra read as one list sorted by distance, with its first six
                    // entries in out.
                    const FeatureCorrespondence& c = i < 6 ? outs[p][i] : extras[p][i - 6];
                    EXPECT_NEAR(c.metadata.distance, reference[i].second, 1e-5);
                    // The object's distance is compared instead of its address, because two
                    // candidates almost equally far away may change places between float and
                    // double. It also shows that the stored distance belongs to the stored object.
                    EXPECT_NEAR(referenceDistance(q.descriptor, c.object->descriptor), reference[i].second, 1e-5);
                    if (i < 6) {
                        EXPECT_EQ(c.metadata.numMatches, m);
                    }
                }
            }
        }
        // Both paths: the same correspondences in the same order.
        ASSERT_EQ(outs[0].size(), outs[1].size());
        ASSERT_EQ(extras[0].size(), extras[1].size());
        for (size_t i = 0; i < outs[0].size(); ++i) {
            EXPECT_EQ(outs[0][i].object, outs[1][i].object);
            EXPECT_NEAR(outs[0][i].metadata.distance, outs[1][i].metadata.distance, 1e-6);
        }
        for (size_t i = 0; i < extras[0].size(); ++i) EXPECT_EQ(extras[0][i].object, extras[1][i].object);
        ++compared;
    }
    // Shows that the loop went through all its queries.
    EXPECT_EQ(compared, 300);
    // Without this the sorted case might hardly have been tested and the comparison would still
    // pass.
    EXPECT_GT(many, 10);
}

// The kernels by themselves: the biased four-way kernel and the vector unit's
// dot products against exact integer sums.
TEST(MatchKernels, BiasedKernelAndVectorDotProductsAreExact) {
    std::mt19937 rng(3);
    for (int n = 0; n < 200; ++n) {
        Relocator::Descriptor a, b[4];
        RelocatorTest::randomDescriptor(rng, a);
        for (auto& d : b) RelocatorTest::randomDescriptor(rng, d);
        const float invNorms[4] = {b[0].invNorm, b[1].invNorm, b[2].invNorm, b[3].invNorm};
        float out[4];
        // The bias is worked out from the query alone, so one value serves all four candidates.
        Relocator::SumOfSquaredDiffs36x4s8Q_unsign_asm(a.data, Relocator::queryBias(a.data), b[0].data, b[1].data,
                                                       b[2].data, b[3].data, invNorms, out, a.invNorm);
        Relocator::BexGroupBuffer buffer;
        for (int k = 0; k < 4; ++k) {
            // Each of the four lanes of 32 bytes gets the same query and its own candidate, 128
            // bytes for each side. The last four of a descriptor's 36 components do not fit, so
            // the vector result covers only the first 32.
            std::memcpy(buffer.query + 32 * k, a.data, 32);
            std::memcpy(buffer.records + 32 * k, b[k].data, 32);
        }
        int32_t dots[4];
        Relocator::bexDotProducts32x4(buffer, dots);
        for (int k = 0; k < 4; ++k) {
            int32_t dot = 0, dot32 = 0;
            for (int j = 0; j < 36; ++j) dot += int32_t(a.data[j]) * b[k].data[j];
            for (int j = 0; j < 32; ++j) dot32 += int32_t(a.data[j]) * b[k].data[j];
            EXPECT_EQ(dots[k], dot32);
            // Equality is possible because the sum is an exact integer of at most 36 * 128 * 128 =
            // 589824, which a float holds without rounding, and the rest is computed in the
            // kernel's order. The absolute value keeps rounding from making a distance near zero
            // negative.
            EXPECT_EQ(out[k], std::fabs(2.0f - (2.0f * a.invNorm * b[k].invNorm) * float(dot)));
            EXPECT_NEAR(out[k], std::fabs(referenceDistance(a, b[k])), 1e-5);
        }
    }
}

// One thread stores and removes keyframes, another searches and matches;
// both under the feature set's lock.
TEST_F(MatchingTest, StoresAndSearchesFromTwoThreadsUnderTheLock) {
    ASSERT_TRUE(set().loadTree());
    for (uint16_t id = 0; id < 4; ++id) keyframe(id, 200);
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    std::vector<Keyframe*> spare;
    // Made before the threads start, since the fixture's random generator is not meant for two
    // threads; the reader has its own.
    for (uint16_t id = 100; id < 140; ++id) spare.push_back(RelocatorTest::randomKeyframe(rng, id, 50));
    std::thread writer([&] {
        // Switching the target off, adding the keyframe and switching it on again happen under one
        // lock, so the reader cannot search a half-changed tree.
        for (Keyframe* k : spare) {
            set().getLock().lock();
            set().deactivateTarget(TargetIdentifier(1, 0));
            target->addKeyframe(k->keyframeId, k);
            set().activateTarget(TargetIdentifier(1, 0));
            // Released while the target is active, so the keyframe's features have to leave the
            // tree as well; the count at the end depends on it.
            if (k->keyframeId % 3 == 0) set().releaseKeyframe(target, k->keyframeId);
            set().getLock().unlock();
        }
    });
    std::thread reader([&] {
        std::mt19937 r(9);
        // The reader has lists of its own, so only the feature set is shared and needs the lock.
        FeatureSet::BlockVector b;
        FeatureSet::CountVector c;
        FeatureCorrespondenceVector s, o, e;
        for (int n = 0; n < 200; ++n) {
            FeatureCam q;
            RelocatorTest::randomDescriptor(r, q.descriptor);
            set().getLock().lock();
            set().getTree().search(q, b, c, set().getSearchParams());
            set().match(&q, b, c, 0.5f, s, o, &e);
            set().getLock().unlock();
        }
    });
    writer.join();
    reader.join();
    set().getLock().lock();
    const uint64_t stored = RelocatorTest::storedInLeaves(set().getTree());
    set().getLock().unlock();
    // 4 x 200 at first, 40 x 50 added, every third of those released again.
    uint32_t released = 0;
    for (uint16_t id = 100; id < 140; ++id) released += id % 3 == 0 ? 1 : 0;
    // Of the ids 100 to 139, the 13 from 102 to 138 in steps of three were released: 800 + 50 * 27
    // = 2150.
    EXPECT_EQ(stored, 800u + 50u * (40u - released));
}

// Four jobs match at once while one holder keeps the lock, as a relocalisation
// does: each gets what it gets alone.
TEST_F(MatchingTest, FourJobsMatchAtOnceUnderOneLockHolder) {
    ASSERT_TRUE(set().loadTree());
    for (uint16_t id = 0; id < 6; ++id) keyframe(id, 200);
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    std::vector<FeatureCam> queries(120);
    for (uint32_t q = 0; q < queries.size(); ++q) {
        const Keyframe* k = target->getKeyframe(uint16_t(q % 6));
        // A small nudge keeps each query close to a stored feature, so that most of them have
        // something to find.
        RelocatorTest::nudgedDescriptor(rng, k->features[q % 200].descriptor, queries[q].descriptor, 3);
        queries[q].id = q;
    }
    // Handles every step-th query from first on and writes only to those entries of found. The
    // list has its full size beforehand, so jobs with different starts never write to the same
    // entry and need no lock; their working lists are local.
    auto run = [&](uint32_t first, uint32_t step, std::vector<std::vector<const FeatureDB*> >& found) {
        FeatureSet::BlockVector b;
        FeatureSet::CountVector c;
        FeatureCorrespondenceVector s, o, e;
        for (uint32_t q = first; q < queries.size(); q += step) {
            set().getTree().search(queries[q], b, c, set().getSearchParams());
            o.resize(0);
            set().match(&queries[q], b, c, 0.3f, s, o, &e);
            for (const FeatureCorrespondence& corr : o) found[q].push_back(corr.object);
        }
    };
    std::vector<std::vector<const FeatureDB*> > alone(queries.size()), together(queries.size());
    // The reference: all queries one after another on this thread.
    run(0, 1, alone);
    set().getLock().lock();
    std::vector<std::thread> jobs;
    // Job 1 takes queries 1, 5, 9 and so on, 30 in all. The jobs must not ask for the lock
    // themselves: this thread holds it while it waits for them, so they would wait for each other
    // forever. A thread copies its arguments, hence std::ref for the shared results.
    for (uint32_t j = 0; j < 4; ++j) jobs.emplace_back(run, j, 4u, std::ref(together));
    for (std::thread& t : jobs) t.join();
    set().getLock().unlock();
    // Compares addresses, so each query must find the same stored features in the same order.
    EXPECT_EQ(alone, together);
    EXPECT_EQ(kiwo_host_bex_locks_held(), 0);
    size_t matched = 0;
    for (const std::vector<const FeatureDB*>& f : alone) matched += f.empty() ? 0 : 1;
    // Two empty results would also be equal, so most queries must have matched something.
    EXPECT_GT(matched, 100u);
}

}  // namespace
