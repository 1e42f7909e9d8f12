/*
 * Checks intrusive reference counting: the count lives in the object, and smart pointers raise and
 * lower it. When it reaches 0 the object's recycle() is asked, and the object is deleted unless
 * that returns true. An object can also delegate its count to another, which then decides the
 * lifetime for both. Counted reports deletions through an outside counter, which remains readable
 * after the object is gone.
 */
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using AR::Common::RefCounterT;
using AR::Common::SmartPtr;
namespace Helper = AR::Common::RefCounterHelper;

namespace {

template <class P>
class Counted : public RefCounterT<P> {
public:
    // The counter is not owned and must outlive the object, since the destructor writes to it.
    explicit Counted(int* deletions) : deleted(deletions) {}
    ~Counted() override { ++*deleted; }

private:
    int* deleted;
};

typedef Counted<Helper::AccessProtector_NoProtection> Plain;
typedef Counted<Helper::AccessProtector_ThreadSafe> Shared;

// Stays alive at count 0 while it asks to.
class Keeper : public RefCounterT<Helper::AccessProtector_NoProtection> {
public:
    // Returning true keeps the object alive at count 0. The base version is still called for its
    // check of the count, but its result is ignored.
    bool recycle() override {
        RefCounterT::recycle();
        ++recycled;
        return keep;
    }
    bool keep = true;
    int recycled = 0;
};

}  // namespace

TEST(SmartPtr, CopiedTwiceAndDestroyedThreeTimesDeletesOnceAtTheLast) {
    int deletions = 0;
    Plain* object = new Plain(&deletions);
    // A new object starts at 0, not 1: the first smart pointer supplies the first reference.
    EXPECT_EQ(object->getRefCount(), 0);
    auto* first = new SmartPtr<Plain>(object);
    auto* second = new SmartPtr<Plain>(*first);
    auto* third = new SmartPtr<Plain>(*second);
    EXPECT_EQ(object->getRefCount(), 3);
    // Released out of order on purpose; only the count matters, not which pointer goes last.
    delete first;
    delete third;
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->getRefCount(), 1);
    delete second;
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtr, AssignmentAddsTheNewReferenceBeforeReleasingTheOld) {
    int deletions = 0;
    SmartPtr<Plain> p(new Plain(&deletions));
    const SmartPtr<Plain>& same = p;  // a second name for the self-assignment
    // With a count of 1, releasing first would reach 0 and delete the object still being assigned.
    // Adding first takes the count from 1 to 2 and back to 1.
    p = same;  // self-assignment must not delete
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(p->getRefCount(), 1);
    SmartPtr<Plain> q(new Plain(&deletions));
    p = q;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(q->getRefCount(), 2);
    EXPECT_TRUE(p == q);
    p.reset();
    EXPECT_FALSE(p);
    EXPECT_TRUE(p == nullptr);
    q = nullptr;
    EXPECT_EQ(deletions, 2);
}

TEST(SmartPtr, DelegatedCountDeletesTheDelegate) {
    VkTest::KalLogCapture capture;
    int deletions = 0, delegateDeletions = 0;
    Plain* owner = new Plain(&delegateDeletions);
    Plain* part = new Plain(&deletions);
    // Must happen while the part has no references. From here on, references taken through either
    // object are counted in the owner.
    part->setDelegate(owner);
    EXPECT_TRUE(capture.texts().empty());
    {
        SmartPtr<Plain> a(part);
        SmartPtr<Plain> b(owner);
        EXPECT_EQ(owner->getRefCount(), 2);
        EXPECT_EQ(part->getRefCount(), 2);
        EXPECT_EQ(part->getInstance(), owner);
    }
    // The shared count reached 0 through the part's pointer too: only the delegate is deleted.
    EXPECT_EQ(delegateDeletions, 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_TRUE(capture.texts().empty());
    // The part was never deleted by the counting, so the test still owns it.
    delete part;
}

TEST(SmartPtr, SetDelegateOnAReferencedObjectIsReportedAndStillDelegates) {
    VkTest::KalLogCapture capture;
    int deletions = 0;
    Plain owner(&deletions);
    // The owner is on the stack, so these references are never released; reaching 0 would try to
    // delete it.
    owner.addRef();
    owner.addRef();
    owner.addRef();
    Plain* part = new Plain(&deletions);
    part->addRef();
    part->addRef();
    // The part's own two references are not carried over: the count becomes the owner's 3, not 5.
    // The next addRef() makes it 4 for both.
    part->setDelegate(&owner);
    EXPECT_EQ(part->getRefCount(), 3);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT refCount==0 ", 0), 0u) << texts[0];
    EXPECT_EQ(part->addRef(), 4);
    EXPECT_EQ(owner.getRefCount(), 4);
    delete part;
}

TEST(SmartPtr, RecycleAtANonZeroCountIsReported) {
    VkTest::KalLogCapture capture;
    int deletions = 0;
    Plain object(&deletions);
    // At count 0 the default answer is false, meaning the object may be deleted, and nothing is
    // logged. With one reference the answer is the same but the misuse is reported.
    EXPECT_FALSE(object.recycle());
    EXPECT_TRUE(capture.texts().empty());
    object.addRef();
    EXPECT_FALSE(object.recycle());
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT refCount==0 || (unsigned int) refCount==0x7e1e9a1e ", 0), 0u)
        << texts[0];
}

TEST(SmartPtr, RecyclingObjectIsNotDeleted) {
    Keeper* keeper = new Keeper;
    { SmartPtr<Keeper> p(keeper); }
    EXPECT_EQ(keeper->recycled, 1);
    EXPECT_EQ(keeper->getRefCount(), 0);
    keeper->keep = false;
    { SmartPtr<Keeper> p(keeper); }  // now deleted: ASan would flag a leak otherwise
}

TEST(SmartPtr, ThreadSafeCountAcrossThreads) {
    int deletions = 0;
    // The root keeps one reference throughout, so the count cannot reach 0 while the threads copy.
    // Each of the 4 threads takes and drops 2 * 2000 references; a lost update would show as a
    // count other than 1.
    SmartPtr<Shared> root(new Shared(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&root]() {
            for (int i = 0; i < 2000; ++i) {
                SmartPtr<Shared> copy(root);
                SmartPtr<Shared> another = copy;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(root->getRefCount(), 1);
    EXPECT_EQ(deletions, 0);
    root.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtr, ConvertsToAPointerOfTheBase) {
    int deletions = 0;
    SmartPtr<Plain> derived(new Plain(&deletions));
    // Both pointer types share the one count in the object. The last release happens through the
    // base type and still runs the derived destructor, because that destructor is virtual.
    SmartPtr<RefCounterT<Helper::AccessProtector_NoProtection>> base(derived);
    EXPECT_EQ(derived->getRefCount(), 2);
    derived.reset();
    EXPECT_EQ(deletions, 0);
    base.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtr, HoldsAConstObjectAndDeletesItAtTheLastRelease) {
    int deletions = 0;
    const Shared* object = new Shared(&deletions);
    {
        SmartPtr<const Shared> first(object);
        SmartPtr<const Shared> second = first;
        EXPECT_EQ(const_cast<Shared*>(object)->getRefCount(), 2);
    }
    EXPECT_EQ(deletions, 1);
}
