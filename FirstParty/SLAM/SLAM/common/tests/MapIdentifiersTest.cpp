/*
 * Pins down how the SLAM ids behave on their own and inside the keyframe slot container, then how
 * map ids are generated, validated, printed and ordered. The container tests fill it with
 * keyframes whose unique ids are chosen by hand and read the slots it assigned back through each
 * keyframe's id. Tests of refused or overfull calls start a log capture first, because the report
 * is part of what they check. Each test builds its own containers and names, so none depends on
 * another having run.
 */
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceKeyframe.h"

#include "SlamMapTestSupport.h"

#include "AR/Common/RuntimeUniqueStringId.h"
#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using SLAM::KeyframeId;
using SLAM::MapId;
using SLAM::MapPointId;
using SLAM::ObservationId;
using SLAM::SourceKeyframe;
using SLAM::SourceKeyframeVectorWithUniqueId;
using SlamMapTest::keyframeUid;
using SlamMapTest::makeKeyframe;

// Only implicit conversion is ruled out. An id can still be built explicitly from a number, as the
// tests below do with KeyframeId::UniqueId(7).
static_assert(!std::is_convertible<KeyframeId::UniqueId, ObservationId::UniqueId>::value,
              "keyframe and observation unique ids are different types");
static_assert(!std::is_convertible<SLAM::AnchorId, MapPointId::UniqueId>::value, "anchor ids stand alone");
// Two 16-bit halves make 4 bytes and two 32-bit halves make 8, so this also fails if padding or
// another member creeps in.
static_assert(sizeof(KeyframeId) == 4 && sizeof(ObservationId) == 4 && sizeof(MapPointId) == 8,
              "a slot and a unique id each");

TEST(MapIdentifiers, InvalidValuesHaveAllBitsSetAndEqualityNeedsBothHalves) {
    EXPECT_EQ(KeyframeId::INVALID_SLOT.get(), 0xFFFFu);
    EXPECT_EQ(KeyframeId::INVALID_UNIQUEID.get(), 0xFFFFu);
    EXPECT_EQ(ObservationId::INVALID_UNIQUEID.get(), 0xFFFFu);
    EXPECT_EQ(MapPointId::INVALID_SLOT.get(), 0xFFFFFFFFu);
    EXPECT_EQ(MapPointId::INVALID_UNIQUEID.get(), 0xFFFFFFFFu);
    EXPECT_EQ(SLAM::AnchorIdWithSlot::INVALID_UNIQUEID.get(), 0xFFFFFFFFu);
    const KeyframeId none;
    EXPECT_FALSE(none.isSlotValid());
    EXPECT_FALSE(none.isUniqueIdValid());
    const KeyframeId byUid = keyframeUid(7);
    EXPECT_TRUE(byUid.isUniqueIdValid());
    EXPECT_FALSE(byUid.isSlotValid());
    // The unique ids agree (7), but the slots are 0xFFFF and 0, so the ids differ.
    EXPECT_FALSE(byUid == KeyframeId(KeyframeId::UniqueId(7), KeyframeId::Slot(0)));
}

TEST(MapIdentifiers, FreedSlotsAreReusedLastInFirstOut) {
    SourceKeyframeVectorWithUniqueId keyframes;
    std::vector<SourceKeyframe::Ptr> held;
    for (uint16_t uid = 0; uid < 6; ++uid) {
        held.push_back(makeKeyframe(uid));
        ASSERT_TRUE(keyframes.insert(held.back()));
    }
    ASSERT_TRUE(keyframes.remove(keyframeUid(3)));
    ASSERT_TRUE(keyframes.remove(keyframeUid(5)));
    // Slot 3 was freed first and slot 5 last, so the next insert takes 5 and the one after it 3.
    SourceKeyframe::Ptr a = makeKeyframe(10), b = makeKeyframe(11);
    ASSERT_TRUE(keyframes.insert(a));
    ASSERT_TRUE(keyframes.insert(b));
    EXPECT_EQ(a->getId().slot.get(), 5u);
    EXPECT_EQ(b->getId().slot.get(), 3u);
}

TEST(MapIdentifiers, ASecondSlotAssignmentIsRefusedWithItsMessage) {
    VkTest::LogCapture capture;
    SourceKeyframeVectorWithUniqueId keyframes;
    SourceKeyframe::Ptr keyframe = makeKeyframe(42);
    keyframe->getId().slot = KeyframeId::Slot(2);
    // The refusal depends on the slot the keyframe already carries, not on the one asked for: the
    // message names 2, not 4, and the container stays empty.
    EXPECT_FALSE(keyframes.insert(keyframe, KeyframeId::Slot(4)));
    EXPECT_EQ(keyframes.size(), 0u);
    EXPECT_EQ(capture.countEnding("ERROR: VectorWithUniqueID::insert(): Data 42 has a slot (2) already assigned"), 1);
}

TEST(MapIdentifiers, LookupsTryTheSlotThenTheUniqueIdAndWriteTheSlotBack) {
    SourceKeyframeVectorWithUniqueId keyframes;
    std::vector<SourceKeyframe::Ptr> held;
    for (uint16_t uid = 20; uid < 24; ++uid) {
        held.push_back(makeKeyframe(uid));
        ASSERT_TRUE(keyframes.insert(held.back()));
    }
    const SourceKeyframeVectorWithUniqueId& constKeyframes = keyframes;
    // Unique ids 20 to 23 took slots 0 to 3, so 22 sits in slot 2. This id starts without a slot,
    // and the lookup fills it in although both the id and the container are const.
    const KeyframeId byUid = keyframeUid(22);
    EXPECT_EQ(constKeyframes[byUid], held[2]);
    EXPECT_EQ(byUid.slot.get(), 2u);
    EXPECT_EQ(constKeyframes[byUid], held[2]);  // now by its slot

    // A stale slot hint that another keyframe took resolves to nothing.
    const KeyframeId stale = held[1]->getId();
    ASSERT_TRUE(keyframes.remove(stale));
    SourceKeyframe::Ptr newcomer = makeKeyframe(30);
    ASSERT_TRUE(keyframes.insert(newcomer));
    // Confirms the setup before the lookups: keyframe 30 now occupies the slot that 21 had. The
    // stale id must not return 30, and the search by unique id finds no 21 either.
    ASSERT_EQ(newcomer->getId().slot, stale.slot);
    EXPECT_FALSE(constKeyframes[stale]);
    EXPECT_FALSE(constKeyframes[keyframeUid(21)]);
}

namespace {

bool isAlphabet(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // An empty text passes too, which is why the callers check the whole name's length first.
    return text.find_first_not_of(alphabet) == std::string::npos;
}

}  // namespace

TEST(MapId, GeneratedNamesAreClockDigitsTheLetterLRandomCharactersAndTheSuffix) {
    VkTest::PinnedClock clock(123456789);  // 123456789000 ns: 32-bit wrap below
    srand(7);
    AR::Common::RuntimeUniqueStringId main;
    main.generate(AR::Common::String("main"));
    AR::Common::RuntimeUniqueStringId plain;
    plain.generate(AR::Common::String());
    // 123456789000 modulo 2^32 is 3197704712, ten digits. The name with the suffix is therefore 10
    // + 1 + 8 + 5 = 24 characters long, and the one without it 19.
    const std::string clockDigits = std::to_string(123456789000ull & 0xFFFFFFFFull);
    const std::string withSuffix = main.getId().c_str();
    ASSERT_EQ(withSuffix.size(), clockDigits.size() + 1 + 8 + 5);
    EXPECT_EQ(withSuffix.substr(0, clockDigits.size() + 1), clockDigits + "l");
    EXPECT_TRUE(isAlphabet(withSuffix.substr(clockDigits.size() + 1, 8))) << withSuffix;
    EXPECT_EQ(withSuffix.substr(clockDigits.size() + 9), "_main");
    const std::string plainName = plain.getId().c_str();
    ASSERT_EQ(plainName.size(), clockDigits.size() + 1 + 8);
    EXPECT_EQ(plainName.substr(0, clockDigits.size() + 1), clockDigits + "l");
    EXPECT_TRUE(isAlphabet(plainName.substr(clockDigits.size() + 1))) << plainName;
}

TEST(MapId, ValidityAndTextForm) {
    AR::Common::RuntimeUniqueStringId name;
    name.generate(AR::Common::String("m"));
    struct Case {
        MapId id;
        bool valid;
        std::string text;
    };
    const Case cases[] = {
        {MapId(), false, "_INVALID_"},
        {MapId(name, 0), false, "_INVALID_"},
        {MapId(AR::Common::RuntimeUniqueStringId(), 3), false, "_INVALID_"},
        {MapId(name, 3), true, std::string(name.getId().c_str()) + " 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id.isValid(), c.valid) << c.text;
        std::ostringstream out;
        out << c.id;
        EXPECT_EQ(out.str(), c.text);
    }
    EXPECT_TRUE(MapId(name, 1).hasSameName(MapId(name, 9)));
}

TEST(MapId, EqualWithNameAndGenerationOrderedByNameThenGeneration) {
    AR::Common::RuntimeUniqueStringId a;
    a.generate(AR::Common::String("a"));
    AR::Common::RuntimeUniqueStringId b;
    b.generate(AR::Common::String("b"));
    // The names contain random characters, so which one sorts first is not known in advance. It is
    // worked out here from the text, and the last two cases then show that the name outranks the
    // generation, even with 9 against 1.
    const bool aFirst = std::string(a.getId().c_str()) < std::string(b.getId().c_str());
    struct Case {
        MapId left;
        MapId right;
        bool equal;
        bool less;
    };
    const Case cases[] = {
        {MapId(a, 1), MapId(a, 1), true, false},
        {MapId(a, 1), MapId(a, 2), false, true},
        {MapId(a, 2), MapId(a, 1), false, false},
        {MapId(a, 9), MapId(b, 1), false, aFirst},
        {MapId(b, 1), MapId(a, 9), false, !aFirst},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, !c.equal);
        EXPECT_EQ(c.left < c.right, c.less);
    }
}

TEST(MapIdentifiers, AFullStereoVectorReportsAndKeepsItsTwoIds) {
    VkTest::LogCapture capture;
    SLAM::KeyframeIdStereoVector secondaries;
    secondaries.push_back(keyframeUid(1));
    secondaries.push_back(keyframeUid(2));
    // The third id meets a vector already holding two, so the condition 2 < 2 fails. The report is
    // logged, the program goes on and the id is dropped.
    secondaries.push_back(keyframeUid(3));
    EXPECT_EQ(capture.asserts("current_size<MAX_SIZE"), 1);
    ASSERT_EQ(secondaries.size(), 2u);
    EXPECT_EQ(secondaries[1], keyframeUid(2));
}
