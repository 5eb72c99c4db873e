// The audio sink: blocks, drops, underruns and the queue-keeping resampler on a scripted
// device, and SDL's own dummy device.
#include "audio/sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vesta::audio {
namespace {

// A device whose queue length the test sets; it keeps everything it is given.
struct FakeDevice : Sink::Device {
    // The sink owns the device, so the queue length and the received blocks live outside it, where
    // the test can change and read them while the sink runs.
    u32* queued;
    std::vector<std::vector<i16>>* blocks;
    FakeDevice(u32* q, std::vector<std::vector<i16>>* b) : queued(q), blocks(b) {}
    u32 queued_bytes() override { return *queued; }
    void queue(const i16* samples, u32 bytes) override {
        // The sink passes a size in bytes; two bytes make one sample.
        blocks->emplace_back(samples, samples + bytes / 2);
    }
    u64 ticks_ms() override { return 1234; }
};

struct Rig {
    // Declared before the sink, as blocks is, so that both outlive the device that points at them.
    u32 queued = 3072 * 4;  // at the target: ratio 1
    std::vector<std::vector<i16>> blocks;
    Sink sink;
    Rig() { EXPECT_TRUE(sink.open(std::make_unique<FakeDevice>(&queued, &blocks), 44100)); }
    void push_frames(u32 n, i16 value = 100) {
        // The right channel is the negated left, so swapped or mixed channels would show.
        for (u32 i = 0; i < n; ++i) sink.push(value, static_cast<i16>(-value));
    }
};

TEST(Sink, BlocksOf512Frames) {
    Rig rig;
    rig.push_frames(511);
    EXPECT_TRUE(rig.blocks.empty());
    EXPECT_EQ(rig.sink.frames_pushed, 511u);
    rig.push_frames(1);
    ASSERT_EQ(rig.blocks.size(), 1u);
    // At ratio 1 the block passes through unstretched: 512 frames of 4 bytes.
    EXPECT_EQ(rig.blocks[0].size() * 2, 2048u);
    EXPECT_EQ(rig.blocks[0][0], 100);
    EXPECT_EQ(rig.blocks[0][1], -100);
    EXPECT_EQ(rig.sink.blocks_put, 1u);
    EXPECT_TRUE(rig.sink.pending.empty());
}

TEST(Sink, FullQueueDropsWholeBlocks) {
    Rig rig;
    rig.sink.rate_control = false;
    // One frame over the default limit. The sink drops only above the limit, so the 8192 tried
    // next still goes through.
    rig.queued = 8193 * 4;
    rig.push_frames(512);
    EXPECT_TRUE(rig.blocks.empty());
    EXPECT_EQ(rig.sink.frames_dropped, 512u);
    EXPECT_EQ(rig.sink.blocks_put, 0u);
    rig.queued = 8192 * 4;
    rig.push_frames(512);
    EXPECT_EQ(rig.blocks.size(), 1u);
    EXPECT_EQ(rig.sink.frames_dropped, 512u);
}

TEST(Sink, DropTraceWhenAsked) {
    Rig rig;
    rig.queued = 9000 * 4;
    setenv("VESTA_AUDIO_TRACE", "", 1);
    testing::internal::CaptureStderr();
    rig.push_frames(512);
    // The variable is looked up at each drop, so the second block is dropped silently: one trace
    // line, but 1024 frames counted.
    unsetenv("VESTA_AUDIO_TRACE");
    rig.push_frames(512);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio: drop at 1234 ms, 9000 queued\n");
    EXPECT_EQ(rig.sink.frames_dropped, 1024u);
}

TEST(Sink, UnderrunsAfterTheFirstBlock) {
    Rig rig;
    rig.sink.rate_control = false;
    rig.queued = 0;
    rig.push_frames(512);
    EXPECT_EQ(rig.sink.underruns, 0u);
    // Three bytes are less than one frame and count as an empty queue; four bytes are a whole
    // frame and do not.
    rig.queued = 3;
    rig.push_frames(512);
    EXPECT_EQ(rig.sink.underruns, 1u);
    rig.queued = 4;
    rig.push_frames(512);
    EXPECT_EQ(rig.sink.underruns, 1u);
}

TEST(Sink, RatioFollowsTheQueue) {
    struct Case {
        u32 frames;
        float ratio;
    };
    // The deviation is (frames - 3072) / 3072 * 0.005, held within 0.005 either way: 1536 gives
    // -0.0025, while 20000 would give about 0.0276 and is clamped.
    const Case cases[] = {{3072, 1.0f}, {6144, 1.005f},  {20000, 1.005f},
                          {0, 0.995f},  {4608, 1.0025f}, {1536, 0.9975f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // A new rig for each case, because the ratio persists between blocks and a change within
        // 0.0002 would be skipped.
        Rig rig;
        rig.queued = c.frames * 4;
        rig.push_frames(512);
        EXPECT_FLOAT_EQ(rig.sink.ratio, c.ratio);
    }
}

TEST(Sink, SmallRatioChangesAreNotApplied) {
    Rig rig;
    rig.queued = (3072 + 100) * 4;  // e = 0.000163
    rig.push_frames(512);
    EXPECT_EQ(rig.sink.ratio, 1.0f);
    rig.queued = (3072 + 200) * 4;  // e = 0.000326
    rig.push_frames(512);
    EXPECT_FLOAT_EQ(rig.sink.ratio, 1.0f + 200.0f / 3072.0f * 0.005f);
    // A zero target leaves the last ratio in force; it does not return to 1.
    rig.sink.target = 0;  // rate control off
    for (u32 frames : {0u, 100u, 20000u}) {
        rig.queued = frames * 4;
        rig.push_frames(512);
        EXPECT_FLOAT_EQ(rig.sink.ratio, 1.0f + 200.0f / 3072.0f * 0.005f) << frames;
    }
}

TEST(Sink, ABlockAfterADroppedOneStartsFromTheDroppedOnesEnd) {
    // Played slightly fast, each block starts between the previous block's last frame and its
    // own first: after a drop, that previous block is the dropped one.
    Rig rig;
    rig.queued = 6144 * 4;  // ratio 1.005
    rig.push_frames(512, 100);
    rig.queued = 9000 * 4;  // dropped
    rig.push_frames(512, 5000);
    rig.queued = 6144 * 4;
    rig.push_frames(512, 9000);
    ASSERT_EQ(rig.blocks.size(), 2u);
    EXPECT_EQ(rig.sink.frames_dropped, 512u);
    const i16 first = rig.blocks[1][0];
    // The first block leaves the read position at -0.455, and the drop does not move it. The third
    // block thus opens 0.545 of the way from 5000 to 9000, at about 7180. Starting from the first
    // block's 100 instead would give about 4950, just under the lower bound.
    EXPECT_GE(first, 5000);
    EXPECT_LE(first, 9000);
}

TEST(Sink, ResamplingKeepsTheWaveAndTheRate) {
    // At 1.005 the device gets 1/1.005 of the frames, and a slow sine stays a sine: every
    // frame handed over is the input interpolated at its own time.
    Rig rig;
    // Twice the target, so the ratio is 1.005 from the first block on and stays there.
    rig.queued = 6144 * 4;
    const u32 blocks = 40;
    std::vector<i16> in;
    for (u32 i = 0; i < blocks * 512; ++i) {
        const i16 v = static_cast<i16>(20000 * std::sin(double(i) * 0.01));
        in.push_back(v);
        rig.sink.push(v, v);
    }
    ASSERT_FLOAT_EQ(rig.sink.ratio, 1.005f);
    std::vector<i16> out;
    for (const auto& block : rig.blocks)
        for (std::size_t i = 0; i < block.size(); i += 2) {
            EXPECT_EQ(block[i], block[i + 1]);
            out.push_back(block[i]);
        }
    // 20480 frames in give about 20378 out. The tolerance of one covers the whole run, so a frame
    // lost or repeated at every block border would fail.
    EXPECT_NEAR(double(out.size()), blocks * 512 / double(1.005f), 1.0);
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Output frame k is read at input time k * ratio, counted across all blocks, so an error
        // in the carried position would add up here.
        const double t = k * double(1.005f);
        const double want = 20000 * std::sin(t * 0.01);
        // Linear interpolation of this sine is off by at most about 0.25, and cutting the input to
        // integers by less than 1, so 4 leaves room for rounding.
        ASSERT_NEAR(out[k], want, 4.0) << k;
    }
}

TEST(Sink, FlushHandsOverThePartialBlock) {
    Rig rig;
    // Nothing is pending yet, so no empty block may reach the device.
    rig.sink.flush();
    EXPECT_EQ(rig.sink.blocks_put, 0u);
    EXPECT_TRUE(rig.blocks.empty());
    rig.push_frames(100);
    rig.sink.flush();
    ASSERT_EQ(rig.blocks.size(), 1u);
    EXPECT_EQ(rig.blocks[0].size(), 200u);
    EXPECT_EQ(rig.sink.blocks_put, 1u);
    // The fake reports the scripted 3072 * 4 bytes whatever it was handed, so this checks the
    // conversion from bytes to frames.
    EXPECT_EQ(rig.sink.queued_samples(), 3072u);
}

TEST(Sink, ClosedSinkDoesNothing) {
    Sink sink;
    sink.push(1, 2);
    sink.flush();
    // A push without a device returns before it counts the frame.
    EXPECT_EQ(sink.frames_pushed, 0u);
    EXPECT_EQ(sink.blocks_put, 0u);
    EXPECT_EQ(sink.queued_samples(), 0u);
    EXPECT_FALSE(sink.is_open());
}

// ---- SDL -------------------------------------------------------------------------------------

TEST(SinkSdl, PlaysThroughTheDefaultDevice) {
    // With the dummy driver the device must open; under any other setting the test expects open to
    // fail.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    Sink sink;
    const bool opened = sink.open(44100);
    if (driver && std::string(driver) == "dummy") {
        ASSERT_TRUE(opened) << sink.error;
        // 1543 frames make three full blocks and leave 7 for the flush to hand over as the fourth.
        for (int i = 0; i < 3 * 512 + 7; ++i) sink.push(static_cast<i16>(i), static_cast<i16>(-i));
        EXPECT_EQ(sink.blocks_put, 3u);
        sink.flush();
        EXPECT_EQ(sink.blocks_put, 4u);
        // The queue is short of its target: slower playback, blocks stretched a little.
        EXPECT_GE(sink.ratio, 0.995f);
        EXPECT_LT(sink.ratio, 1.0f);
        // The frames pushed, stretched by at most 1 / 0.995, plus 2 for rounding: 1552. It is only
        // an upper bound, as the device may already have played some.
        EXPECT_LE(sink.queued_samples(), static_cast<u32>((3 * 512 + 7) / 0.995 + 2));
        sink.close();
        EXPECT_FALSE(sink.is_open());
        // Closing also quit the audio subsystem, so this goes through the whole SDL setup again.
        EXPECT_TRUE(sink.open(44100)) << "reopens";
    } else {
        // No usable device: a message naming the failing call, and a silent sink.
        ASSERT_FALSE(opened);
        EXPECT_TRUE(sink.error.rfind("SDL_InitSubSystem(audio): ", 0) == 0 ||
                    sink.error.rfind("SDL_OpenAudioDevice: ", 0) == 0)
            << sink.error;
        // More than three blocks' worth, so an open sink would have counted and queued them.
        for (int i = 0; i < 2000; ++i) sink.push(1, 1);
        EXPECT_EQ(sink.frames_pushed, 0u);
        EXPECT_EQ(sink.queued_samples(), 0u);
    }
}

}  // namespace
}  // namespace vesta::audio
