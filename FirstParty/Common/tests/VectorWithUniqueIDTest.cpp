/*
 * Checks a store that keeps objects in numbered slots and finds them through an id made of a
 * unique id and a slot. insert writes the chosen slot into the object's own id; a lookup then uses
 * that slot, or searches by unique id when the slot is invalid and fills the slot in. The tests
 * follow this path through removal, slot reuse, explicit slots, iteration, raw pointers and const
 * access. Frame::live counts the reference-counted objects, so the tests can see when the store
 * lets go of them.
 */
#include "AR/Common/VectorWithUniqueID.h"

#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/UniqueIdWithSlot.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using AR::Common::SmartPtr;
using AR::Common::StronglyTyped;
using AR::Common::UniqueIdWithSlot;
using AR::Common::VectorWithUniqueID;

namespace {

// Empty tags: they make the unique id and the slot different types although both hold a uint16_t.
struct T_UniqueId {};
struct T_Slot {};
typedef UniqueIdWithSlot<StronglyTyped<uint16_t, T_UniqueId, int>, StronglyTyped<uint16_t, T_Slot, int> > FrameId;

// The stored object. Its id is private but handed out by mutable reference, because insert has to
// write the slot into it.
class Frame : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_NoProtection> {
public:
    // Only the unique id is set here; the slot part stays invalid until the frame is inserted.
    explicit Frame(uint16_t uid) : id(FrameId::UniqueId(uid)) { ++live; }
    ~Frame() override { --live; }
    FrameId& getId() { return id; }
    // Raised by the constructor and lowered by the destructor. Zero at the end of a test means
    // that no smart pointer, inside the store or outside, still holds a frame.
    static int live;

private:
    FrameId id;
};
int Frame::live = 0;

typedef SmartPtr<Frame> FramePtr;
typedef VectorWithUniqueID<FramePtr, FrameId> FrameStore;

// Builds an id with no slot, which forces the store to search by unique id.
FrameId byUniqueId(uint16_t uid) { return FrameId(FrameId::UniqueId(uid)); }
FrameId::Slot slot(uint16_t s) { return FrameId::Slot(s); }

}  // namespace

TEST(UniqueIdWithSlot, InvalidValuesHaveAllBitsSet) {
    const FrameId id;
    EXPECT_EQ(FrameId::INVALID_SLOT.get(), 0xFFFFu);
    EXPECT_EQ(FrameId::INVALID_UNIQUEID.get(), 0xFFFFu);
    EXPECT_FALSE(id.isSlotValid());
    EXPECT_FALSE(id.isUniqueIdValid());
    // A second instantiation with plain integers of other widths shows that the invalid value
    // follows the type: 32 one bits for the unique id, 8 for the slot.
    typedef UniqueIdWithSlot<uint32_t, uint8_t> Other;
    EXPECT_EQ(Other::INVALID_UNIQUEID, 0xFFFFFFFFu);
    EXPECT_EQ(Other::INVALID_SLOT, 0xFFu);
    EXPECT_TRUE(FrameId(FrameId::UniqueId(3), slot(1)) == FrameId(FrameId::UniqueId(3), slot(1)));
    // Equality covers the slot as well: the same unique id in another slot is a different id.
    EXPECT_FALSE(FrameId(FrameId::UniqueId(3), slot(1)) == FrameId(FrameId::UniqueId(3), slot(2)));
}

TEST(VectorWithUniqueID, FreedSlotIsReusedAndTheOldIdFindsNothing) {
    {
        FrameStore store;
        FramePtr first(new Frame(10)), second(new Frame(11)), third(new Frame(12));
        ASSERT_TRUE(store.insert(first));
        ASSERT_TRUE(store.insert(second));
        EXPECT_EQ(first->getId().slot, slot(0));
        EXPECT_EQ(second->getId().slot, slot(1));
        // A copy keeps unique id 10 together with slot 0, whatever the removal does to the id
        // inside the object.
        FrameId firstId = first->getId();
        ASSERT_TRUE(store.remove(firstId));
        EXPECT_EQ(store.size(), 1u);
        // The freed slot 0 is used before the store grows, so numSlots stays at 2 although three
        // frames were inserted.
        ASSERT_TRUE(store.insert(third));
        EXPECT_EQ(third->getId().slot, slot(0));
        FrameId lookup = firstId;  // slot 0 now holds another object
        // The id still points at slot 0, which now holds unique id 12. The lookup must notice the
        // mismatch and return an empty pointer instead of the new occupant.
        EXPECT_FALSE(store[lookup]);
        FrameId byUid = byUniqueId(10);
        // Without a slot the search goes by unique id, so the removal must have dropped that entry
        // too.
        EXPECT_FALSE(store[byUid]);
        EXPECT_EQ(store.size(), 2u);
        EXPECT_EQ(store.numSlots(), 2u);
    }
    // The store and the three pointers have left their scope, so one forgotten reference would
    // keep this above 0.
    EXPECT_EQ(Frame::live, 0);
}

TEST(VectorWithUniqueID, IdWithTheInvalidSlotResolvesThroughTheMapAndLearnsItsSlot) {
    FrameStore store;
    std::vector<FramePtr> frames;
    for (uint16_t i = 0; i < 40; ++i) {
        frames.push_back(FramePtr(new Frame(static_cast<uint16_t>(100 + i))));
        ASSERT_TRUE(store.insert(frames.back()));
    }
    // Unique ids start at 100 and slots at 0, so 117 belongs to the frame in slot 17.
    FrameId id = byUniqueId(117);
    EXPECT_EQ(store[id], frames[17]);
    EXPECT_EQ(id.slot, slot(17));
    FrameId again = byUniqueId(117);  // second resolution comes from the cache
    EXPECT_EQ(store[again], frames[17]);
    EXPECT_EQ(again.slot, slot(17));
    FrameId unknown = byUniqueId(5);
    EXPECT_FALSE(store[unknown]);
    // A miss leaves the slot invalid, so the id does not end up pointing at a wrong place.
    EXPECT_FALSE(unknown.isSlotValid());
}

TEST(VectorWithUniqueID, FreedSlotsComeBackMostRecentFirst) {
    FrameStore store;
    std::vector<FramePtr> frames;
    for (uint16_t i = 0; i < 6; ++i) {
        frames.push_back(FramePtr(new Frame(i)));
        ASSERT_TRUE(store.insert(frames.back()));
    }
    FrameId id3 = frames[3]->getId(), id5 = frames[5]->getId();
    // Slot 3 is freed first and slot 5 last. The next insertions take them in reverse, 5 and then
    // 3, as from a stack.
    ASSERT_TRUE(store.remove(id3));
    ASSERT_TRUE(store.remove(id5));
    FramePtr a(new Frame(50)), b(new Frame(51));
    ASSERT_TRUE(store.insert(a));
    ASSERT_TRUE(store.insert(b));
    EXPECT_EQ(a->getId().slot, slot(5));
    EXPECT_EQ(b->getId().slot, slot(3));
    // Slot 3 now holds the frame with unique id 51. Removing by the old id must be refused, or it
    // would throw out that unrelated frame.
    FrameId stale = id3;
    EXPECT_FALSE(store.remove(stale));
}

TEST(VectorWithUniqueID, InsertionRefusalsAreLoggedAndChangeNothing) {
    VkTest::KalLogCapture capture;
    FrameStore store;
    FramePtr first(new Frame(1)), second(new Frame(2)), assigned(new Frame(3));
    // Asking for slot 2 in an empty store creates slots 0 to 2, so numSlots is 3 while size is 1.
    ASSERT_TRUE(store.insert(first, slot(2)));
    EXPECT_EQ(store.numSlots(), 3u);
    EXPECT_FALSE(store.insert(second, slot(2)));
    // Makes the frame look as if it were already stored somewhere; insert must refuse it even
    // though slot 4 is free.
    assigned->getId().slot = slot(2);
    EXPECT_FALSE(store.insert(assigned, slot(4)));
    EXPECT_EQ(store.size(), 1u);
    // Had the refused insertion reached slot 4, the store would have grown to 5 slots.
    EXPECT_EQ(store.numSlots(), 3u);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    // The first number is the unique id and the one in brackets the slot. They happen to agree
    // here; the next message, with 3 and 2, tells them apart.
    EXPECT_EQ(texts[0], "AR ERROR: VectorWithUniqueID::insert(): Data 2 has a slot (2) which is already occupied\n");
    EXPECT_EQ(texts[1], "AR ERROR: VectorWithUniqueID::insert(): Data 3 has a slot (2) already assigned\n");
}

TEST(VectorWithUniqueID, ExplicitSlotFilledAfterItWasFreedIsNotHandedOutAgain) {
    FrameStore store;
    FramePtr a(new Frame(1)), b(new Frame(2)), c(new Frame(3)), d(new Frame(4));
    ASSERT_TRUE(store.insert(a));
    ASSERT_TRUE(store.insert(b));
    FrameId idA = a->getId();
    ASSERT_TRUE(store.remove(idA));
    ASSERT_TRUE(store.insert(c, slot(0)));  // the freed slot, taken explicitly
    ASSERT_TRUE(store.insert(d));           // must not overwrite c
    // Slots 0 and 1 are occupied by c and b, so d has to open a new one.
    EXPECT_EQ(d->getId().slot, slot(2));
    FrameId idC = byUniqueId(3);
    EXPECT_EQ(store[idC], c);
    EXPECT_EQ(store.size(), 3u);
}

TEST(VectorWithUniqueID, IterationVisitsOccupiedSlotsInOrder) {
    FrameStore store;
    std::vector<FramePtr> frames;
    for (uint16_t i = 0; i < 5; ++i) {
        frames.push_back(FramePtr(new Frame(static_cast<uint16_t>(20 + i))));
        ASSERT_TRUE(store.insert(frames.back()));
    }
    FrameId id0 = frames[0]->getId(), id2 = frames[2]->getId(), id4 = frames[4]->getId();
    // Removing 0, 2 and 4 leaves gaps at the front, in the middle and at the end, so begin() and
    // the increment both have to skip empty slots and still stop at end().
    store.remove(id0);
    store.remove(id2);
    store.remove(id4);
    std::vector<int> seen;
    for (FrameStore::iterator it = store.begin(); it != store.end(); ++it) seen.push_back((*it)->getId().uniqueId.get());
    EXPECT_EQ(seen, (std::vector<int>{21, 23}));
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.begin(), store.end());
    // Unique id 21 was still stored before clear, so a miss here shows that the search by unique
    // id was emptied along with the slots.
    FrameId id1 = byUniqueId(21);
    EXPECT_FALSE(store[id1]);
}

TEST(VectorWithUniqueID, HoldsPlainPointersToo) {
    struct Record {
        FrameId id;
        FrameId& getId() { return id; }
    };
    Record records[3];
    for (uint16_t i = 0; i < 3; ++i) records[i].id = byUniqueId(static_cast<uint16_t>(i + 1));
    // The element type may be a raw pointer as long as the pointee has getId(). The records live
    // on the stack and are declared before the store, so they outlive it.
    VectorWithUniqueID<Record*, FrameId> store;
    for (Record& r : records) {
        Record* p = &r;
        ASSERT_TRUE(store.insert(p));
    }
    FrameId id = byUniqueId(2);
    EXPECT_EQ(store[id], &records[1]);
    EXPECT_TRUE(store.remove(id));
    FrameId again = byUniqueId(2);
    // For raw pointers a miss yields a null pointer.
    EXPECT_EQ(store[again], nullptr);
}

TEST(VectorWithUniqueID, LookupThroughAConstIdFillsItsSlot) {
    FrameStore store;
    std::vector<FramePtr> frames;
    for (uint16_t i = 0; i < 4; ++i) {
        frames.push_back(FramePtr(new Frame(static_cast<uint16_t>(60 + i))));
        ASSERT_TRUE(store.insert(frames.back()));
    }
    // The const reference selects the const lookup and the const iterators.
    const FrameStore& constStore = store;
    const FrameId id = byUniqueId(62);
    EXPECT_EQ(constStore[id], frames[2]);
    // The id is declared const, yet the lookup writes the slot it found into it.
    EXPECT_EQ(id.slot, slot(2));
    int visited = 0;
    for (FrameStore::const_iterator it = constStore.begin(); it != constStore.end(); ++it) ++visited;
    EXPECT_EQ(visited, 4);
}

TEST(VectorWithUniqueID, WritableLookupReplacesTheContentAndAMissWritesNowhere) {
    struct Record {
        FrameId id;
        FrameId& getId() { return id; }
    };
    Record first, replacement, other;
    first.id = byUniqueId(7);
    other.id = byUniqueId(8);
    VectorWithUniqueID<Record*, FrameId> store;
    Record* p = &first;
    ASSERT_TRUE(store.insert(p));
    // Copies the whole id, including the slot that insert wrote, so the object put into that slot
    // carries a matching id.
    replacement.id = first.id;
    // The lookup returns a reference to the slot's content, so assigning to it swaps the stored
    // pointer without a removal or an insertion.
    store[first.id] = &replacement;
    EXPECT_EQ(store[byUniqueId(7)], &replacement);
    store[other.id] = &other;  // not stored: the write lands in scratch
    // A later miss must give null again and not the pointer that was just written to scratch.
    EXPECT_EQ(store[byUniqueId(8)], nullptr);
    EXPECT_EQ(store.size(), 1u);
}

TEST(VectorWithUniqueID, RemovingThroughTheIdOfTheLastHolderIsSafe) {
    FrameStore store;
    FramePtr frame(new Frame(90));
    ASSERT_TRUE(store.insert(frame));
    Frame* raw = frame.get();
    // The store now holds the last reference, which keeps raw valid up to the removal. remove gets
    // a reference into the object it destroys, so it must finish with the id before letting go.
    frame.reset();
    // The id lives inside the object the removal releases.
    EXPECT_TRUE(store.remove(raw->getId()));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(Frame::live, 0);
}

TEST(VectorWithUniqueID, LargestUniqueIdSurvivesRemovalsUntilClear) {
    FrameStore store;
    EXPECT_EQ(FrameId::INVALID_UNIQUEID, store.getMaxUniqueId());
    // The largest value comes in the middle, so the test sees that 9 replaces 4 and that the later
    // 2 does not lower it.
    for (uint16_t uid : {4, 9, 2}) {
        FramePtr frame(new Frame(uid));
        ASSERT_TRUE(store.insert(frame));
    }
    EXPECT_EQ(9, store.getMaxUniqueId().get());
    ASSERT_TRUE(store.remove(byUniqueId(9)));
    // The maximum is not worked out again on removal: it stays 9 although the largest id still
    // stored is 4.
    EXPECT_EQ(9, store.getMaxUniqueId().get());
    store.clear();
    EXPECT_EQ(FrameId::INVALID_UNIQUEID, store.getMaxUniqueId());
}
