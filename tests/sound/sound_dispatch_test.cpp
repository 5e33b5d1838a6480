// Sound events on their whole way: a handler installed by the script sets
// the sound library's flag through the attribute chain, the sound function
// reports the passes of a sample to the sound server, the server queues the
// events and wakes the main task, and WaitEvent calls the script's handlers
// with the position and the pass of each.
#include "tests/runtime/event/event_fixture.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "platform/host/host_task.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "sound/output/audio_output.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

class SoundDispatch : public EventTest {
  protected:
    void SetUp() override {
        env.set("KV_AUDIO", "memory");
        host_audio_reset_choice();
        host_audio_set_deterministic(true);
        EventTest::SetUp();
        ASSERT_EQ(rt_add_attr_setter(snd_set_attribute), 0);
        vm_push_copy(L, KV_GLOBALS_INDEX);
        ASSERT_EQ(g_sound_library.open(L), 0);
        vm_set_top(L, 0);
        g_master_volume = 64;
        ASSERT_TRUE(snd_audio_ensure());
        // Starting the sound side waited for its processes, which the
        // fixture's idle hook took for a stall: that is undone.
        stalled = false;
        g_quit_flag = 0;
        host_set_signals(0, KV_SIGBREAK_CTRL_C);
    }
    void TearDown() override {
        snd_free_all(L);
        g_on_sample_loop = g_on_sample_end = g_on_music_end = 0;
        g_master_volume = 0;
        EventTest::TearDown();
        host_audio_reset_choice();
        host_audio_set_deterministic(false);
    }
    kvEnvGuard env;
};

const char* kScript = R"(
.function main
.source "t.kvs"
.registers 4
.line 1
  GET_GLOBAL r0 "installeventhandler"
  NEW_TABLE r1 0 0
  CLOSURE r2 rec
  SET_FIELD r1 "onsampleloop" r2
  SET_FIELD r1 "onsampleend" r2
  CALL r0 2 1
  GET_GLOBAL r0 "settimeout"
  LOAD_NIL r1 r1
  CLOSURE r2 stop
  LOAD_CONST r3 5000
  CALL r0 4 1
@loop:
  GET_GLOBAL r0 "waitevent"
  CALL r0 1 1
  JMP @loop
  RETURN r0 1 0
.function rec
.params 1
.registers 3
  GET_GLOBAL r1 "record"
  MOVE r2 r0
  CALL r1 2 1
  RETURN r0 1 0
.end
.function stop
.params 1
.registers 2
  GET_GLOBAL r1 "end"
  CALL r1 1 1
  RETURN r0 1 0
.end
.end
)";

TEST_F(SoundDispatch, TheScriptsHandlersHearEveryPassOfASample) {
    auto* data = static_cast<uint8_t*>(os_alloc(4000, 0));
    std::memset(data, 20, 4000);
    kvSample* sample = nullptr;
    int32_t layout = 0;
    ASSERT_EQ(snd_sample_create(data, 4000, &sample, &layout), 0);
    snd_play_begin();
    // 500 ms at 8000 Hz, twice.
    ASSERT_EQ(snd_channel_play(sample, {3, nullptr}, 8000, 64, 0, -1, 2), 0);
    snd_play_commit();
    // While the script waits, the sample plays out.
    on_first_idle = [] { host_audio_advance(g_audio_ctrl, 2 * HOST_AUDIO_RATE); };
    std::string out;
    EXPECT_EQ(run(kScript, &out), 1003) << out;
    EXPECT_EQ(values, (std::vector<std::string>{
                          "OnSampleLoop:action=OnSampleLoop,id=3,starts=1,time=0",
                          "OnSampleLoop:action=OnSampleLoop,id=3,starts=2,time=500",
                          "OnSampleEnd:action=OnSampleEnd,id=3,starts=2,time=1000",
                      }));
    snd_sample_free(sample);
}

} // namespace
