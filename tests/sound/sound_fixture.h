// The sound side started over the deterministic mixer and the memory sink,
// for tests that drive the sound Parts' functions, and helpers for samples,
// events, files and sox.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/amigaos4/os_types.h"
#include "tests/support/test_support.h"

struct kvSample;

struct SoundEventRecord {
    int32_t type;
    kvObjectId id;
    int32_t position;
    int32_t count;
};

class SoundTest : public ::testing::Test {
  protected:
    // Deterministic unless a suite asks for the mixer thread.
    explicit SoundTest(bool deterministic = true) : deterministic_(deterministic) {}
    void SetUp() override;
    void TearDown() override;

    // An 8-bit mono sample of the values, loaded as a sound.
    kvSample* make_sample(const std::vector<int8_t>& values);
    kvSample* make_constant_sample(int8_t value, int32_t frames);
    // One PlaySample of one sample: 0 or the code.
    int32_t play(kvSample* sample, int32_t id, int32_t frequency, int32_t volume = 64,
                 int32_t panning = 0, int32_t time = -1, int32_t times = 1);
    void advance_ms(int64_t ms);
    void advance_frames(int64_t frames);
    std::vector<int16_t> capture();
    std::vector<SoundEventRecord> take_events();
    int32_t free_channels();

    std::string dir; // a fresh directory for the test's files
    std::vector<kvSample*> samples;

  private:
    bool deterministic_;
    kvEnvGuard env_;
};

// Runs sox with the arguments (the command is built from paths the test
// made); true when it succeeded.
bool sox(const std::string& arguments);
std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& bytes);
// 16-bit big-endian words to numbers.
std::vector<int16_t> be_words(const std::string& bytes);
