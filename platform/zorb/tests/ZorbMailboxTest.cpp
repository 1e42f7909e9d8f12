/*
 * Checks mailboxes that are created and looked up by name but used by id: order of delivery,
 * refusal when full, blocked receives and deletion. A receive that should block runs in a second
 * thread, and the test waits until the mailbox reports it before sending or deleting; otherwise
 * that call could come first and the blocked case would go untested. Each test deletes the
 * mailboxes it creates.
 */
#include "zorb_mailbox.h"

#include "zorb.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Names are binary: two that differ only after a zero byte are different names.
struct Name {
    char bytes[ZORB_MAILBOX_NAME_SIZE];
    Name(uint32_t first, uint32_t second) {
        std::memcpy(bytes, &first, 4);
        std::memcpy(bytes + 4, &second, 4);
    }
};

// Waits (bounded) until n threads block in a receive on the mailbox.
bool waitForReceivers(uint64_t id, int n) {
    return VkTest::becomesTrueWithin(std::chrono::seconds(10), [&] { return zorb_host_mailbox_receivers(id) == n; });
}

TEST(ZorbMailbox, LookUpAnswersZeroUntilCreatedThenTheOldestOfAName) {
    // On a little-endian machine 18u << 16 starts with two zero bytes, so a lookup that compared
    // names as text would see both as empty and equal.
    const Name name(18u << 16, 0);
    const Name other(18u << 16, 1);
    EXPECT_EQ(0u, zorb_mailbox_get_id(name.bytes));
    const uint64_t first = zorb_mailbox_create(name.bytes, 2);
    // A second mailbox of the same name is allowed and gets its own id; the lookup turns to it
    // only after the first is deleted.
    const uint64_t second = zorb_mailbox_create(name.bytes, 2);
    ASSERT_NE(0u, first);
    ASSERT_NE(0u, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, zorb_mailbox_get_id(name.bytes));
    EXPECT_EQ(0u, zorb_mailbox_get_id(other.bytes));
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(first));
    EXPECT_EQ(second, zorb_mailbox_get_id(name.bytes));
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(second));
    EXPECT_EQ(0u, zorb_mailbox_get_id(name.bytes));
    EXPECT_EQ(0u, zorb_mailbox_create(nullptr, 2));
    EXPECT_EQ(0u, zorb_mailbox_get_id(nullptr));
}

TEST(ZorbMailbox, ValuesArriveInOrderAndAFullMailboxRefusesASend) {
    const Name name(7, 9);
    const uint64_t id = zorb_mailbox_create(name.bytes, 2);
    // All ones is an ordinary value and must come through unchanged.
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_send(id, ZORB_MAILBOX_SEND_NO_WAIT, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_send(id, ZORB_MAILBOX_SEND_NO_WAIT, 5));
    // The depth is 2, so the third send fails and leaves the two queued values alone.
    EXPECT_EQ(ZORB_EFAILED, zorb_mailbox_send(id, ZORB_MAILBOX_SEND_NO_WAIT, 6));
    EXPECT_EQ(2, zorb_host_mailbox_queued(id));
    uint64_t value = 0;
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_receive(id, &value));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, value);
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_receive(id, &value));
    EXPECT_EQ(5u, value);
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(id));
    // A depth of 0 still holds one value.
    const uint64_t single = zorb_mailbox_create(name.bytes, 0);
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_send(single, 0, 1));
    EXPECT_EQ(ZORB_EFAILED, zorb_mailbox_send(single, 0, 2));
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(single));
}

TEST(ZorbMailbox, ABlockedReceiveTakesAValueSentFromAnotherThread) {
    const Name name(21u << 16, 4242);
    const uint64_t id = zorb_mailbox_create(name.bytes, 2);
    // The receiver writes got and rc, and they are read only after the join, so they need not be
    // atomic.
    uint64_t got = 0;
    int rc = -1;
    std::thread receiver([&] { rc = zorb_mailbox_receive(id, &got); });
    ASSERT_TRUE(waitForReceivers(id, 1));
    // The sender knows only the name, as another process would.
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_send(zorb_mailbox_get_id(name.bytes), 0, 77));
    receiver.join();
    EXPECT_EQ(ZORB_EOK, rc);
    EXPECT_EQ(77u, got);
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(id));
}

TEST(ZorbMailbox, DeletionFailsBlockedAndLaterCallsOnTheId) {
    const Name name(3, 3);
    const int before = zorb_host_mailbox_count();
    const uint64_t id = zorb_mailbox_create(name.bytes, 2);
    EXPECT_EQ(before + 1, zorb_host_mailbox_count());
    // Starts as success, so the failure expected below can only come from the receive.
    int rc = ZORB_EOK;
    std::thread receiver([&] {
        uint64_t value = 0;
        rc = zorb_mailbox_receive(id, &value);
    });
    ASSERT_TRUE(waitForReceivers(id, 1));
    // Deleting must end the blocked receive, or the join would hang.
    EXPECT_EQ(ZORB_EOK, zorb_mailbox_delete(id));
    receiver.join();
    EXPECT_EQ(ZORB_EFAILED, rc);
    EXPECT_EQ(before, zorb_host_mailbox_count());
    uint64_t value = 0;
    // With the id gone, a receive fails at once instead of blocking. The queue length then reads
    // -1, but the number of receivers reads 0.
    EXPECT_EQ(ZORB_EFAILED, zorb_mailbox_receive(id, &value));
    EXPECT_EQ(ZORB_EFAILED, zorb_mailbox_send(id, 0, 1));
    EXPECT_EQ(ZORB_EFAILED, zorb_mailbox_delete(id));
    EXPECT_EQ(-1, zorb_host_mailbox_queued(id));
    EXPECT_EQ(0, zorb_host_mailbox_receivers(id));
}

}  // namespace
