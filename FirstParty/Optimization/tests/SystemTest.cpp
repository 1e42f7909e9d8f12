// The least-squares system: registration, the arena, constant flags, the two
// variable orders, positions and the grouping of records into sets.
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/Optimization/VariableCountSort.h"
#include "AR/Math/Optimization/VariableDimSort.h"

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;

namespace {

// The residual is constant because these tests look at how records are stored and grouped; no cost
// value matters.
struct PairCost {
    template <class T, class A, class B>
    void operator()(Vector<T, 1>& r, const A&, const B&) const {
        r.getItem(0) = T(0);
    }
};

struct SingleCost {
    template <class T, class A>
    void operator()(Vector<T, 1>& r, const A&) const {
        r.getItem(0) = T(0);
    }
};

// A copy in a standard vector can be compared with == and keeps its contents when a later setup
// rebuilds the list.
std::vector<Variable<float>*> activeOf(const System<float>& system) {
    return std::vector<Variable<float>*>(system.activeVariables.begin(), system.activeVariables.end());
}

}  // namespace

TEST(SystemTest, AnObjectIsRegisteredOnce) {
    System<float> system;
    Vector<float, 3> point(1, 2, 3);
    SE3<float> pose;
    const SingleCost single;
    const PairCost pair;
    Variable<float>* v = system.addVariable(point);
    system.setup(VariableDimSort<float>());
    EXPECT_TRUE(system.upToDate);
    EXPECT_EQ(system.addVariable(point), v);
    // Adding a known object returns the existing variable but still marks the system as changed,
    // so the next setup runs again.
    EXPECT_FALSE(system.upToDate);
    system.addAD<1>(single, point);
    system.addAD<1>(pair, pose, point);
    EXPECT_EQ(system.variables.size(), 2u);
    // Sequence numbers follow first registration: the point came first, although it is the second
    // argument of the pair.
    EXPECT_EQ(v->sequence, 0u);
    EXPECT_EQ(system.addVariable(pose)->sequence, 1u);
    EXPECT_EQ(v->state, static_cast<void*>(&point));
    // Records: (point), (pose, point).
    ASSERT_EQ(system.constraintStarts.size(), 3u);
    EXPECT_EQ(system.constraintStarts[1], 1u);
    EXPECT_EQ(system.constraintStarts[2], 3u);
    EXPECT_EQ(system.constraintVariables[0], v);
    EXPECT_EQ(system.constraintVariables[2], v);
}

TEST(SystemTest, ArenaGrowsByBlocksAndVariablesNeverMove) {
    System<float> system;
    // The vector gets its full size at once, because each variable keeps the address of its point
    // and a reallocation would leave those addresses dangling. 1025 is one more than a block of
    // 1024 slots holds.
    std::vector<Vector<float, 3>> points(1025);
    std::vector<Variable<float>*> vars;
    for (Vector<float, 3>& p : points) vars.push_back(system.addVariable(p));
    EXPECT_EQ(system.arenaBlocks.size(), 2u);
    // The slot count refers to the newest block, which holds just the last variable.
    EXPECT_EQ(system.slotsUsed, 1u);
    for (size_t i = 0; i < 1024; ++i) {
        // Slots are handed out in order at a fixed stride. A second block must not move the first
        // one, since callers hold these pointers.
        ASSERT_EQ(static_cast<void*>(vars[i]), static_cast<void*>(system.arenaBlocks[0] + i * System<float>::kSlotSize));
        ASSERT_EQ(vars[i]->state, static_cast<void*>(&points[i]));
    }
    EXPECT_EQ(static_cast<void*>(vars[1024]), static_cast<void*>(system.arenaBlocks[1]));
    EXPECT_EQ(vars[1024]->sequence, 1024u);

    system.clear();
    // Clearing keeps one block for reuse and leaves the single start 0, so the next record can be
    // appended as usual.
    EXPECT_EQ(system.arenaBlocks.size(), 1u);
    EXPECT_EQ(system.variables.size(), 0u);
    ASSERT_EQ(system.constraintStarts.size(), 1u);
    EXPECT_EQ(system.constraintStarts[0], 0u);
    EXPECT_EQ(system.addVariable(points[7])->sequence, 0u);
}

TEST(SystemTest, SetupRunsOnlyAfterAChange) {
    System<float> system;
    Vector<float, 3> a, b;
    system.addVariable(a);
    system.addVariable(b);
    system.setup(VariableDimSort<float>());
    const std::vector<Variable<float>*> before = activeOf(system);
    // Emptying the list by hand leaves upToDate set, so a setup that did any work would be noticed
    // by the list filling up again.
    system.activeVariables.clear();
    system.setup(VariableDimSort<float>());
    EXPECT_TRUE(system.activeVariables.empty());  // nothing was redone
    // Changing a constant flag counts as a change: the next setup drops a and leaves b alone in
    // the list.
    system.setConstant(a);
    system.setup(VariableDimSort<float>());
    ASSERT_EQ(system.activeVariables.size(), 1u);
    EXPECT_EQ(system.activeVariables[0], before[1]);
    EXPECT_TRUE(system.isConstant(a));
    EXPECT_FALSE(system.isConstant(b));

    system.setConstant(b);
    system.setup(VariableDimSort<float>());
    // A system whose variables are all constant is valid and simply has no active ones.
    EXPECT_TRUE(system.activeVariables.empty());
}

TEST(SystemTest, ConstantVariablesRefuseTheirPositions) {
    System<float> system;
    Vector<float, 3> a, b;
    Variable<float>* va = system.addVariable(a);
    {
        VkTest::KalLogCapture capture;
        // Before any setup a variable has no position. The getter logs the assertion and still
        // returns the marker size_t(-1), so execution goes on.
        EXPECT_EQ(va->index(), size_t(-1));
        EXPECT_GT(capture.asserts("my_index != size_t(-1)"), 0);
    }
    system.setConstant(a);
    system.setup(VariableDimSort<float>());
    {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(va->index(), size_t(-1));
        // Setting a position on a constant variable is refused and the stored offset keeps its
        // marker.
        va->offset(3);
        EXPECT_EQ(va->my_offset, size_t(-1));
        EXPECT_GT(capture.asserts("const_flag == false"), 0);
    }
    {
        VkTest::KalLogCapture capture;
        // An object that was never added is reported and not registered as a side effect, so the
        // count stays at 1.
        system.setConstant(b);
        EXPECT_FALSE(system.isConstant(b));
        EXPECT_GT(capture.asserts("l != variables.end()"), 0);
        EXPECT_EQ(system.variables.size(), 1u);
    }
    {
        VkTest::KalLogCapture capture;
        system.setVariable(a);
        system.setup(VariableDimSort<float>());
        // The marker value itself is not accepted as an index; the 0 assigned by setup remains.
        va->index(size_t(-1));
        EXPECT_EQ(va->index(), 0u);
        EXPECT_GT(capture.asserts("ind != size_t(-1)"), 0);
    }
}

TEST(SystemTest, DimensionOrderThenOrderOfAddition) {
    System<float> system;
    SE3<float> p0, p1;
    Vector<float, 3> v0, v1;
    // Poses and vectors are added alternately, so the expected order separates sorting by
    // dimension from the tie-break by order of addition.
    Variable<float>* a = system.addVariable(p0);
    Variable<float>* b = system.addVariable(v0);
    Variable<float>* c = system.addVariable(p1);
    Variable<float>* d = system.addVariable(v1);
    system.setup(VariableDimSort<float>());
    const std::vector<Variable<float>*> expected = {b, d, a, c};
    EXPECT_EQ(activeOf(system), expected);
    // Positions: offsets by dim, state offsets by bytes (12 for a float 3-vector, 48 for a float SE3).
    const size_t offsets[] = {0, 3, 6, 12};
    // Each entry is the sum of the sizes before it: 0, 12, 12 + 12 = 24 and 24 + 48 = 72. State
    // offsets count bytes, while offsets count elements of the update.
    const size_t stateOffsets[] = {0, 12, 24, 72};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i]->index(), i);
        EXPECT_EQ(expected[i]->offset(), offsets[i]);
        EXPECT_EQ(expected[i]->state_offset(), stateOffsets[i]);
    }
    EXPECT_EQ(system.maxDim, 6u);
}

TEST(SystemTest, SizesOfTheVariableTypes) {
    System<double> doubles;
    SE3<double> pose;
    // The stored size and the dimension are separate quantities: a double pose takes 12 numbers,
    // 96 bytes, but its update has 6 elements.
    EXPECT_EQ(doubles.addVariable(pose)->size(), 96u);
    EXPECT_EQ(doubles.addVariable(pose)->dim(), 6u);
    System<float> floats;
    SE3<float> fpose;
    Vector<float, 19> bias;
    Vector<float, 5> camera;
    EXPECT_EQ(floats.addVariable(fpose)->size(), 48u);
    EXPECT_EQ(floats.addVariable(bias)->size(), 76u);
    EXPECT_EQ(floats.addVariable(bias)->dim(), 19u);
    EXPECT_EQ(floats.addVariable(camera)->size(), 20u);
}

TEST(SystemTest, CountOrderThenOrderOfAddition) {
    System<float> system;
    Vector<float, 3> busy, quiet, other, fixed;
    const SingleCost single;
    const PairCost pair;
    // Three records use busy, one uses quiet and one uses other. The variable fixed appears in two
    // but is made constant before setup, so it is not ordered at all.
    system.addAD<1>(pair, busy, fixed);
    system.addAD<1>(single, busy);
    system.addAD<1>(single, busy);
    system.addAD<1>(pair, quiet, fixed);
    system.addAD<1>(single, other);
    system.setConstant(fixed);
    // These calls only look up the variables registered through the records above.
    Variable<float>* vBusy = system.addVariable(busy);
    Variable<float>* vQuiet = system.addVariable(quiet);
    Variable<float>* vOther = system.addVariable(other);
    system.setup(VariableCountSort<float>());
    // The fewest records come first. Quiet and other tie at one, and quiet was registered earlier.
    const std::vector<Variable<float>*> expected = {vQuiet, vOther, vBusy};
    EXPECT_EQ(activeOf(system), expected);
}

TEST(SystemTest, RecordsOfOneKindShareASet) {
    System<float> system;
    SE3<float> pose;
    Vector<float, 3> a, b;
    TukeyWeight<float> w1, w2;
    const PairCost pair;
    const SingleCost single;
    system.addAD<1>(pair, pose, a);
    system.addAD<1>(pair, pose, b);
    system.addAD<1>(single, a);
    system.addAD<1>(pair, pose, a, &w1);
    system.addAD<1>(pair, pose, b, &w2);
    system.addAD<1>(pair, pose, b, &w1);
    // The sets are the unweighted pairs, the single cost, the pairs with w1 and those with w2. Two
    // weights of one type still separate their records, because the object counts and not just its
    // type.
    EXPECT_EQ(system.constraintSets.size(), 4u);
    typedef ADConstraint2Weight<float, 1, PairCost, SE3<float>, Vector<float, 3>, TukeyWeight<float>> Weighted;
    // The key combines the address of the static type tag of the constraint class with the address
    // of the weight object.
    const ConstraintKey key(reinterpret_cast<uintptr_t>(&Weighted::type), reinterpret_cast<uintptr_t>(&w1));
    const auto it = system.constraintSets.find(key);
    ASSERT_NE(it, system.constraintSets.end());
    const Weighted* set = static_cast<const Weighted*>(it->second);
    ASSERT_EQ(set->records.size(), 2u);
    // Records are numbered across the whole system from 0. The fourth and sixth belong to w1, and
    // number 4 between them went to w2.
    EXPECT_EQ(set->records[0], 3u);
    EXPECT_EQ(set->records[1], 5u);
    EXPECT_EQ(set->weight, &w1);
    // The set keeps the address of the cost, so a cost object must live as long as the constraints
    // that use it.
    EXPECT_EQ(set->costs[0], &pair);
    EXPECT_EQ(set->numVars(), 2u);
    EXPECT_EQ(set->dim(), 1u);
    // 7823 * 2 + 5119 * 3 = 15646 + 15357 = 31003.
    EXPECT_EQ(ConstraintKeyHash()(ConstraintKey(uintptr_t(2), uintptr_t(3))), 7823u * 2 + 5119u * 3);
}

TEST(SystemTest, UpdatesOfTheVariableTypes) {
    System<double> system;
    SE3<double> pose = SE3<double>::exp(Vector<double, 6>(1, 2, 3, 0.1, 0.2, 0.3));
    Vector<double, 3> point(1, 2, 3);
    Variable<double>* vp = system.addVariable(pose);
    Variable<double>* vq = system.addVariable(point);
    const double step[6] = {0.5, -0.5, 0.25, 0.01, -0.02, 0.03};
    SE3<double> moved;
    vp->update(&moved, &pose, step);
    // The increment is multiplied from the left. The reference is computed after the update, so it
    // also depends on the source pose being left unchanged.
    const SE3<double> expected = SE3<double>::exp(Vector<double, 6>(0.5, -0.5, 0.25, 0.01, -0.02, 0.03)) * pose;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(moved.translation().getItem(i), expected.translation().getItem(i));
        for (int j = 0; j < 3; ++j) EXPECT_EQ(moved.rotation().getItem(i, j), expected.rotation().getItem(i, j));
    }
    // Source and target are the same object here, so the update must work in place. It uses the
    // first three elements of step, and the sums are exact in binary.
    vq->update(&point, &point, step);
    EXPECT_EQ(point.getItem(0), 1.5);
    EXPECT_EQ(point.getItem(1), 1.5);
    EXPECT_EQ(point.getItem(2), 3.25);

    // copyInit, copyBack and reset move values between the client and a buffer.
    alignas(8) unsigned char buffer[sizeof(Vector<double, 3>)];
    vq->copyInit(buffer);
    // From here on the variable works on the buffer. The 9 written next stays invisible to the
    // client until copyBack.
    vq->setState(buffer);
    reinterpret_cast<Vector<double, 3>*>(buffer)->getItem(0) = 9.0;
    EXPECT_EQ(point.getItem(0), 1.5);
    vq->copyBack();
    EXPECT_EQ(point.getItem(0), 9.0);
    // Reset points the state back at the client's object, so the variable no longer depends on the
    // local buffer.
    vq->reset();
    EXPECT_EQ(vq->state, static_cast<void*>(&point));
}
