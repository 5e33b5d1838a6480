// Script timers on the virtual clock.
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_timer.h"
#include "platform/host/host_clock.h"
#include "tests/platform/platform_fixture.h"

#include <vector>

namespace {

// Starts timers with os_timer_control on a clock that moves only when a test advances it, then
// polls and checks what fired and when the next expiry is due. TimerTest puts the clock in place
// before the platform starts and removes it after the platform has stopped. poll_all() makes one
// pass by feeding each node from os_timer_poll into the next call. Some tests also read
// g_timer_list and the host's pending count, to see that a timer is gone from both.
constexpr uint64_t kStart = 1000000000; // 1000 s: any start will do
constexpr uint64_t kMs = 1000;

class TimerTest : public PlatformTest {
  protected:
    void SetUp() override {
        // Must come before the base SetUp, so that the platform never sees the real clock;
        // TearDown undoes the two in reverse.
        host_clock_set_virtual(true, kStart);
        PlatformTest::SetUp();
    }
    void TearDown() override {
        PlatformTest::TearDown();
        host_clock_set_virtual(false, 0);
    }
    // One dispatcher pass: the kinds that fired, in list order.
    std::vector<int32_t> poll_all(std::vector<kvObjectId>* ids = nullptr) {
        std::vector<int32_t> fired;
        kvTimerNode* node = nullptr;
        // Null both starts a pass and ends it, so the first call needs this flag to get through
        // the loop condition.
        bool first = true;
        while (first || node) {
            first = false;
            int32_t kind = -1;
            kvObjectId id = {};
            node = os_timer_poll(node, &kind, &id);
            // Checked before the loop looks at node, so a fire reported together with null is not
            // lost.
            if (kind != KV_TIMER_NOT_FIRED) {
                fired.push_back(kind);
                if (ids) ids->push_back(id);
            }
        }
        return fired;
    }
};

const kvObjectId kIdA = {1, nullptr};
const kvObjectId kIdB = {2, nullptr};

} // namespace

TEST_F(TimerTest, ZeroIntervalFiresOnEveryPoll) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 0), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(poll_all(), std::vector<int32_t>{KV_TIMER_INTERVAL});
}

TEST_F(TimerTest, SlowCallbackFiresOnceAndRearmsFromNow) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 10), 0);
    EXPECT_TRUE(poll_all().empty());
    host_clock_advance(35 * kMs); // more than three periods
    // The expiries at 10, 20 and 30 ms collapse into one fire. The next is due at 35 + 10 = 45 ms,
    // not at 40, so no backlog builds up.
    EXPECT_EQ(poll_all(), std::vector<int32_t>{KV_TIMER_INTERVAL});
    EXPECT_TRUE(poll_all().empty());
    const uint64_t now = host_clock_now_us();
    EXPECT_EQ(host_timer_next_due(), now + 10 * kMs);
    kvTimerNode* node = os_timer_find(KV_TIMER_INTERVAL, kIdA, nullptr);
    ASSERT_NE(node, nullptr);
    // The node's own expiry, seconds and microseconds joined, must agree with what the host has
    // pending.
    EXPECT_EQ(uint64_t(node->expiry.seconds) * 1000000 + node->expiry.micros, now + 10 * kMs);
}

TEST_F(TimerTest, IntervalKeepsItsPhase) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 10), 0);
    host_clock_advance(12 * kMs);
    EXPECT_EQ(poll_all().size(), 1u);
    // Polled 2 ms late, the timer is due again at 20 ms, not 22: a delay shorter than one period
    // does not shift the rhythm.
    EXPECT_EQ(host_timer_next_due(), kStart + 20 * kMs);
}

TEST_F(TimerTest, TimeoutFiresOnceAndIsFreed) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_TIMEOUT, kIdB, 5), 0);
    host_clock_advance(5 * kMs);
    std::vector<kvObjectId> ids;
    EXPECT_EQ(poll_all(&ids), std::vector<int32_t>{KV_TIMER_TIMEOUT});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].number, 2);
    EXPECT_EQ(g_timer_list, nullptr);
    host_clock_advance(50 * kMs);
    EXPECT_TRUE(poll_all().empty());
}

TEST_F(TimerTest, StopsOldestFirstAndIgnoresUnknownIds) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 10), 0);
    kvTimerNode* older = g_timer_list;
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 20), 0);
    // New timers go to the end of the list, so its head is the oldest.
    kvTimerNode* newer = older->next;
    // Stopping a timer that does not exist also returns 0 and leaves the list alone.
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_INTERVAL, kIdB, 0), 0);
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_TIMEOUT, kIdA, 0), 0); // wrong kind
    EXPECT_EQ(g_timer_list, older);
    // One stop removes one timer, the first match from the head; two timers with the same id need
    // two stops.
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_INTERVAL, kIdA, 0), 0);
    EXPECT_EQ(g_timer_list, newer);
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_INTERVAL, kIdA, 0), 0);
    EXPECT_EQ(g_timer_list, nullptr);
    EXPECT_EQ(host_timer_pending_count(), 0);
}

TEST_F(TimerTest, IdsAreComparedWithTheirWholeHandle) {
    // Two automatic ids whose addresses differ only above bit 31.
    int a = 0;
    // Flipping bit 40 leaves the low 32 bits equal, so a comparison cut to 32 bits would confuse
    // the two ids. The pointer serves only as a value to compare.
    auto* high = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&a) ^ (uintptr_t(1) << 40));
    const kvObjectId low_id = {0, &a};
    const kvObjectId high_id = {0, high};
    ASSERT_EQ(os_timer_control(KV_TIMER_START_TIMEOUT, low_id, 100), 0);
    EXPECT_EQ(os_timer_find(KV_TIMER_TIMEOUT, high_id, nullptr), nullptr);
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_TIMEOUT, high_id, 0), 0);
    EXPECT_NE(g_timer_list, nullptr);
    host_clock_advance(100 * kMs);
    std::vector<kvObjectId> ids;
    poll_all(&ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].handle, &a);
}

TEST_F(TimerTest, ChangedPeriodAppliesFromTheNextExpiry) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 100), 0);
    // The expiry already set at 100 ms stays. Nothing fires at 10 ms, and the new period counts
    // from 100, which makes 110 the next.
    ASSERT_EQ(os_timer_control(KV_TIMER_CHANGE_INTERVAL, kIdA, 10), 0);
    host_clock_advance(10 * kMs);
    EXPECT_TRUE(poll_all().empty());
    host_clock_advance(90 * kMs);
    EXPECT_EQ(poll_all().size(), 1u);
    EXPECT_EQ(host_timer_next_due(), kStart + 110 * kMs);
}

TEST_F(TimerTest, ShutdownStopsRunningTimers) {
    ASSERT_EQ(os_timer_control(KV_TIMER_START_INTERVAL, kIdA, 10), 0);
    ASSERT_EQ(os_timer_control(KV_TIMER_START_TIMEOUT, kIdB, 10), 0);
    os_shutdown();
    EXPECT_EQ(g_timer_list, nullptr);
    EXPECT_EQ(host_timer_pending_count(), 0);
    // Brings the platform up again before the fixture's TearDown runs.
    ASSERT_EQ(os_init(), 0);
}
