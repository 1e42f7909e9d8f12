/*
 * Tests two lock-free structures: a linked LIFO that threads its list through the nodes
 * themselves, and a 16-slot queue whose popAndRun takes the oldest item and calls it.
 * Single-threaded tests pin down order, capacity and the free count. Threaded tests check that no
 * node or item reaches two takers at once. In the queue tests one thread does all the pushing,
 * while popAndRun may be called from several.
 */
#include "AR/Common/TesselLifo.h"
#include "AR/Common/WaitFreeLockFreeQ.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using AR::Common::tessel_lifo_pop;
using AR::Common::tessel_lifo_push;
using AR::Common::tessel_lifo_t;

// A queue item that appends its id to a log and counts its runs.
struct Item {
    // Either pointer may be null. The order log is a plain vector, so it is used only where one
    // thread runs the items; the atomic counters serve the threaded test.
    std::vector<int>* order;
    std::atomic<int>* runs;
    int id;

    void operator()() const {
        if (order) order->push_back(id);
        // The id is also the index into the counters, so it must be below their length.
        if (runs) runs[id].fetch_add(1);
    }
};

typedef AR::Common::WaitFreeLockFreeQ<Item, 16, AR::Common::NoMutexLockable> Queue;

TEST(TesselLifoTest, PopsInReverseOrderOfPushesAndLinksThroughTheFirstWord) {
    struct Node {
        // Has to stay the first member, because the LIFO stores its next pointer in the first word
        // of the node and allocates nothing itself.
        void* link;
        int value;
    };
    Node nodes[3] = {{nullptr, 10}, {nullptr, 11}, {nullptr, 12}};
    volatile tessel_lifo_t head = 0;
    EXPECT_EQ(nullptr, tessel_lifo_pop(&head));
    for (Node& n : nodes) tessel_lifo_push(&head, &n);
    // The head holds the address of the top node as an integer, and 0 means empty.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&nodes[2]), head);
    EXPECT_EQ(&nodes[1], nodes[2].link);
    EXPECT_EQ(&nodes[0], nodes[1].link);
    EXPECT_EQ(nullptr, nodes[0].link);
    EXPECT_EQ(&nodes[2], tessel_lifo_pop(&head));
    EXPECT_EQ(&nodes[1], tessel_lifo_pop(&head));
    // Pushes a node back while another is still in the list, so the remaining pops must give node
    // 2 and then node 0.
    tessel_lifo_push(&head, &nodes[2]);
    EXPECT_EQ(&nodes[2], tessel_lifo_pop(&head));
    EXPECT_EQ(&nodes[0], tessel_lifo_pop(&head));
    EXPECT_EQ(nullptr, tessel_lifo_pop(&head));
    EXPECT_EQ(0u, head);
}

TEST(TesselLifoTest, ConcurrentPushersAndPoppersNeverShareANode) {
    // Each thread owns what it popped until it pushes it back; a node handed to two
    // threads at once would show up as a second owner.
    struct Node {
        void* link;
        std::atomic<int> owners;
    };
    // Fewer nodes than threads keeps the same nodes coming back quickly and often leaves the list
    // empty, which makes overlapping pops more likely.
    constexpr int kNodes = 3;
    constexpr int kThreads = 6;
    constexpr int kRounds = 5000;
    Node nodes[kNodes];
    volatile tessel_lifo_t head = 0;
    for (Node& n : nodes) {
        n.owners = 0;
        tessel_lifo_push(&head, &n);
    }
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                Node* n = static_cast<Node*>(tessel_lifo_pop(&head));
                // Empty means other threads hold the nodes at the moment; this round is skipped.
                if (n == nullptr) continue;
                // fetch_add returns the earlier count, so anything but 0 means another thread owns
                // the node too.
                if (n->owners.fetch_add(1) != 0) shared.fetch_add(1);
                // Must come before the push: once the node is back in the list, another thread may
                // take it and count itself as owner.
                n->owners.fetch_sub(1);
                tessel_lifo_push(&head, n);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, shared.load());
    int count = 0;
    while (tessel_lifo_pop(&head) != nullptr) ++count;
    // Each successful pop was followed by a push, so after the joins the three nodes must be back;
    // a smaller count would mean one was lost.
    EXPECT_EQ(kNodes, count);
}

TEST(WaitFreeLockFreeQTest, HoldsFifteenItemsAndRefusesTheSixteenthUntilOneIsTaken) {
    Queue q;
    std::vector<int> order;
    EXPECT_EQ(16, q.getFreeCount());
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(q.push(Item{&order, nullptr, i})) << i;
        // One slot per queued item.
        EXPECT_EQ(16 - (i + 1), q.getFreeCount());
    }
    // The free count is 1 here and the push is still refused: one of the 16 slots stays unused.
    EXPECT_FALSE(q.push(Item{&order, nullptr, 15}));
    EXPECT_EQ(1, q.getFreeCount());
    ASSERT_TRUE(q.popAndRun());
    EXPECT_EQ(2, q.getFreeCount());
    EXPECT_TRUE(q.push(Item{&order, nullptr, 15}));
    EXPECT_FALSE(q.push(Item{&order, nullptr, 16}));
    EXPECT_EQ(1, q.getFreeCount());
    while (q.popAndRun()) {
    }
    EXPECT_EQ(16, q.getFreeCount());
    std::vector<int> expected;
    // Ids 0 to 15 appear once each. Item 15 was refused and then accepted, and item 16 was
    // refused, so neither refusal leaves a trace in the log.
    for (int i = 0; i < 16; ++i) expected.push_back(i);
    EXPECT_EQ(expected, order);
}

TEST(WaitFreeLockFreeQTest, EmptyQueueRunsNothing) {
    Queue q;
    EXPECT_FALSE(q.popAndRun());
    EXPECT_EQ(16, q.getFreeCount());
}

TEST(WaitFreeLockFreeQTest, KeepsFifoOrderAcrossManyWrapsOfTheRing) {
    // Varying fill levels, with one item left behind every other round, so the ring
    // positions and the newest item's move from the control word into the ring come
    // at every offset.
    Queue q;
    std::vector<int> order;
    std::vector<int> expected;
    int next = 0;
    int carry = 0;
    for (int round = 0; round < 60; ++round) {
        // Runs from 1 to 14 and then starts over. With at most one item carried in, the queue
        // stays within the 15 it can hold, so each push must succeed.
        const int fill = 1 + round % 14;
        for (int i = 0; i < fill; ++i) {
            ASSERT_TRUE(q.push(Item{&order, nullptr, next}));
            expected.push_back(next++);
        }
        const int leave = round % 2;
        // Round 1 pushes 2, leaves 1 and so runs 1; round 2 pushes 3, finds 1 carried over and
        // runs 4.
        for (int i = 0; i < carry + fill - leave; ++i) ASSERT_TRUE(q.popAndRun());
        carry = leave;
        EXPECT_EQ(16 - carry, q.getFreeCount()) << round;
        ASSERT_EQ(expected.size() - carry, order.size()) << round;
    }
    // The last round, 59, is odd and leaves one item behind, which is run here.
    while (q.popAndRun()) {
    }
    EXPECT_EQ(expected, order);
    EXPECT_EQ(16, q.getFreeCount());
}

TEST(WaitFreeLockFreeQTest, ConsumersOnOtherThreadsRunEveryItemOnce) {
    constexpr int kItems = 20000;
    std::vector<std::atomic<int>> runs(kItems);
    for (auto& r : runs) r = 0;
    Queue q;
    std::atomic<bool> producing{true};
    std::vector<std::thread> consumers;
    for (int t = 0; t < 3; ++t) {
        consumers.emplace_back([&] {
            for (;;) {
                if (q.popAndRun()) continue;
                // Checked only after a failed pop. The flag drops once the owner has emptied the
                // queue, so a consumer that leaves here abandons no item.
                if (!producing.load()) return;
            }
        });
    }
    // The owner runs an item itself whenever the queue refuses it.
    for (int i = 0; i < kItems; ++i) {
        const Item item{nullptr, runs.data(), i};
        // A refused item was not stored, so running it here keeps the count at one.
        if (!q.push(item)) item();
    }
    while (q.popAndRun()) {
    }
    producing = false;
    // An empty queue does not mean finished: a consumer may still be running an item it took. The
    // counters are final only after the joins.
    for (std::thread& t : consumers) t.join();
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(1, runs[i].load()) << i;
    EXPECT_EQ(16, q.getFreeCount());
}

}  // namespace
