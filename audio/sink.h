#pragma once
// Hands the emulated sound's 44.1 kHz stereo samples to the host's default playback device. The
// emulation produces them at the pace of guest time, which drifts against the device's clock:
// the sink collects blocks of 512 frames, drops a whole block when the device queue is too
// long, and keeps the queue near a target by resampling each block by a ratio within
// 1 +- `gain` (a queue above the target plays slightly faster, one below slightly slower).
#include <memory>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::audio {

class Sink {
  public:
    static constexpr u32 kBlockFrames = 512;

    // What the sink needs of a playback device: a queue of interleaved signed 16-bit stereo
    // frames that the device drains on its own thread. SDL's default device is the one `open`
    // makes; tests bring their own.
    class Device {
      public:
        virtual ~Device() = default;
        virtual u32 queued_bytes() = 0;
        virtual void queue(const i16* samples, u32 bytes) = 0;
        virtual u64 ticks_ms() = 0;
    };

    Sink() = default;
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Opens the default playback device (signed 16-bit stereo at `rate` Hz); false with
    // `error` set when there is none.
    bool open(u32 rate);
    // Plays through `device` instead.
    bool open(std::unique_ptr<Device> device, u32 rate);
    void close();
    bool is_open() const { return device_ != nullptr; }

    void push(i16 left, i16 right);
    // Hands the partial block to the device.
    void flush();
    // Frames still waiting in the device queue.
    u32 queued_samples() const;

    u32 limit = 8192;     // frames queued above which a full block is dropped
    u32 target = 3072;    // frames the rate control aims at; 0 turns it off
    float gain = 0.005f;  // proportional gain and the largest deviation of the ratio
    bool rate_control = true;
    u64 frames_pushed = 0;
    u64 frames_dropped = 0;
    u64 blocks_put = 0;
    u64 underruns = 0;
    float ratio = 1.0f;        // playback speed of the queued audio against the emulated clock
    std::vector<i16> pending;  // the block being collected, left then right
    u32 rate = 44100;
    std::string error;

  private:
    // The block resampled by `ratio` into `out_`.
    void resample();

    std::unique_ptr<Device> device_;
    std::vector<i16> out_;
    // Resampler state: the read position within the current block (it may start just before
    // it, between the previous block's last frame and this block's first), and that last frame.
    double position_ = 0.0;
    i16 last_[2] = {0, 0};
};

}  // namespace vesta::audio
