// Run control: the guest's run with its stop reasons, and the callbacks the host installs on
// the devices, which all run on the guest's thread.
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "host/guest_thread.h"
#include "host/session.h"
#include "portkit/extension.h"

namespace vesta::host {

namespace {

using ull = unsigned long long;

// Runs the guest until it finishes, faults or is stopped, and records the outcome in the session.
// Session::run starts guest_run through a GuestThread and, if there is a window, pumps its events
// meanwhile. guest_run executes the guest interpreted or through sh4::run_guest, and callbacks
// that want to end it throw StopRun, which guest_run catches and turns into the stop reason. The
// watchdog and the CPU sampler are scheduler events that request their own next call, so each goes
// on only as long as it does so.
constexpr double kCpuHz = 200'000'000.0;
constexpr std::size_t kUnmappedRecordsShown = 8;
// More frames are captured than are shown, because the host's own frames on the stack are filtered
// out by name afterwards.
constexpr int kBacktraceFrames = 64;
constexpr int kBacktraceShown = 12;

void print_registers(const sh4::Ctx& ctx) {
    for (u32 i = 0; i < 16; i += 4)
        std::fprintf(stderr, "  r%-2u %08x  r%-2u %08x  r%-2u %08x  r%-2u %08x\n", i, ctx.r[i],
                     i + 1, ctx.r[i + 1], i + 2, ctx.r[i + 2], i + 3, ctx.r[i + 3]);
}

}  // namespace

void Session::run() {
    run_start = std::chrono::steady_clock::now();
    GuestThread thread;
    // With a window the main thread keeps SDL: it pumps the window's events (and runs what the
    // guest hands it) until the guest is done. Under VESTA_SINGLE_THREAD it only waits, and the
    // guest's thread does the window's SDL work itself.
    // The guest's thread may call into SDL (the window, pads, sound): what SDL keeps for a thread
    // is released before it ends.
    render::vk::Window* window = live && !env_on("VESTA_SINGLE_THREAD") ? &live->window : nullptr;
    // Taken before the start, so that the thread's body can tell whether it runs on a thread of
    // its own or inline on the caller's.
    const std::thread::id main_thread = std::this_thread::get_id();
    if (window == nullptr) {
        thread.start([this, main_thread] {
            guest_run();
            if (std::this_thread::get_id() != main_thread) render::vk::release_sdl_thread_state();
        });
        thread.join();
        return;
    }
    // Set before the start, so the guest's thread sees it from its first window call.
    window->threaded = 1;
    thread.start([this, window, main_thread] {
        // No second thread could be made: this one does everything.
        if (std::this_thread::get_id() == main_thread) window->threaded = 0;
        guest_run();
        if (std::this_thread::get_id() != main_thread) render::vk::release_sdl_thread_state();
    });
    while (!thread.done()) window->pump_events(5);
    thread.join();
    window->threaded = 0;
    // Runs what the guest handed over but the pump loop had not yet taken when the guest was done.
    window->run_main_thread_tasks();
}

// Records the failure without throwing, so guest_run still goes on to its cleanup. A StopRun
// leaves exit_code as it is.
void Session::fault(const char* what) {
    reason = kStopFault;
    std::fprintf(stderr, "fault: %s (hooks at fault: %p, system: %p)\n", what,
                 static_cast<void*>(sh4::hooks()), static_cast<void*>(sys.get()));
    exit_code = 1;
}

void Session::guest_run() {
    if (!opt.profile.empty())
        std::printf("profile: --profile is only implemented on Windows so far\n");
    sh4::Ctx& ctx = sys->ctx;
    mem::DcMemory& memory = sys->memory;
    // The FP mode belongs to the thread that runs guest code.
    sh4::write_fpscr(ctx, ctx.fpscr);
    try {
        if (opt.interpret) {
            sys->interpret_handlers = true;
            ctx.pc = config.entry;
            // Only the BIOS's host hooks are handed over; the run ends where the entry would
            // return to.
            const devinterp::Options options{false, System::kBiosHooksLo, System::kBiosHooksHi,
                                             false, 0};
            // Read before the run, since guest calls overwrite pr.
            const u32 stop = ctx.pr;
            // A non-local return unwinds the host stack out of the interpreter. A target of 0 or
            // the stop address ends the run; for another target, interpretation starts again there
            // with the registers as they stand.
            for (;;) {
                try {
                    devinterp::run(ctx, memory, stop, options, nullptr);
                    break;
                } catch (const sh4::NonLocalReturn& n) {
                    if (n.target == 0 || n.target == stop) break;
                    ctx.pc = n.target;
                }
            }
        } else {
            sh4::run_guest(ctx, memory, config.entry);
        }
    } catch (const StopRun& s) {
        reason = s.reason;
    } catch (const std::exception& e) {
        fault(e.what());
    } catch (const sh4::NonLocalReturn& n) {
        char text[96];
        std::snprintf(text, sizeof text, "a non-local return to 0x%08x left the run", n.target);
        fault(text);
    } catch (...) {
        fault("an exception that is not a standard exception left the run");
    }
    // Reached after each of the handlers above, as none rethrows, so guest rounding settings don't
    // leak into host code, even when the guest ran on the calling thread.
    fenv::reset_host();
}

void Session::vblank_tick() {
    for (Extension* e : extensions()) e->on_vblank(*sys);
    // Buttons are active low: no active press leaves all of them released.
    if (!presses.empty())
        pad_a->state.buttons = static_cast<u16>(~press_mask(presses, sys->spg.frames));
    // Comes last, so that the pad already holds this frame's buttons.
    maple->vblank();
}

void Session::watchdog(u64 now) {
    const u64 frame = sys->spg.frames;
    mem::DcMemory& m = sys->memory;
    // The watchdog can run more than once within a frame; the last frame number keeps it to one
    // line per frame.
    if (write_hash_file && frame != last_hash_frame) {
        std::fprintf(write_hash_file, "%llu %llu %016llx %llu\n", static_cast<ull>(frame),
                     static_cast<ull>(now), static_cast<ull>(m.write_hash),
                     static_cast<ull>(m.write_count));
        last_hash_frame = frame;
    }
    if (!unmapped_seen && !m.faults.entries.empty()) {
        unmapped_seen = true;
        const sh4::Ctx& c = sys->ctx;
        // The time is emulated cycles over the clock rate: 100,000,000 cycles print as 0.500 guest
        // s.
        std::fprintf(stderr,
                     "first unmapped access by frame %llu (%.3f guest s): pc 0x%08x pr 0x%08x r15 "
                     "0x%08x\n",
                     static_cast<ull>(frame), static_cast<double>(now) / kCpuHz, c.pc, c.pr,
                     c.r[15]);
        print_registers(c);
        const std::vector<mem::FaultRecord> records = m.faults.records();
        for (std::size_t i = 0; i < records.size() && i < kUnmappedRecordsShown; ++i)
            std::fprintf(stderr, "  %s%u 0x%08x x%llu\n", records[i].write ? "write" : "read",
                         records[i].size, records[i].addr, static_cast<ull>(records[i].count));
        if (stop_on_unmapped && frame >= stop_on_unmapped_after) throw StopRun{kStopUnmapped};
    }
    // Zero means no limit. The limits are tested only when the watchdog runs, so a run can go
    // slightly past them.
    if (opt.max_frames != 0 && frame >= opt.max_frames) throw StopRun{kStopFrames};
    if (opt.max_seconds != 0 && now >= time_limit_cycles) throw StopRun{kStopTime};
    sys->scheduler.request(watchdog_event, frame_period);
}

void Session::audio_out(u32 arm_pc, i16 left, i16 right) {
    // The mask keeps a word-aligned offset within 2 MiB, so the index runs from 0 to 524,287:
    // 0x00200004 becomes 4, which is entry 1. The histogram must be sized beforehand, since the
    // index isn't checked.
    ++arm_histogram[(arm_pc & 0x1FFFFC) / 4];
    // Full volume passes samples through untouched. Otherwise the integer division truncates
    // toward zero: at 50, 32767 becomes 16383.
    if (volume == 100)
        sink.push(left, right);
    else
        sink.push(static_cast<i16>(left * volume / 100), static_cast<i16>(right * volume / 100));
    // The recording takes the unscaled samples. The size is tested once per stereo pair, so left
    // and right stay together.
    if (!opt.wav.empty() && wav_samples.size() * sizeof(i16) < kWavMaxBytes) {
        wav_samples.push_back(left);
        wav_samples.push_back(right);
    }
}

void Session::unmapped_stop(u32 addr, u32 size, bool write) {
    const u64 frame = sys->spg.frames;
    if (unmapped_seen || frame < stop_on_unmapped_after) return;
    unmapped_seen = true;
    const sh4::Ctx& c = sys->ctx;
    std::fprintf(stderr, "unmapped %s%u of 0x%08x at frame %llu: pc 0x%08x pr 0x%08x r15 0x%08x\n",
                 write ? "write" : "read", size * 8, addr, static_cast<ull>(frame), c.pc, c.pr,
                 c.r[15]);
    print_registers(c);
    // Must precede the throw: unwinding would remove the frames it reads.
    print_guest_backtrace(stderr);
    throw StopRun{kStopUnmapped};
}

void Session::stop_on_ta() {
    ta_seen = true;
    throw StopRun{kStopTa};
}

void Session::trace_ta_header(u32 pc, u32 pcw, u32 list) {
    const u64 frame = sys->spg.frames;
    // Both ends are inclusive: 10 and 12 trace frames 10, 11 and 12.
    if (frame < trace_ta_first || frame > trace_ta_last) return;
    std::fprintf(stderr, "ta frame=%llu pc=%08x pcw=%08x list=%u\n", static_cast<ull>(frame), pc,
                 pcw, list);
}

void Session::sample_cpu(u64 now) {
    const sh4::Ctx& c = sys->ctx;
    samples.push_back({now, c.pc, c.r[15], c.r[10], sh4::sr_with_t(c), c.pr});
    if (samples.size() >= kMaxSamples) {
        samples_capped = true;  // not armed again
        return;
    }
    sys->scheduler.request(sampler_event, sample_interval);
}

void Session::write_log_line(u64 n, u32 addr, u64 value, u32 size) {
    // The address filter's end saturates at the top of the address space.
    const u32 phys = addr & 0x1FFFFFFF;
    // A filter address of 0 logs every write. The comparison uses the masked address, so
    // 0x8C001000 matches a filter at 0x0C001000. The end is computed in 64 bits and can't wrap
    // around.
    if (watch_log_addr != 0 &&
        (phys < watch_log_addr || phys >= u64{watch_log_addr} + watch_log_len))
        return;
    std::fprintf(write_log_file, "%llu %08x %u %016llx pc %08x pr %08x\n", static_cast<ull>(n),
                 addr, size, static_cast<ull>(value), sys->ctx.pc, sys->ctx.pr);
}

void Session::watch_line(u32 addr, u32 value, u32 size) {
    const sh4::Ctx& c = sys->ctx;
    std::fprintf(stderr,
                 "watch: write%u 0x%08x = 0x%08x at pc 0x%08x pr 0x%08x r15 0x%08x frame %llu\n",
                 size * 8, addr, value, c.pc, c.pr, c.r[15], static_cast<ull>(sys->spg.frames));
}

void print_guest_backtrace(std::FILE* out) {
    void* frames[kBacktraceFrames];
    const int n = backtrace(frames, kBacktraceFrames);
    char** names = n > 0 ? backtrace_symbols(frames, n) : nullptr;
    // The symbol array could not be allocated, so nothing is printed.
    if (n > 0 && !names) return;
    std::fprintf(out, "  guest call chain (innermost first):\n");
    int shown = 0;
    for (int i = 0; i < n && shown < kBacktraceShown; ++i) {
        const char* hit = std::strstr(names[i], "fn_0c");
        if (!hit) hit = std::strstr(names[i], "fn_8c");
        if (!hit) continue;
        // Eleven characters are "fn_" and eight more, which cuts off the offset and address that
        // follow the symbol.
        std::fprintf(out, "    %.11s\n", hit);
        ++shown;
    }
    if (shown == 0)
        std::fprintf(out,
                     "    (no emitted frames on the stack; the fault is in the runtime or in "
                     "interpreted code)\n");
    // The strings lie in the same allocation as the array, so one free releases them all; it does
    // nothing when names is null.
    std::free(names);
}

}  // namespace vesta::host
