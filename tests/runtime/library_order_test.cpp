// The two orders of the command libraries: all 19 open once each, and every
// library that stops or frees anything at shutdown is in the shutdown order,
// once, so a library that lands with a free-all is freed.
#include "runtime/libraries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(LibraryOrder, EveryLibraryOpensOnceAndEveryFreeAllRuns) {
    std::set<const kvLibrary*> opened;
    std::set<std::string> names;
    for (const kvLibrary* library : g_library_opening_order) {
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(opened.insert(library).second) << library->name;
        EXPECT_TRUE(names.insert(library->name).second) << library->name;
    }
    EXPECT_EQ(opened.size(), size_t(KV_LIBRARY_COUNT));
    std::set<const kvLibrary*> freed;
    for (int i = 0; i < g_library_shutdown_count; ++i) {
        const kvLibrary* library = g_library_shutdown_order[i];
        EXPECT_TRUE(opened.count(library)) << library->name;
        EXPECT_TRUE(freed.insert(library).second) << library->name;
    }
    for (const kvLibrary* library : g_library_opening_order) {
        if (library->stop || library->free_all) {
            EXPECT_TRUE(freed.count(library)) << library->name;
        }
    }
}
