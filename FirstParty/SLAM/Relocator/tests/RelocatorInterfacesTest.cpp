// The relocaliser's three faces and the loop-test report.
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"
#include "Relocator/IRelocator.h"

#include "AR/Common/SmartPtr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

using Relocator::IFeatureDatabase;
using Relocator::ILoopDetector;
using Relocator::IRelocator;

// Gives the byte offset of a field from two live references, so the second argument must be a
// member of the very object passed first; a field that starts 4 bytes into the record yields 4.
template <class R, class F>
ptrdiff_t at(const R& record, const F& field) {
    return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&record);
}

// A relocaliser with the two counted faces and the relocalisation face.
class FakeRelocaliser : public ILoopDetector, public IFeatureDatabase, public IRelocator {
public:
    // Keeps a reference to the caller's counter and writes through it in the destructor, so the
    // counter must outlive the object; the tests declare it before they create the relocaliser.
    explicit FakeRelocaliser(int& destroyed) : destroyed(destroyed) {}
    ~FakeRelocaliser() override { ++destroyed; }

    void testKeyframe(const AR::Common::String&, unsigned short keyframeId, const AR::Common::FlatSet<unsigned short>&,
                      Report& out) override {
        // Two fields are written and the rest keep what the caller put there, which is why the
        // caller passes a value-initialised report.
        out.status = Report::NO_LOOP_VERIFIED;
        out.keyframeId = keyframeId;
    }
    void setDbgNumpyDump(bool enabled) override { dump = enabled; }
    bool getDbgNumpyDump() const override { return dump; }
    void update(const UpdatePackage&) override {}
    void createMap(const AR::Common::String&) override {}
    void insertKeyframeImage(const AR::CV::Image<unsigned char>&) override {}
    // Ignores the pyramid and fills the three result vectors with one known entry apiece. Emptying
    // them first keeps the sizes at 1 however often it is called.
    bool relocate(const AR::CV::ImagePyramid<unsigned char, 8>&) override {
        poses.resize(0);
        poses.push_back(RelocatedPose(Relocator::TargetIdentifier(), AR::Math::SE3<float>()));
        ids.resize(0);
        ids.push_back(17u);
        positions.resize(0);
        positions.push_back(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
        return true;
    }
    // The getters hand out references to the members, so the results live as long as the object
    // and change with the next relocate().
    const RelocatedPoseVector& getRelocatedPoses() const override { return poses; }
    const InlierIdVector& getPoseEstimationInliers() const override { return ids; }
    const InlierPosVector& getPoseEstimationInlierPos3Ds() const override { return positions; }
    // 0.25 is exact in binary floating point, so the test can compare it with plain equality.
    float getInlierRatio() const override { return 0.25f; }

private:
    int& destroyed;
    bool dump = false;
    RelocatedPoseVector poses;
    InlierIdVector ids;
    InlierPosVector positions;
};

TEST(RelocatorInterfaces, LoopReportStatusCodes) {
    struct Case {
        ILoopDetector::Report::RESULT code;
        int value;
    };
    // The codes jump from 2 to 4, so counting up from the first enumerator would not reproduce
    // them. RelocatorThreadsTest compares the status with the bare numbers 5 and 6 and relies on
    // these values.
    const Case cases[] = {{ILoopDetector::Report::NO_TARGET, 1},
                          {ILoopDetector::Report::KEYFRAME_MISSING, 2},
                          {ILoopDetector::Report::KEYFRAME_WITHOUT_FEATURES, 4},
                          {ILoopDetector::Report::NO_LOOP_VERIFIED, 5},
                          {ILoopDetector::Report::LOOP_FOUND, 6}};
    for (const Case& c : cases) EXPECT_EQ(c.value, int(c.code));
    // These checks run at compile time and need no object. The status is declared as a byte, not
    // as the enum, and the listed codes, at most 6, fit in it.
    static_assert(std::is_same<decltype(ILoopDetector::Report::status), uint8_t>::value, "status is one byte");
    static_assert(std::is_same<decltype(ILoopDetector::Report::keyframeId), uint16_t>::value, "keyframe id");
    static_assert(std::is_same<decltype(ILoopDetector::Report::numInliers), uint32_t>::value, "inlier count");
    static_assert(std::is_same<decltype(ILoopDetector::Report::numMatches), uint32_t>::value, "match count");
    static_assert(std::is_same<decltype(ILoopDetector::Report::transformation), AR::Math::SE3<float> >::value,
                  "transformation");
}

TEST(RelocatorInterfaces, RecordFieldsInTheirOrder) {
    const ILoopDetector::Report r{};
    const ptrdiff_t report[] = {at(r, r.status),     at(r, r.keyframeId), at(r, r.transformation), at(r, r.scale),
                                at(r, r.numInliers), at(r, r.numMatches), at(r, r.inliers),        at(r, r.correspondences)};
    // Starts at 1 because an offset is compared with the one before it. Strictly rising offsets
    // pin the order of the fields but leave their padding free; a failure prints the index of the
    // later field.
    for (size_t i = 1; i < sizeof(report) / sizeof(report[0]); ++i) EXPECT_LT(report[i - 1], report[i]) << i;

    const IFeatureDatabase::UpdatePackage p;
    const ptrdiff_t package[] = {at(p, p.mapId),          at(p, p.mapIdNumber),      at(p, p.keyframesNew),
                                 at(p, p.keyframesUpdated), at(p, p.keyframesRemoved), at(p, p.pointsNew),
                                 at(p, p.pointsUpdated),  at(p, p.pointsOutlier),    at(p, p.observationsNew),
                                 at(p, p.observationsUpdated)};
    for (size_t i = 1; i < sizeof(package) / sizeof(package[0]); ++i) EXPECT_LT(package[i - 1], package[i]) << i;

    const IFeatureDatabase::MsgObsNew o{};
    // Here the exact layout is pinned: the id fills bytes 0 to 3, the keyframe id 4 and 5, the
    // inlier mark 6 and 7, and the position 8 to 11. The size of 12 rules out padding at the end.
    EXPECT_EQ(0, at(o, o.pointId));
    EXPECT_EQ(4, at(o, o.keyframeId));
    EXPECT_EQ(6, at(o, o.inlier));
    EXPECT_EQ(8, at(o, o.pos));
    EXPECT_EQ(12u, sizeof(o));
}

// A reference to either counted face keeps the whole relocaliser alive.
TEST(RelocatorInterfaces, BothCountedFacesShareOneCount) {
    int destroyed = 0;
    FakeRelocaliser* relocaliser = new FakeRelocaliser(destroyed);
    {
        AR::Common::SmartPtr<IFeatureDatabase> database(relocaliser);
        {
            AR::Common::SmartPtr<ILoopDetector> loops(relocaliser);
            // Two pointers to different bases of one object must both read 2; with a count per
            // face they would read 1.
            EXPECT_EQ(2, database->getRefCount());
            EXPECT_EQ(2, loops->getRefCount());
        }
        EXPECT_EQ(0, destroyed);
        EXPECT_EQ(1, database->getRefCount());
        AR::Common::FlatSet<unsigned short> none;
        ILoopDetector::Report report{};
        // Uses the raw pointer, which is valid here because the database pointer still holds the
        // object. The cast sends the call through the loop detector face.
        static_cast<ILoopDetector*>(relocaliser)->testKeyframe("map", 9, none, report);
        EXPECT_EQ(ILoopDetector::Report::NO_LOOP_VERIFIED, report.status);
        EXPECT_EQ(9, report.keyframeId);
    }
    // Exactly 1 shows that the last release destroyed the object and that it happened once.
    EXPECT_EQ(1, destroyed);
}

TEST(RelocatorInterfaces, RelocalisationResultsThroughTheFace) {
    int destroyed = 0;
    IRelocator* relocator = new FakeRelocaliser(destroyed);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    ASSERT_TRUE(relocator->relocate(pyramid));
    ASSERT_EQ(1u, relocator->getRelocatedPoses().size());
    // A default identifier must equal the pair (-1, -1), the form in which the fake's relocate()
    // stores it.
    EXPECT_TRUE(relocator->getRelocatedPoses()[0].first == Relocator::TargetIdentifier(-1, -1));
    ASSERT_EQ(1u, relocator->getPoseEstimationInliers().size());
    EXPECT_EQ(17u, relocator->getPoseEstimationInliers()[0]);
    ASSERT_EQ(1u, relocator->getPoseEstimationInlierPos3Ds().size());
    EXPECT_EQ(3.0f, relocator->getPoseEstimationInlierPos3Ds()[0].getItem(2));
    EXPECT_EQ(0.25f, relocator->getInlierRatio());
    // No virtual base: the face's own destructor reaches the whole object.
    delete relocator;
    EXPECT_EQ(1, destroyed);
}

}  // namespace
