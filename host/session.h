#pragma once
// One run of the host application: the machine and every device, built in a fixed order from
// the options and the game's configuration, the callbacks the host sets on them, the guest's
// run until a stop reason, and the end-of-run output with its exit code.
//
// Each device's part of the start-up, of the per-frame work and of the end-of-run output sits
// in a function of its own, so that a device joins the host by filling in its function.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "aica/rtc.h"
#include "audio/sink.h"
#include "devinterp/replay.h"
#include "gdrom/disc.h"
#include "hle/bios.h"
#include "holly/g2dma.h"
#include "holly/pvrdma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "host/counters.h"
#include "host/live.h"
#include "host/options.h"
#include "host/ta_dump.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "maple/vibration_pack.h"
#include "mem/mmio_handler.h"
#include "mem/serial_capture.h"
#include "pvr/core.h"
#include "sh4/dmac.h"
#include "translator/game_config.h"

namespace vesta::host {

// Ends a run when a stop condition is met; only the host's run function catches it. Derives
// from nothing, so that no handler of ordinary errors on the way takes it.
struct StopRun {
    const char* reason;
};

inline constexpr const char* kStopReturned = "returned from the entry function";
inline constexpr const char* kStopFault = "fault";
inline constexpr const char* kStopTa = "first TA FIFO data";
inline constexpr const char* kStopWindowClosed = "the window was closed";
inline constexpr const char* kStopUnmapped = "first unmapped memory access";
inline constexpr const char* kStopFrames = "frame limit";
inline constexpr const char* kStopTime = "time limit";

// One CPU sample of the sampler.
struct Sample {
    u64 cycles;
    u32 pc;
    u32 r15;
    u32 r10;
    u32 sr;  // T in bit 0
    u32 pr;
};

// The sampler's bounds: an interval below the minimum is raised to it, and it stops after
// kMaxSamples samples.
inline constexpr u64 kMinSampleInterval = 1000;
inline constexpr std::size_t kMaxSamples = 1'000'000;

inline constexpr std::size_t kArmHistogramSize = 524'288;  // one counter per 4 bytes of sound RAM
inline constexpr std::size_t kWavMaxBytes = 105'840'000;   // 600 s of 44.1 kHz stereo

class Session {
  public:
    explicit Session(Options& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Builds the machine. 0: ready to run; otherwise the exit code (the message is printed).
    int start_up();
    // Runs the guest on its thread until a stop reason.
    void run();
    // The end-of-run output; returns the exit code.
    int finish();

    // The callbacks the host installs (run on the guest's thread).
    void guest_run();
    void vblank_tick();
    void watchdog(u64 now);
    void audio_out(u32 arm_pc, i16 left, i16 right);
    std::unique_ptr<maple::VibrationPack> make_vibration_pack(unsigned port);
    void forward_rumble(unsigned port, float strength, unsigned ms);
    void unmapped_stop(u32 addr, u32 size, bool write);
    void stop_on_ta();
    void trace_ta_header(u32 pc, u32 pcw, u32 list);
    void sample_cpu(u64 now);
    void write_log_line(u64 number, u32 addr, u64 value, u32 size);
    void watch_line(u32 addr, u32 value, u32 size);
    // With a window: the render hook, the vertical blank's present loop and input polling, and
    // the hooks that route window events to overlay extensions.
    void render_frame(const std::vector<u32>& words);
    void present_frame();
    void poll_input();
    bool overlay_event(const SDL_Event& event);

    Options& opt;
    const char* program_name = "vesta";  // the first entry of the argument vector
    translator::GameConfig config;
    std::unique_ptr<gdrom::Disc> disc;
    std::vector<u8> image;
    std::unique_ptr<System> sys;
    std::unique_ptr<hle::Bios> bios;
    std::vector<u8> bootstrap;  // RAM 0x8000-0xFFFF right after the boot preparation

    // Devices, in the order they are built and mapped.
    std::unique_ptr<pvr::Core> pvr;
    std::unique_ptr<TaDump> ta_dump;  // the core's render hook with --dump-ta, --dump-ta-at-frame
    std::unique_ptr<sh4::Dmac> dmac;
    std::unique_ptr<holly::SysBlock> sysblock;
    std::vector<std::unique_ptr<mem::RegisterFile>> register_files;
    std::unique_ptr<holly::G2Dma> g2dma;
    std::unique_ptr<holly::PvrDma> pvrdma;
    mem::NullRegion null_region;
    mem::SerialCapture serial;
    std::unique_ptr<maple::Bus> maple;
    maple::Controller* pad_a = nullptr;  // owned by the bus
    maple::MemoryCard* card = nullptr;   // owned by the bus; none without --vmu
    std::unique_ptr<aica::Aica> aica;
    std::unique_ptr<aica::Rtc> rtc;

    // Host state.
    audio::Sink sink;
    ZeroedCounters arm_histogram;
    std::vector<i16> wav_samples;
    int volume = 100;
    std::vector<Press> presses;
    // The host pad's rumble (strength 0 to 1, ms) for a port; set only with a window.
    std::function<void(unsigned port, float strength, unsigned ms)> host_rumble;
    bool ta_seen = false;
    // Frames the window driver rendered (its render hook counts them), and their host time.
    u64 render_count = 0;
    u64 render_ns = 0;
    // The guest frames whose display-list headers VESTA_TRACE_TA prints.
    u64 trace_ta_first = 0;
    u64 trace_ta_last = ~u64{0};

    // The window driver (only with --window), the pacing schedule of the present loop, and the
    // controllers that host pads plugged in at ports B to D (owned by the bus).
    std::unique_ptr<Live> live;
    PaceTime pace_target{};
    maple::Controller* hot_pads[4] = {};

    // The watchdog's state.
    std::FILE* write_hash_file = nullptr;
    std::FILE* write_log_file = nullptr;
    u64 last_hash_frame = ~u64{0};
    bool unmapped_seen = false;
    bool stop_on_unmapped = false;
    u64 stop_on_unmapped_after = 0;
    u64 time_limit_cycles = 0;
    u64 frame_period = 0;
    int watchdog_event = -1;
    int rtc_event = -1;
    int sampler_event = -1;
    u32 watch_log_addr = 0;  // the write log's address filter; 0: every store
    u32 watch_log_len = 16;

    std::vector<Sample> samples;
    u64 sample_interval = 0;
    bool samples_capped = false;
    std::unique_ptr<devinterp::Replay> replay;  // with --replay, --replay-self-check, --replay-only
    sh4::EntryFn entry = nullptr;
    const char* reason = kStopReturned;
    int exit_code = 0;
    std::chrono::steady_clock::time_point run_start;

  private:
    // Start-up steps.
    int load_boot_file();
    int load_flash();
    void boot();
    void start_pvr();
    void map_devices();
    int start_maple();
    int start_window();
    void bind_host_controls();
    void print_window_summary();
    void start_aica();
    void start_clock();
    int start_watchdog();
    void start_debug_hooks();
    void start_replay();
    // After the run: every device-to-host hook cleared, so that nothing the end-of-run output
    // reads can run a device event or call back into the host.
    void quiesce();
    // End-of-run steps.
    void print_profile(double elapsed);
    void print_audio();
    void close_write_hash();
    void close_write_log();
    void dump_vram();
    void dump_aram();
    void print_arm_histogram();
    void write_wav();
    void print_replay();
    void suggest_config();
    void dump_flash();
    void dump_range();
    void print_serial();
    void write_samples();
    void print_sample_bounds();
    void write_report(const std::string& text);
    // Writes a whole file; on failure says "cannot write" and the run's exit code becomes 2.
    bool write_file(const std::string& path, const void* data, std::size_t size);
    void file_error(const std::string& path);
    void fault(const char* what);
};

// The whole program: options, start-up, run and output. Returns the exit code.
int host_main(int argc, char** argv);

// The guest call chain found on the host stack (translated functions are named fn_...).
void print_guest_backtrace(std::FILE* out);

}  // namespace vesta::host
