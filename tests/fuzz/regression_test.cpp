// Every fuzz target's harness in the normal suite: its seeds are taken by
// their reader, and every input that once made a reader crash, hang, leak
// or break a promise (tests/fuzz/regressions/TARGET/WHAT.CODE) now gets the
// code its name ends with.
#include "tests/fuzz/fuzz_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class FuzzEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { kv_fuzz_stop(); }
};
[[maybe_unused]] const auto* g_environment = ::testing::AddGlobalTestEnvironment(new FuzzEnvironment);

class FuzzTargetTest : public ::testing::TestWithParam<const kvFuzzTarget*> {};

int32_t run(const kvFuzzTarget* t, const std::string& bytes) {
    return t->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_P(FuzzTargetTest, SeedsAreTakenByTheirReader) {
    const kvFuzzTarget* t = GetParam();
    kvFuzzSeeds seeds;
    t->seeds(&seeds);
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, bytes] : seeds) {
        const int32_t code = run(t, bytes);
        // Chunks of texts that only the unchecked assembler takes may be refused.
        const bool raw = name.size() > 4 && name.compare(name.size() - 4, 4, "-raw") == 0;
        if (!raw) {
            EXPECT_EQ(code, 0) << name;
        }
    }
}

TEST_P(FuzzTargetTest, FormerFindingsGetTheirReadersCodes) {
    const kvFuzzTarget* t = GetParam();
    const std::filesystem::path dir =
        std::filesystem::path(KV_FUZZ_SOURCE_DIR) / "tests/fuzz/regressions" / t->name;
    if (!std::filesystem::exists(dir)) return; // no former findings
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string expected = entry.path().extension().string();
        ASSERT_GT(expected.size(), 1u) << name << ": the name must end with .CODE";
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run(t, bytes), std::atoi(expected.c_str() + 1)) << name;
    }
}

std::vector<const kvFuzzTarget*> all_targets() {
    std::vector<const kvFuzzTarget*> out;
    for (const kvFuzzTarget* t = g_fuzz_targets; t->name; ++t)
        out.push_back(t);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzTargetTest, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<const kvFuzzTarget*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
