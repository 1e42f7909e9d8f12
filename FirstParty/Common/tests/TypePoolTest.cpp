/*
 * Checks that a pool hands returned objects out again, counts what it created, handed out and took
 * back, and deletes its free objects at its own end. Frame reaches the pool through reference
 * counting: when the last SmartPtr goes, getInstance() gives the object back, whereas Item is
 * returned by hand. Frame's pool is static and shared between tests, so they compare its counters
 * with values read at their start.
 */
#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TypePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using AR::Common::SmartPtr;

namespace {

// A pooled class: at count 0 it clears itself and goes back to its pool.
class Frame : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    Frame() : payload(0) {}
    ~Frame() override { ++destroyed; }

    RefCounterT* getInstance() override {
        // The payload is cleared before the return because another thread may receive the object
        // as soon as returnObject() has put it back. For the same reason nothing here touches it
        // afterwards.
        payload = 0;
        s_typePool.returnObject(this);
        return nullptr;
    }

    int payload;
    // Counts real destructions; recycling must leave it at 0.
    static int destroyed;
    static AR::Common::TypePool<Frame, AR::Common::Mutex> s_typePool;
};
int Frame::destroyed = 0;
AR::Common::TypePool<Frame, AR::Common::Mutex> Frame::s_typePool;

struct Item {
    virtual ~Item() { ++destroyed; }
    static int destroyed;
};
int Item::destroyed = 0;

}  // namespace

TEST(TypePool, ObjectComesBackForTheNextRequest) {
    const unsigned created = Frame::s_typePool.getNumCreated();
    const unsigned requests = Frame::s_typePool.getNumRequests();
    const unsigned returns = Frame::s_typePool.getNumReturns();
    SmartPtr<Frame> holder(Frame::s_typePool.getNewObject());  // keeps the free stack from serving the next one
    Frame* raw = Frame::s_typePool.getNewObject();
    // An object leaves the pool with count 0, so the SmartPtr below takes the first reference, and
    // the end of its scope sends the object back.
    EXPECT_EQ(raw->getRefCount(), 0);
    {
        SmartPtr<Frame> p(raw);
        p->payload = 42;
    }
    EXPECT_EQ(Frame::destroyed, 0);
    EXPECT_EQ(Frame::s_typePool.getNumReturns(), returns + 1);
    SmartPtr<Frame> again(Frame::s_typePool.getNewObject());
    // The object returned last is on top of the free stack, so it comes out again, with its 42
    // already cleared.
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->payload, 0);
    EXPECT_EQ(Frame::s_typePool.getNumRequests(), requests + 3);
    // Three requests need at most two new objects, as the third is served by the returned one. It
    // may be fewer if an earlier test left free objects behind.
    EXPECT_LE(Frame::s_typePool.getNumCreated(), created + 2);
}

TEST(TypePool, FirstObjectIsCreatedOnceAndRecycled) {
    AR::Common::TypePool<Item, AR::Common::Mutex> pool;
    Item* a = pool.getNewObject();
    pool.returnObject(a);
    EXPECT_EQ(pool.getNewObject(), a);
    EXPECT_EQ(pool.getNumCreated(), 1u);
    EXPECT_EQ(pool.getNumRequests(), 2u);
    EXPECT_EQ(pool.getNumReturns(), 1u);
    // Handed back so that the pool, which deletes its free objects, also deletes this one.
    pool.returnObject(a);
}

TEST(TypePool, DestroyingThePoolDeletesItsFreeObjects) {
    // Other tests destroy items too, so the count starts afresh here.
    Item::destroyed = 0;
    {
        AR::Common::TypePool<Item, AR::Common::Mutex> pool;
        Item* a = pool.getNewObject();
        Item* b = pool.getNewObject();
        EXPECT_NE(a, b);
        EXPECT_EQ(pool.getNumCreated(), 2u);
        pool.returnObject(a);
        pool.returnObject(b);
        EXPECT_EQ(pool.getNewObject(), b);  // the free objects are a stack
        // Both objects must be free when the pool goes, or the count of two deletions after the
        // block would not be reached.
        pool.returnObject(b);
        EXPECT_EQ(pool.getNumFree(), 2u);
        EXPECT_EQ(Item::destroyed, 0);
    }
    EXPECT_EQ(Item::destroyed, 2);
}

TEST(TypePool, ObjectsReturnFromManyThreads) {
    const unsigned created = Frame::s_typePool.getNumCreated();
    const unsigned requests = Frame::s_typePool.getNumRequests();
    const unsigned returns = Frame::s_typePool.getNumReturns();
    const unsigned freeBefore = Frame::s_typePool.getNumFree();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([]() {
            for (int i = 0; i < 500; ++i) {
                // The pointer dies at the end of each pass, so every request is matched by a
                // return: 4 x 500 = 2000 of both.
                SmartPtr<Frame> p(Frame::s_typePool.getNewObject());
                p->payload = i;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Frame::s_typePool.getNumRequests(), requests + 2000);
    EXPECT_EQ(Frame::s_typePool.getNumReturns(), returns + 2000);
    const unsigned made = Frame::s_typePool.getNumCreated() - created;
    EXPECT_LE(made, 4u);  // at most one object per thread is out at a time
    // After the joins nothing is in use, so the free stack holds what it held before plus whatever
    // was made here.
    EXPECT_EQ(Frame::s_typePool.getNumFree(), freeBefore + made);
    EXPECT_EQ(Frame::destroyed, 0);
}
