// The chooser of host backends: the names of the service's variable first
// (a comma list, case ignored), then the table in order without the
// backends used only when named, then the fallback; made once until reset.
#include "platform/host/host_backend.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Three fake backends whose availability and start a test sets.
struct Fake {
    bool available = true;
    bool starts = true;
    int created = 0;
};
Fake g_fakes[4];

template <int N>
bool fake_available() {
    return g_fakes[N].available;
}
template <int N>
void* fake_create() {
    ++g_fakes[N].created;
    return g_fakes[N].starts ? &g_fakes[N] : nullptr;
}

const hostBackend kFirst = {"first", "preferred", false, fake_available<0>, fake_create<0>};
const hostBackend kSecond = {"second", "next", false, fake_available<1>, fake_create<1>};
const hostBackend kSink = {"sink", "only when named", true, fake_available<2>, fake_create<2>};
const hostBackend kLast = {"last", "fallback", false, nullptr, fake_create<3>};
const hostBackend* const kTable[] = {&kFirst, &kSecond, &kSink, nullptr};

bool not_second(const hostBackend* backend) {
    return backend != &kSecond;
}

class BackendChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        for (Fake& fake : g_fakes)
            fake = Fake{};
        env_.set("KV_TEST_BACKEND", nullptr);
        host_backend_reset(&choice_, nullptr);
    }
    const char* chosen() {
        const hostBackend* backend = host_backend_choose(&choice_, nullptr);
        return backend ? backend->name : "none";
    }
    kvEnvGuard env_;
    hostBackendChoice choice_{"KV_TEST_BACKEND", kTable, &kLast, nullptr};
};

} // namespace

TEST_F(BackendChoice, ByNamesThenPreferenceThenFallback) {
    struct Case {
        const char* variable; // null: not set
        bool first_available, second_starts;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, true, true, "first"},
        {nullptr, false, true, "second"},
        {nullptr, false, false, "last"},  // nothing available starts: the fallback
        {"sink", true, true, "sink"},     // only when named
        {"SECOND", true, true, "second"}, // case does not matter
        {"bogus, second", true, true, "second"},
        {" sink ,first", true, true, "sink"}, // blanks around names
        {"first", false, true, "first"},      // a named backend is not asked whether available
        {"second", true, false, "first"},     // a named backend that cannot start: by preference
        {"", true, true, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        for (Fake& fake : g_fakes)
            fake = Fake{};
        g_fakes[0].available = c.first_available;
        g_fakes[1].starts = c.second_starts;
        env_.set("KV_TEST_BACKEND", c.variable);
        host_backend_reset(&choice_, nullptr);
        EXPECT_STREQ(chosen(), c.expected);
    }
}

TEST_F(BackendChoice, MadeOnceUntilReset) {
    void* device = nullptr;
    EXPECT_EQ(host_backend_choose(&choice_, &device), &kFirst);
    EXPECT_EQ(device, &g_fakes[0]);
    g_fakes[0].available = false;
    env_.set("KV_TEST_BACKEND", "sink");
    EXPECT_STREQ(chosen(), "first");
    EXPECT_EQ(g_fakes[0].created, 1);
    host_backend_reset(&choice_, nullptr);
    EXPECT_STREQ(chosen(), "sink");
    // Names given by the program replace the variable's until reset again.
    host_backend_reset(&choice_, "second");
    EXPECT_STREQ(chosen(), "second");
    host_backend_reset(&choice_, nullptr);
    EXPECT_STREQ(chosen(), "sink");
}

TEST_F(BackendChoice, AServiceFilterAndNoFallback) {
    hostBackendChoice choice{"KV_TEST_BACKEND", kTable, nullptr, not_second};
    g_fakes[0].available = false;
    EXPECT_EQ(host_backend_choose(&choice, nullptr), nullptr);
    env_.set("KV_TEST_BACKEND", "second");
    host_backend_reset(&choice, nullptr);
    EXPECT_EQ(host_backend_choose(&choice, nullptr), nullptr);
    EXPECT_EQ(host_backend_find(&choice, "Sink"), &kSink);
    EXPECT_EQ(host_backend_find(&choice, "last"), nullptr); // the fallback has no name to give
}
