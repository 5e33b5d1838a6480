// The event queue: its bound, the order of its entries, expiry by age and
// dropping.
#include "event_fixture.h"

#include "platform/host/host_clock.h"
#include "runtime/attributes.h"
#include "runtime/services.h"
#include "runtime/event/event_queue.h"

namespace {

using EventQueue = EventTest;

// Walks the queue by index and collects x, so it suits button events. rt_read_event returns the
// index after the one it read, or 0 when there is none: with three entries the calls at 0, 1, 2
// and 3 give 1, 2, 3 and 0. Reading removes nothing.
std::vector<int32_t> queued_a() {
    std::vector<int32_t> a;
    kvEventMessage m;
    for (int32_t n = 0, next; (next = rt_read_event(nullptr, n, &m)) != 0; n = next)
        a.push_back(m.x);
    return a;
}

// When the queue is full the new event is lost, not the oldest one, so x still runs from 0 to 255.
TEST_F(EventQueue, The257thEventIsDroppedAndTheFirst256StayInOrder) {
    for (int32_t i = 0; i < KV_EVENT_QUEUE_SIZE + 1; ++i)
        rt_post_event(KV_EVENT_LEFT_BUTTON, i, 0, 1);
    ASSERT_EQ(g_event_count, KV_EVENT_QUEUE_SIZE);
    std::vector<int32_t> a = queued_a();
    ASSERT_EQ(a.size(), size_t(KV_EVENT_QUEUE_SIZE));
    for (int32_t i = 0; i < KV_EVENT_QUEUE_SIZE; ++i)
        EXPECT_EQ(a[size_t(i)], i);
    kvEventMessage m;
    EXPECT_EQ(rt_read_event(nullptr, KV_EVENT_QUEUE_SIZE, &m), 0);
}

TEST_F(EventQueue, ReadGivesTheFieldsByTypeAndStopsAtTheCount) {
    // The three arguments depend on the type: pressed, qualifier and key for a key event, but x, y
    // and pressed for a button.
    rt_post_event(KV_EVENT_KEY, 1, 0x80010000, KV_KEY_TAB);
    rt_post_event(KV_EVENT_RIGHT_BUTTON, 7, 8, 0);
    kvEventMessage m;
    ASSERT_EQ(rt_read_event(nullptr, 0, &m), 1);
    EXPECT_EQ(m.type, KV_EVENT_KEY);
    EXPECT_EQ(m.pressed, 1);
    // The top bit is set, so the comparison is made unsigned.
    EXPECT_EQ(uint32_t(m.qualifier), 0x80010000u);
    EXPECT_EQ(m.key, KV_KEY_TAB);
    ASSERT_EQ(rt_read_event(nullptr, 1, &m), 2);
    EXPECT_EQ(m.type, KV_EVENT_RIGHT_BUTTON);
    EXPECT_EQ(m.x, 7);
    EXPECT_EQ(m.y, 8);
    EXPECT_EQ(m.pressed, 0);
    EXPECT_EQ(rt_read_event(nullptr, 2, &m), 0);
    EXPECT_EQ(rt_read_event(nullptr, -1, &m), 0);
}

TEST_F(EventQueue, DroppingKeepsWhatFollowsInOrder) {
    struct Case {
        int32_t last;
        std::vector<int32_t> left;
    };
    // Entries 0 to last go: last 1 leaves only entry 2. A last of -1 or one beyond the end empties
    // the queue.
    const Case cases[] = {
        {0, {1, 2}}, {1, {2}}, {2, {}}, {5, {}}, {-1, {}}, {255, {}},
    };
    for (const Case& c : cases) {
        // The cases share one queue, so the rest of the previous case is cleared first.
        rt_drop_events(nullptr, -1, 1);
        for (int32_t i = 0; i < 3; ++i)
            rt_post_event(KV_EVENT_LEFT_BUTTON, i, 0, 1);
        // The third argument varies between the cases and must not change what is left.
        rt_drop_events(nullptr, c.last, c.last % 2);
        EXPECT_EQ(queued_a(), c.left) << "last " << c.last;
    }
}

TEST_F(EventQueue, AnEntryAsOldAsTheTimeoutStaysAndOlderOnesGoWithAllBefore) {
    rt_post_event(KV_EVENT_LEFT_BUTTON, 0, 0, 1); // will be 1502 ms old
    host_clock_advance(1 * kMs);
    rt_post_event(KV_EVENT_LEFT_BUTTON, 1, 0, 1); // 1501 ms
    host_clock_advance(1 * kMs);
    rt_post_event(KV_EVENT_LEFT_BUTTON, 2, 0, 1); // 1500 ms
    host_clock_advance(1500 * kMs);
    rt_post_event(KV_EVENT_LEFT_BUTTON, 3, 0, 1); // new
    rt_expire_events();
    EXPECT_EQ(queued_a(), (std::vector<int32_t>{2, 3}));
    // A shorter timeout set by the script counts from now on.
    g_event_timeout = 100;
    // Entry 3 is now exactly 100 ms old and stays, while entry 2 is 1600 ms old and goes. One more
    // millisecond makes entry 3 expire as well.
    host_clock_advance(100 * kMs);
    rt_expire_events();
    EXPECT_EQ(queued_a(), (std::vector<int32_t>{3}));
    host_clock_advance(1 * kMs);
    rt_expire_events();
    EXPECT_TRUE(queued_a().empty());
}

TEST_F(EventQueue, NothingIsPostedBeforeTheServicesExistOrAfterTheyAreFreed) {
    // With the services freed, posting, expiring and dropping must all do nothing and leave the
    // count at 0.
    rt_free_services();
    rt_post_event(KV_EVENT_LEFT_BUTTON, 0, 0, 1);
    rt_expire_events();
    rt_drop_events(nullptr, -1, 1);
    EXPECT_EQ(g_event_count, 0);
    ASSERT_EQ(rt_init_services(), 0);
    rt_post_event(KV_EVENT_LEFT_BUTTON, 0, 0, 1);
    EXPECT_EQ(g_event_count, 1);
}

} // namespace
