#pragma once
// The AICA's 64 voices and its effect DSP: one stereo 16-bit sample per 44.1 kHz tick. Each voice
// reads sound RAM in one of five formats, steps through it at its pitch, loops, and is shaped by
// an amplitude envelope, an LFO and a resonant low-pass filter; the voices' sends feed the DSP,
// whose outputs are mixed back before the master volume. Everything that depends only on the
// registers is resolved when they are written, so the per-sample path has no format switch.
#include <memory>

#include "sh4/types.h"

namespace vesta::aica {

class Probe;

class Mixer {
  public:
    static constexpr u32 kChannels = 64;
    static constexpr u32 kChannelStride = 0x80;
    static constexpr u32 kRamMask = 0x1FFFFF;
    static constexpr i32 kAegSilent = 0x3FF0000;  // attenuation 0x3FF in 16.16
    static constexpr i32 kAegKeyOn = 0x2800000;   // attenuation 0x280

    // Envelope states.
    static constexpr i32 kAttack = 0;
    static constexpr i32 kDecay1 = 1;
    static constexpr i32 kDecay2 = 2;
    static constexpr i32 kRelease = 3;

    // Common registers the mixer reads.
    static constexpr u32 kMasterReg = 0x2800;  // MONO 15, DAC18B 8, MVOL 0-3
    static constexpr u32 kRingReg = 0x2804;    // RBL 13-14, RBP 0-9
    static constexpr u32 kEffectOut = 0x2000;  // EFSDL 8-11, EFPAN 0-4, per DSP output
    static constexpr u32 kCoef = 0x3000;
    static constexpr u32 kMadrs = 0x3200;
    static constexpr u32 kMpro = 0x3400;
    static constexpr u32 kTemp = 0x4000;
    static constexpr u32 kMems = 0x4400;
    static constexpr u32 kMixs = 0x4500;
    static constexpr u32 kEfreg = 0x4580;
    static constexpr u32 kExts = 0x45C0;

    enum PcmsType : u32 { PCM16 = 0, PCM8 = 1, ADPCM = 2, ADPCM_STREAM = 3, NOISE = 4 };

    // The voices' state the output stage reads every sample, laid out by field so that eight
    // voices are worked at once: where each voice is in its sample and the two samples either
    // side, its envelope, the filter's input, coefficients and history, and the attenuations of
    // the three gains. A voice keeps its own column (Channel::lanes, Channel::col); the output
    // stage reads all of them.
    struct alignas(32) Lanes {
        i32 live[kChannels];   // ~0 for an active voice
        u32 phase[kChannels];  // 1/1024 of a sample
        i32 s0[kChannels], s1[kChannels];
        i32 aeg_level[kChannels];  // 16.16 attenuation
        i32 alfo[kChannels];       // the amplitude LFO's attenuation
        i32 voff[kChannels];       // VOFF: neither envelope nor TL
        i32 x[kChannels];          // the filter's input, 20 bits
        i32 filtered[kChannels];   // ~0 while the filter is on
        // The filter's coefficients for the cutoff and resonance. Their ranges (`a` in
        // (-2^29, 2^31), `b` in [-2^30, 2^29), `d` in [0, 2^30)) fit 32 bits, so that every
        // product is one 32 x 32 -> 64-bit multiply.
        i32 a[kChannels], b[kChannels], d[kChannels];
        i32 residue_mask[kChannels];  // ~0 where the last sample's residue carries over
        i32 y1[kChannels], y2[kChannels];
        i32 residue[kChannels];
        i32 e[kChannels];  // the envelope's attenuation with the amplitude LFO's
        // Each level's attenuation: with `e`, the index of its gain in the table.
        i32 att_left[kChannels], att_right[kChannels], att_send[kChannels];
        i32 send[kChannels];  // this sample's sends, added to MIXS with the voice's next steps
    };

    struct Channel {
        // A voice's routine for its format and loop mode (a plain pointer: the per-sample call
        // stays a single indirect call).
        using StepFn = void (*)(Channel&);

        struct Lfo {
            i32 countdown = 0;
            i32 period = 0;
            u8 phase = 0;
            u8 alfo = 0;
            u8 alfo_shift = 8;
            i32 plfo = 1024;
            const i32* plfo_row = nullptr;
            i32 alfo_wave = 0;
            i32 plfo_wave = 0;

            // True when the phase moved (and `alfo` and `plfo` with it).
            bool step_lfo();
            // `alfo` and `plfo` for the current phase.
            void refresh();
        };

        Mixer* owner = nullptr;
        u8* regs = nullptr;  // this channel's 0x80-byte block of the register image
        u32 index = 0;
        Lanes* lanes = nullptr;  // where the state the output stage reads lives ...
        u16 col = 0;             // ... in this column (the voice's index)
        u32 start = 0;           // byte address of the sample data
        u32 position = 0;        // samples from `start`
        u32 step = 0;            // per output sample, 10 fraction bits
        u32 loop_start = 0, loop_end = 0;
        u8 loop_passed = 0;
        i32 adpcm_step = 127;
        i32 loop_adpcm_step = 0;
        i32 loop_adpcm_value = 0;
        u8 loop_saved = 0;
        u32 noise = 0;
        u32 att_left = 0, att_right = 0, att_send = 0;  // 0.375 dB steps, 255 mutes
        u32 send_to = 0;                                // the MIXS input it feeds
        i32 aeg_state = kRelease;
        u32 aeg_attack = 0;
        u32 aeg_decay1 = 0;
        u32 aeg_decay_level = 0;
        u32 aeg_decay2 = 0;
        u32 aeg_release = 0;
        u32 feg_value = 0;  // 16.16 cutoff
        i32 feg_state = 0;
        i32 filter_q = 0;
        u32 feg_attack = 0, feg_decay1 = 0, feg_decay2 = 0, feg_release = 0;
        u8 filter_on = 0;
        Lfo lfo;
        u8 active = 0;
        StepFn stream_step_fn = nullptr;
        StepFn initial_fn = nullptr;
        // Derived from the registers and the fields above, so that the per-sample path reads
        // no register and repeats no arithmetic.
        const u8* ram = nullptr;  // the mixer's sound RAM
        u32 feg_target = 0;       // the filter envelope's current target (16.16) ...
        u32 feg_inc = 0;          // ... and its rate

        // The voice's column of the output stage's state.
        u32& phase() const { return lanes->phase[col]; }
        i32& s0() const { return lanes->s0[col]; }
        i32& s1() const { return lanes->s1[col]; }
        i32& aeg_level() const { return lanes->aeg_level[col]; }
        bool voff() const { return lanes->voff[col] != 0; }
        // `active`, and the output stage's copy of it.
        void set_active(bool on) {
            active = on;
            lanes->live[col] = on ? ~0 : 0;
        }
        // The amplitude LFO's attenuation, copied where the output stage reads it.
        void lfo_out() const { lanes->alfo[col] = lfo.alfo; }

        // The register at `offset` of this channel's block, 16 bits.
        u32 reg(u32 offset) const { return regs[offset] | (u32{regs[offset + 1]} << 8); }
        u32 format() const;

        // Reacts to a write of `size` bytes that the AICA stored at `offset` of the block.
        void reg_write(u32 offset, u32 size);
        void choose_routines();
        void update_start();
        void update_step();
        void update_attenuation();
        void update_aeg();
        void update_feg();
        void update_lfo(bool keep_phase);
        // An envelope rate register with key scaling applied.
        u32 rate(u32 r) const;

        void key_on();
        void key_off();
        void end_voice();
        void clear_keyonb() { regs[1] &= ~0x40; }

        void step_mix(int& left, int& right);
        void step_channel(int& left, int& right, int& send);
        // A step in three parts: the filter's input and the envelope's attenuation, handed to
        // the voices' output stage (Lanes); then the envelopes; then the sample stream and the
        // LFO (only while the voice is still on).
        void step_input() const;
        void step_envelopes();
        void step_stream();
        void aeg_step();
        void feg_step();
        // Target and rate of the filter envelope's current state.
        void feg_refresh();
        // Worked out again whenever the cutoff or the resonance changes, so that the filter
        // itself only multiplies.
        void filter_coefficients();
        // The voice's filter history cleared, as at a key-on.
        void filter_clear();

        template <PcmsType F, bool Loop, bool Lpslnk>
        void stream_step();
        template <PcmsType F, bool Loop, bool Lpslnk>
        static void stream_step_of(Channel& c) {
            c.stream_step<F, Loop, Lpslnk>();
        }
        template <PcmsType F>
        static void step_decode_initial_of(Channel& c) {
            c.step_decode_initial<F>();
        }
        template <PcmsType F>
        void step_decode_initial();
        // Decodes the sample at `p` into `s0` and its partner into `s1`.
        template <PcmsType F, bool Partner>
        void step_decode_sample(u32 p);
        // The partner of sample `p`: the next one, or the loop start at the loop end.
        u32 partner(u32 p, u32 end) const;
        template <PcmsType F>
        void adpcm_decode(u32 k, i32& step_size, i32& value);
        // The PCM samples at `p` and at its partner, into `a` and `b`, or into `s0` and `s1`.
        template <PcmsType F>
        void fetch_pcm(u32 p, u32 end, i32& a, i32& b) const;
        template <PcmsType F>
        void fetch_pcm(u32 p, u32 end);
        void draw_noise();
    };

    Mixer(u8* regs, u8* aram);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void reset();
    void channels_init();
    void channels_free();

    void channel_reg_written(u32 channel, u32 offset, u32 size);
    void common_reg_read(u32 offset, bool byte);
    void sample(i16& left, i16& right);
    u32 active_channels() const;

    // Effect DSP.
    void ring_buffer_written();
    void dsp_program_written() { dsp_dirty = 1; }
    u32 dsp_state_read(u32 offset, u32 size) const;
    void dsp_state_write(u32 offset, u32 value, u32 size);
    void dsp_step();
    void dsp_reset();
    void dsp_decode();
    // The ring buffer's 16-bit floating format.
    static i32 unpack(u16 w);
    static u16 pack(i32 v);

    // Runs key-on and key-off over all voices after a KYONEX write.
    void key_on_off();

    // Whether the output stage uses the host's vector unit (AVX2), which it does where the
    // host has one; off, the scalar code computes the same samples. Returns whether the vector
    // path is now in use.
    bool use_vector_unit(bool on);
    static bool vector_unit_present();

    // A 16-bit register of the image.
    u32 reg(u32 offset) const { return regs[offset] | (u32{regs[offset + 1]} << 8); }
    void set_reg16(u32 offset, u32 value) {
        regs[offset] = static_cast<u8>(value);
        regs[offset + 1] = static_cast<u8>(value >> 8);
    }

    struct DspStep {
        u8 tra, twa, ira, iwa, ewa, masa, ysel, shift;
        u16 flags;
    };
    static constexpr u16 kEmpty = 1u << 0;
    static constexpr u16 kTwt = 1u << 1;
    static constexpr u16 kXsel = 1u << 2;
    static constexpr u16 kIwt = 1u << 3;
    static constexpr u16 kEwt = 1u << 4;
    static constexpr u16 kAdrl = 1u << 5;
    static constexpr u16 kFrcl = 1u << 6;
    static constexpr u16 kYrl = 1u << 7;
    static constexpr u16 kNegb = 1u << 8;
    static constexpr u16 kZero = 1u << 9;
    static constexpr u16 kBsel = 1u << 10;
    static constexpr u16 kMwt = 1u << 11;
    static constexpr u16 kMrd = 1u << 12;
    static constexpr u16 kTable = 1u << 13;
    static constexpr u16 kAdreb = 1u << 14;
    static constexpr u16 kNxadr = 1u << 15;

    u64 dsp_state_writes = 0;
    u64 key_ons = 0;
    u64 key_offs = 0;
    u64 samples = 0;
    u64 nonzero_samples = 0;
    const bool* soft_clip = nullptr;  // the host's flag; null is off
    u8* regs;
    u8* aram;
    std::unique_ptr<Channel[]> channels;
    std::unique_ptr<Lanes> lanes;
    i32 temp[128] = {};
    i32 mems[32] = {};
    i32 mixs[16] = {};
    u32 ring_base = 0;
    u32 ring_mask = 0x7FFF;
    u32 mdec_ct = 1;
    u8 dsp_stopped = 1;
    u8 dsp_dirty = 1;
    i32 dsp_steps = 0;
    DspStep program[128] = {};

  private:
    // The output stage over all voices with `live` set: each voice's filter and three gains,
    // the dry sums into `left` and `right`, and each voice's send into `Lanes::send`.
    void mix_lanes_scalar(int& left, int& right);
    bool vector_ = false;

    // A decoded step as the loop runs it. Its multiply-accumulate and SHIFTED are one of 164
    // kinds (B's source and sign, X's source, Y's source, SHIFT; or SHIFTED alone) run by code
    // specialised for each, so that a step makes no choice there; its other actions stay behind
    // flags (kOp...). Steps whose only effect is an ACC the next step overwrites unread are left
    // out of the list.
    struct DspOp {
        const i32* input;  // mems, the scaled inputs or a zero
        i32* iwt;          // &mems[IWA], or the scratch word
        u16 flags;
        u8 kind;  // ((B x 2 + X) x 4 + YSEL) x 4 + SHIFT (B: 0 none, 1 ACC, 2 -ACC, 3 TEMP, 4
                  // -TEMP), or kNoMac + SHIFT
        u8 memval_in, memval_out;  // the MEMVAL slots of IWT and of a read, by step number
        u8 tra, twa, shift, nxadr;
        const u8* coef;  // the step's COEF, MADRS and EFREG words in the register image
        const u8* madrs;
        u8* efreg;
    };
    static constexpr u16 kOpTwt = 1u << 0, kOpEwt = 1u << 1, kOpMemory = 1u << 3, kOpMrd = 1u << 4,
                         kOpMwt = 1u << 5, kOpTable = 1u << 6, kOpAdreb = 1u << 7, kOpYrl = 1u << 8,
                         kOpFrcl = 1u << 9, kOpAdrl = 1u << 10;
    // The flags that need SHIFTED.
    static constexpr u16 kOpShifted = kOpTwt | kOpEwt | kOpMemory | kOpFrcl | kOpAdrl;
    void dsp_run();
    i32 dsp_live_ = 0;  // the steps in ops_
    // The program as dsp_run runs it: per step its multiply-accumulate (the kind, 0-163), then
    // one action for each group of things it stores, then kMicroEnd. No step pays for what it
    // lacks. The stores that need nothing but SHIFTED, INPUTS or MEMVAL (YRL, TWT, EWT, IWT) run
    // as one action, fused with the memory access where a step has one.
    enum : u16 {
        kNoMac = 160,  // + SHIFT: SHIFTED alone, where the next step does not read ACC
        kMicroFrcl = kNoMac + 4,
        kMicroFrclLow,  // SHIFT 3: the low 12 bits
        kMicroAdrl,
        kMicroAdrlShifted,  // SHIFT 3: from SHIFTED
        // + the set of plain stores (kPlain...), 1-15.
        kMicroPlain,
        // The memory access: read, write or both (+0, +128, +256), by NXADR, ADREB and TABLE
        // (+64 with NXADR, +32 with ADREB, +16 with TABLE), with the plain stores that follow it
        // (+0-15).
        kMicroRead = kMicroPlain + 16,
        kMicroWrite = kMicroRead + 128,
        kMicroReadWrite = kMicroWrite + 128,
        kMicroEnd = kMicroReadWrite + 128,
    };
    static constexpr u16 kPlainYrl = 1, kPlainTwt = 2, kPlainEwt = 4, kPlainIwt = 8;
    u16 micro_[128 * 6 + 1] = {kMicroEnd};
    // The same as the addresses of dsp_run's labels, worked out by it after a decode.
    const void* threaded_[128 * 6 + 1] = {};
    bool threaded_stale_ = true;

    Probe* probe_;
    DspOp ops_[129] = {};    // from ops_[1]: each step's start moves to the next
    i32 inputs16_[16] = {};  // MIXS << 4 for this sample
    i32 exts_[2] = {};       // EXTS << 8 for this sample
    i32 zero_ = 0;
    i32 scratch_ = 0;  // where writes a step does not make go
    u32 scratch_word_ = 0;
};

// The loud-peak rounding of the output: |v| above 24,576 approaches 32,767 along a tanh curve.
i32 soft_clip_value(i32 v);

}  // namespace vesta::aica
