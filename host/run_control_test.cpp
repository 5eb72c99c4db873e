// The sound sample callback on a session of its own: the volume, the recording and the ARM7
// histogram, without a machine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/session.h"

namespace vesta::host {
namespace {

// A playback device that keeps nothing; the sink's block being collected shows what it got.
class NullDevice : public audio::Sink::Device {
  public:
    u32 queued_bytes() override { return 0; }
    void queue(const i16*, u32) override {}
    u64 ticks_ms() override { return 0; }
};

TEST(AudioOut, VolumeScalesWhatIsPlayedNotWhatIsRecorded) {
    struct Case {
        int volume;
        i16 in;
        i16 played;
    };
    const Case cases[] = {
        {100, 32767, 32767}, {100, -32768, -32768}, {50, -32768, -16384},
        {50, 32767, 16383},  {33, -100, -33},  // truncated toward zero
        {33, 101, 33},       {1, -99, 0},           {0, 1234, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        Options o;
        o.wav = "recording.wav";
        Session s(o);
        s.arm_histogram.assign(kArmHistogramSize, 0);
        s.volume = c.volume;
        ASSERT_TRUE(s.sink.open(std::make_unique<NullDevice>(), 44100));
        s.audio_out(0, c.in, static_cast<i16>(-c.in - 1));
        ASSERT_EQ(s.sink.pending.size(), 2u);
        EXPECT_EQ(s.sink.pending[0], c.played);
        EXPECT_EQ(s.sink.pending[1],
                  static_cast<i16>((-c.in - 1) * c.volume / 100));  // the other channel alike
        EXPECT_EQ(s.wav_samples, (std::vector<i16>{c.in, static_cast<i16>(-c.in - 1)}));
    }
}

TEST(AudioOut, HistogramCountsTheArmPcOfEverySampleTick) {
    Options o;
    Session s(o);
    s.arm_histogram.assign(kArmHistogramSize, 0);
    // Only the sound RAM's offset counts, in 4-byte steps.
    for (u32 pc : {0x00000000u, 0x00000003u, 0x00200004u, 0x001FFFFFu, 0xFFFFFFFCu})
        s.audio_out(pc, 0, 0);
    EXPECT_EQ(s.arm_histogram[0], 2u);
    EXPECT_EQ(s.arm_histogram[1], 1u);
    EXPECT_EQ(s.arm_histogram[kArmHistogramSize - 1], 2u);
    // Without --wav nothing is kept.
    EXPECT_TRUE(s.wav_samples.empty());
}

// 600 s of 44.1 kHz stereo and no more, however long the run goes on.
TEST(AudioOut, TheRecordingStopsGrowingAt600Seconds) {
    Options o;
    o.wav = "long.wav";
    Session s(o);
    s.arm_histogram.assign(kArmHistogramSize, 0);
    constexpr u64 kFrames = 600 * 44'100;
    for (u64 i = 0; i < kFrames + 10; ++i) s.audio_out(0, 1, -1);
    EXPECT_EQ(s.wav_samples.size(), 2 * kFrames);
    EXPECT_EQ(s.wav_samples.size() * sizeof(i16), kWavMaxBytes);
    EXPECT_EQ(s.arm_histogram[0], kFrames + 10);
}

}  // namespace
}  // namespace vesta::host
