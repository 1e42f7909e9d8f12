/*
 * Tests a pool of two objects that are lent through scoped holders and go back when the holder
 * ends. An empty pool gives an empty holder, so borrowers test it before use. OrderPool serves one
 * test because its checks depend on build order and on a full pool; ProbePool serves the two
 * others, which each start by requiring both objects free.
 */
#include "AR/Common/ObjectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each probe remembers the order in which it was built; every test has its own
// type, hence its own pool.
template <int TAG>
struct Probe {
    static int built;
    Probe() : index(built++), users(0) {}
    int index;
    std::atomic<int> users;
};
template <int TAG>
int Probe<TAG>::built = 0;

typedef AR::Common::ObjectPool<Probe<0>, 2> OrderPool;
typedef AR::Common::ObjectPool<Probe<1>, 2> ProbePool;

TEST(ObjectPoolTest, LendsTheLastObjectFirstAndTakesBackWhatItLent) {
    OrderPool& pool = OrderPool::get();
    ASSERT_EQ(&pool, &OrderPool::get());
    ASSERT_EQ(2, Probe<0>::built);
    EXPECT_EQ(2, pool.getFreeCount());
    Probe<0>* first = nullptr;
    {
        OrderPool::Scoped a = pool.popScoped();
        ASSERT_TRUE(a);
        EXPECT_EQ(1, a->index);
        first = a.get();
        EXPECT_EQ(1, pool.getFreeCount());
        {
            OrderPool::Scoped b = pool.popScoped();
            ASSERT_TRUE(b);
            EXPECT_EQ(0, b->index);
            EXPECT_EQ(0, pool.getFreeCount());
            OrderPool::Scoped none = pool.popScoped();
            EXPECT_FALSE(none);
            EXPECT_EQ(0, pool.getFreeCount());
        }
        // The one given back is the next one lent.
        EXPECT_EQ(1, pool.getFreeCount());
        OrderPool::Scoped again = pool.popScoped();
        ASSERT_TRUE(again);
        EXPECT_EQ(0, again->index);
    }
    EXPECT_EQ(2, pool.getFreeCount());
    OrderPool::Scoped next = pool.popScoped();
    // Holders end in reverse order of declaration: object 0 went back first and object 1 last, so
    // object 1 is lent next.
    EXPECT_EQ(first, next.get());
}

TEST(ObjectPoolTest, ReleasingSomethingElseIsIgnored) {
    ProbePool& pool = ProbePool::get();
    ASSERT_EQ(2, pool.getFreeCount());
    Probe<1> stranger;
    ProbePool::release(&stranger);
    EXPECT_EQ(2, pool.getFreeCount());
    ProbePool::Scoped a = pool.popScoped();
    ProbePool::Scoped b = pool.popScoped();
    // Had the pool accepted the stranger, it would be the last one in and lent first.
    EXPECT_NE(&stranger, a.get());
    EXPECT_NE(&stranger, b.get());
    EXPECT_FALSE(pool.popScoped());
}

TEST(ObjectPoolTest, ConcurrentBorrowersNeverShareAnObject) {
    ProbePool& pool = ProbePool::get();
    ASSERT_EQ(2, pool.getFreeCount());
    std::atomic<int> shared{0};
    std::atomic<int> lent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < 3000; ++r) {
                ProbePool::Scoped p = pool.popScoped();
                if (!p) continue;
                lent.fetch_add(1);
                // fetch_add returns the old value, so nonzero means another thread holds this
                // object now.
                if (p->users.fetch_add(1) != 0) shared.fetch_add(1);
                // Must come before p gives the object back, or the next borrower would see a count
                // of 1.
                p->users.fetch_sub(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, shared.load());
    // Without at least one loan the zero above would prove nothing.
    EXPECT_GT(lent.load(), 0);
    EXPECT_EQ(2, pool.getFreeCount());
}

}  // namespace
