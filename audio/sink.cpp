/*
 * Gathers pushed stereo frames into blocks of 512. For each full block it reads the device queue,
 * counts an underrun, adjusts the ratio, then either drops the block or resamples and queues it.
 * Both ways of opening end in the overload that takes a device, so only SdlDevice and the first
 * overload touch SDL. The read position and the last frame carry over between blocks, so
 * interpolation runs on across their borders.
 */
#include "audio/sink.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesta::audio {

namespace {

// SDL's default playback device, fed through its queue; SDL's audio thread drains it.
class SdlDevice : public Sink::Device {
  public:
    explicit SdlDevice(SDL_AudioDeviceID id) : id_(id) {}
    ~SdlDevice() override {
        // The device goes before the subsystem; the quit balances the init made by Sink::open, as
        // SDL counts them.
        SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    u32 queued_bytes() override { return SDL_GetQueuedAudioSize(id_); }
    void queue(const i16* samples, u32 bytes) override { SDL_QueueAudio(id_, samples, bytes); }
    u64 ticks_ms() override { return SDL_GetTicks64(); }

  private:
    SDL_AudioDeviceID id_;
};

}  // namespace

Sink::~Sink() {
    close();
}

bool Sink::open(u32 sample_rate) {
    close();
    rate = sample_rate;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("SDL_InitSubSystem(audio): ") + SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(sample_rate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = kBlockFrames;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        error = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens a device paused, so the queue would never drain without this.
    SDL_PauseAudioDevice(id, 0);
    return open(std::make_unique<SdlDevice>(id), sample_rate);
}

bool Sink::open(std::unique_ptr<Device> device, u32 sample_rate) {
    close();
    rate = sample_rate;
    device_ = std::move(device);
    pending.reserve(2 * kBlockFrames);
    // The slack holds stretched blocks: at ratio 0.995 a block gives up to 515 frames, 1030
    // samples of the 1040 reserved.
    out_.reserve(2 * kBlockFrames + 16);
    position_ = 0.0;
    last_[0] = last_[1] = 0;
    return true;
}

void Sink::close() {
    device_.reset();
    // A partial block is lost here unless flush ran first.
    pending.clear();
}

u32 Sink::queued_samples() const {
    return device_ ? device_->queued_bytes() / 4 : 0;
}

void Sink::resample() {
    const u32 frames = static_cast<u32>(pending.size() / 2);
    out_.clear();
    if (frames == 0) return;
    const double last = frames - 1;
    const double r = ratio;
    double p = position_;
    // Frame -1 is the previous block's last one.
    auto frame = [&](i32 i, u32 ch) -> i32 { return i < 0 ? last_[ch] : pending[2 * i + ch]; };
    for (; p <= last; p += r) {
        // A cast would round -0.455 to 0, so positions before the block are mapped to -1
        // explicitly.
        const i32 i = p < 0 ? -1 : static_cast<i32>(p);
        const u32 frac = static_cast<u32>((p - i) * 65536.0);
        for (u32 ch = 0; ch < 2; ++ch) {
            const i32 a = frame(i, ch);
            // At p == last there is no frame i + 1 to read; frac is 0 there, so this also guards
            // the end of pending.
            if (frac == 0) {
                out_.push_back(static_cast<i16>(a));
                continue;
            }
            const i32 b = frame(i + 1, ch);
            out_.push_back(static_cast<i16>(a + ((i64{b - a} * frac + 32768) >> 16)));
        }
    }
    // At 1.005 the first block yields 509 frames and p stops at 511.545, so the next starts at
    // -0.455.
    position_ = p - frames;
    last_[0] = pending[2 * (frames - 1)];
    last_[1] = pending[2 * (frames - 1) + 1];
}

void Sink::push(i16 l, i16 r) {
    if (!device_) return;
    pending.push_back(l);
    pending.push_back(r);
    ++frames_pushed;
    if (pending.size() < 2 * kBlockFrames) return;

    u32 q = device_->queued_bytes();
    if (q > 3) {
        q /= 4;
    } else {
        q = 0;
        if (blocks_put != 0) ++underruns;
    }
    if (rate_control && target != 0) {
        // A queue of 4608 against 3072 gives 0.5 * 0.005, so the ratio becomes 1.0025.
        float e = (static_cast<float>(q) - static_cast<float>(target)) /
                  static_cast<float>(target) * gain;
        e = std::clamp(e, -gain, gain);
        const float next = 1.0f + e;
        const float change = next - ratio;
        if (change > 0.0002f || change < -0.0002f) ratio = next;
    }
    if (q > limit) {
        frames_dropped += kBlockFrames;
        if (std::getenv("VESTA_AUDIO_TRACE"))
            std::fprintf(stderr, "audio: drop at %llu ms, %u queued\n",
                         static_cast<unsigned long long>(device_->ticks_ms()), q);
        // The dropped block's last frame still becomes the one before the next block; position_
        // stays as it was.
        last_[0] = pending[2 * kBlockFrames - 2];
        last_[1] = pending[2 * kBlockFrames - 1];
    } else {
        resample();
        device_->queue(out_.data(), static_cast<u32>(out_.size() * sizeof(i16)));
        ++blocks_put;
    }
    pending.clear();
}

void Sink::flush() {
    if (!device_ || pending.empty()) return;
    resample();
    device_->queue(out_.data(), static_cast<u32>(out_.size() * sizeof(i16)));
    ++blocks_put;
    pending.clear();
}

}  // namespace vesta::audio
