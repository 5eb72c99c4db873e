#include "devinterp/replay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>

#include "devinterp/interp.h"

namespace vesta::devinterp {

namespace {

using ull = unsigned long long;
using Record = mem::DcMemory::WriteRecord;

Replay* g_replay = nullptr;

constexpr u32 kAreaMask = 0x1FFFFFFF;
constexpr u32 kFpscrPr = 19;
constexpr u32 kFpscrSz = 20;

// Thrown where a re-run would reach beyond the CPU and RAM (a device window, unmapped memory,
// the exception model) or could not be undone (a full journal): the call is skipped there.
struct LeftTheCpu {};

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

// The machine as a re-run sees it: polls are held (no interrupt, no event), and whatever would
// run guest code outside the call's own frames (an exception entry, a return from one, a
// resume) ends the re-run, as a host function (a BIOS hook) does through the memory map.
// Untranslated calls are interpreted in place without the machine's bookkeeping, which the
// translated run has done already.
class HeldHooks final : public sh4::Hooks {
  public:
    explicit HeldHooks(sh4::Hooks* machine) : machine_(machine) {}

    void on_poll(sh4::Ctx& ctx, Memory&) override { ctx.deadline = sched::kNever; }
    void on_trapa(sh4::Ctx&, Memory&, u32) override { throw LeftTheCpu{}; }
    void on_rte(sh4::Ctx&, Memory&) override { throw LeftTheCpu{}; }
    void on_untranslated(sh4::Ctx& ctx, Memory& memory, u32 target) override {
        const Options options{true, 0, 0, false, Replay::kBudget};
        ctx.pc = target;
        if (run(ctx, memory, ctx.pr, options, nullptr) != kReachedStop) throw LeftTheCpu{};
    }
    void on_resume(sh4::Ctx&, Memory&, u32) override { throw LeftTheCpu{}; }
    bool in_exception_frame() const override { return machine_ && machine_->in_exception_frame(); }

  private:
    sh4::Hooks* machine_;
};

// Holds, for a re-run's lifetime, everything of the machine that a re-run must not reach, and
// gives it back however the re-run ends.
class HoldMachine {
  public:
    explicit HoldMachine(mem::DcMemory& m)
        : m_(m),
          machine_(sh4::hooks()),
          held_(machine_),
          mmio_(std::move(m.mmio_hook)),
          fault_(std::move(m.fault_hook)),
          watch_(std::move(m.watch_hook)),
          full_(std::move(m.journal_full_hook)),
          host_call_(std::move(m.host_call_hook)),
          hash_on_(m.write_hash_on),
          any_dirty_(m.vram_any_dirty) {
        std::memcpy(dirty_, m.vram_dirty, sizeof dirty_);
        m.mmio_hook = [] { throw LeftTheCpu{}; };
        m.fault_hook = [](u32, u32, bool) { throw LeftTheCpu{}; };
        m.watch_hook = nullptr;
        m.journal_full_hook = [] { throw LeftTheCpu{}; };
        m.host_call_hook = [] { throw LeftTheCpu{}; };
        m.write_hash_on = false;
        m.refresh_fast_path();
        sh4::set_hooks(&held_);
    }
    ~HoldMachine() {
        sh4::set_hooks(machine_);
        m_.mmio_hook = std::move(mmio_);
        m_.fault_hook = std::move(fault_);
        m_.watch_hook = std::move(watch_);
        m_.journal_full_hook = std::move(full_);
        m_.host_call_hook = std::move(host_call_);
        m_.write_hash_on = hash_on_;
        std::memcpy(m_.vram_dirty, dirty_, sizeof dirty_);
        m_.vram_any_dirty = any_dirty_;
        m_.refresh_fast_path();
    }
    HoldMachine(const HoldMachine&) = delete;
    HoldMachine& operator=(const HoldMachine&) = delete;

  private:
    mem::DcMemory& m_;
    sh4::Hooks* machine_;
    HeldHooks held_;
    std::function<void()> mmio_;
    std::function<void(u32, u32, bool)> fault_;
    std::function<void(u32, u32, u32)> watch_;
    std::function<void()> full_;
    std::function<void()> host_call_;
    bool hash_on_;
    bool any_dirty_;
    u64 dirty_[mem::DcMemory::kVramPages / 64];
};

// The context, and the host FPU mode that goes with its FPSCR.
void set_ctx(sh4::Ctx& ctx, const sh4::Ctx& value) {
    ctx = value;
    sh4::write_fpscr(ctx, ctx.fpscr);
}

}  // namespace

Replay* replay() {
    return g_replay;
}

void set_replay(Replay* r) {
    g_replay = r;
}

Replay::Replay(sh4::Ctx& c, mem::DcMemory& m) : ctx(c), memory(m) {}

Replay::~Replay() {
    if (g_replay == this) g_replay = nullptr;
    if (recording != 0) stop_recording();
}

bool Replay::wanted(u32 fn) const {
    if (only.empty()) return true;
    return std::any_of(only.begin(), only.end(),
                       [fn](u32 o) { return (o & kAreaMask) == (fn & kAreaMask); });
}

void Replay::set_journal(bool on) {
    if (on) {
        memory.journal_limit = kJournalCapBytes / sizeof(Record);
        memory.journal_overflow = false;
    }
    memory.journal_on = on;
    memory.refresh_fast_path();
}

void Replay::stop_recording() {
    recording = 0;
    recursion = 0;
    set_journal(false);
    memory.journal.clear();
}

void Replay::enter(u32 fn, u32 mode) {
    if (mode != 0 && !busy) {
        const u32 pr = (ctx.fpscr >> kFpscrPr) & 1;
        const u32 sz = (ctx.fpscr >> kFpscrSz) & 1;
        const bool mismatch =
            ((mode & 1) && ((mode >> 1) & 1) != pr) || ((mode & 4) && ((mode >> 3) & 1) != sz);
        if (mismatch) {
            ++mode_mismatches;
            if (std::find(reported.begin(), reported.end(), fn) == reported.end()) {
                reported.push_back(fn);
                std::fprintf(stderr,
                             "replay: fn_%08x compiled for pr=%u sz=%u, entered with pr=%u sz=%u\n",
                             fn, (mode >> 1) & 1, (mode >> 3) & 1, pr, sz);
            }
        }
    }
    enter_impl(fn);
}

void Replay::enter_impl(u32 fn) {
    if (busy) return;
    if (recording != 0) {
        // Nested calls are part of the recording while it stays small. A recursive call's end
        // is not the recorded call's, even when it returns to the same address.
        if (!memory.journal_overflow &&
            memory.journal.size() * sizeof(Record) <= kJournalCapBytes) {
            if (fn == recording) ++recursion;
            return;
        }
        ++skipped_long;
        abandoned.insert(recording);
        stop_recording();
    }
    if (!wanted(fn) || abandoned.count(fn) != 0) return;
    recording = fn;
    entry = ctx;
    entry_control = memory.control_state();
    interrupts_at_entry = interrupts ? *interrupts : 0;
    memory.journal.clear();
    set_journal(true);
    memory.journal_mmio = false;
}

void Replay::unwound(u32 fn) {
    if (busy || recording == 0 || fn != recording) return;
    if (recursion != 0) {
        --recursion;
        return;
    }
    ++skipped_nonlocal;
    stop_recording();
}

void Replay::exit(u32 fn) {
    if (busy || recording == 0 || fn != recording) return;
    if (recursion != 0) {
        --recursion;
        return;
    }
    recording = 0;
    set_journal(false);
    if (memory.journal_overflow) {
        ++skipped_long;
        abandoned.insert(fn);
        memory.journal.clear();
        return;
    }
    if ((interrupts ? *interrupts : 0) != interrupts_at_entry) {
        ++skipped_interrupt;
        memory.journal.clear();
        return;
    }
    if (memory.journal_mmio) {
        ++skipped_device;
        memory.journal.clear();
        return;
    }
    if (ctx.pr != entry.pr) {
        ++skipped_nonlocal;
        memory.journal.clear();
        return;
    }
    // A device (a DMA, the sound CPU) wrote memory the call stored to: undoing the call's stores
    // and making them again would lose that write.
    if (!memory.journal_holds()) {
        ++skipped_device;
        memory.journal.clear();
        return;
    }

    // The translated outcome, kept while memory and registers go back to the call's start.
    const sh4::Ctx translated = ctx;
    const mem::DcMemory::ControlState translated_control = memory.control_state();
    std::vector<Record> stores = memory.journal;
    memory.undo_journal();
    memory.set_control_state(entry_control);
    set_journal(true);
    memory.journal_mmio = false;
    set_ctx(ctx, entry);
    ctx.pc = fn;
    busy = true;
    bool fair = rerun(fn);
    busy = false;
    set_journal(false);
    fair = fair && !memory.journal_mmio;
    if (fair) {
        try {
            compare(fn, translated, stores);
        } catch (...) {  // out of memory for the texts: the call was still compared
        }
        ++compared;
    } else {
        ++skipped_nonlocal;
    }

    // Back to the translated outcome: the re-run's stores undone, the translated ones made
    // again.
    memory.undo_journal();
    memory.journal = std::move(stores);
    memory.redo_journal();
    memory.journal.clear();
    memory.set_control_state(translated_control);
    set_ctx(ctx, translated);
}

bool Replay::rerun(u32 fn) {
    HoldMachine hold(memory);
    try {
        if (self_check) {
            const sh4::EntryFn f = sh4::find_function(fn, &memory);
            if (!f) return false;
            f(ctx, memory);
            return true;
        }
        const Options options{true, 0, 0, false, kBudget};
        return run(ctx, memory, entry.pr, options, nullptr) == kReachedStop;
    } catch (...) {
        // A device or unmapped access, an exception entry, a non-local return, an error of the
        // interpreter: whatever it was, the game must not see it.
        return false;
    }
}

void Replay::compare(u32 fn, const sh4::Ctx& t, const std::vector<Record>& translated_stores) {
    const std::size_t first = divergences.size();
    const sh4::Ctx& i = ctx;
    auto reg = [&](const char* name, u32 a, u32 b) {
        if (a != b)
            divergences.push_back(
                {fn, printf_text("%s: translated %016llx, interpreted %016llx", name,
                                 static_cast<ull>(a), static_cast<ull>(b))});
    };
    char name[8];
    for (u32 n = 0; n < 16; ++n) {
        std::snprintf(name, sizeof name, "r%u", n);
        reg(name, t.r[n], i.r[n]);
    }
    for (u32 n = 0; n < 16; ++n) {
        std::snprintf(name, sizeof name, "fr%u", n);
        reg(name, t.fr[n], i.fr[n]);
    }
    reg("t", t.t, i.t);
    reg("macl", t.macl, i.macl);
    reg("mach", t.mach, i.mach);
    reg("fpul", t.fpul, i.fpul);
    reg("fpscr", t.fpscr, i.fpscr);
    reg("gbr", t.gbr, i.gbr);

    const std::vector<Record>& interpreted = memory.journal;
    const std::size_t n = std::min(translated_stores.size(), interpreted.size());
    for (std::size_t k = 0; k < n; ++k) {
        const Record& a = translated_stores[k];
        const Record& b = interpreted[k];
        if (a.addr == b.addr && a.size == b.size && a.new_value == b.new_value) continue;
        divergences.push_back(
            {fn, printf_text("store %zu: translated %u bytes of %016llx to %08x, interpreted %u "
                             "bytes of %016llx to %08x",
                             k, a.size, static_cast<ull>(a.new_value), a.addr, b.size,
                             static_cast<ull>(b.new_value), b.addr)});
        break;
    }
    if (translated_stores.size() != interpreted.size())
        divergences.push_back({fn, printf_text("store count: translated %zu, interpreted %zu",
                                               translated_stores.size(), interpreted.size())});
    if (divergences.size() == first || !verbose) return;
    std::fprintf(stderr,
                 "replay: fn_%08x disagrees with the interpreter (entry fpscr %08x, pr=%u sz=%u)\n",
                 fn, entry.fpscr, (entry.fpscr >> kFpscrPr) & 1, (entry.fpscr >> kFpscrSz) & 1);
    for (std::size_t k = first; k < divergences.size(); ++k)
        std::fprintf(stderr, "  %s\n", divergences[k].text.c_str());
}

std::string Replay::summary() const {
    std::string out = printf_text(
        "replay: %llu calls compared, %llu skipped (device writes %llu, interrupts %llu, "
        "non-local returns %llu, too long %llu), %zu disagreements\n",
        static_cast<ull>(compared),
        static_cast<ull>(skipped_device + skipped_interrupt + skipped_nonlocal + skipped_long),
        static_cast<ull>(skipped_device), static_cast<ull>(skipped_interrupt),
        static_cast<ull>(skipped_nonlocal), static_cast<ull>(skipped_long), divergences.size());
    out += printf_text(
        "replay: %llu calls entered in a floating-point mode the emitter did not compile for, in "
        "%zu functions\n",
        static_cast<ull>(mode_mismatches), reported.size());
    for (u32 fn : reported) out += printf_text("  fn_%08x\n", fn);
    for (const Divergence& d : divergences) {
        out += printf_text("  fn_%08x: ", d.fn);
        out += d.text;
        out += '\n';
    }
    return out;
}

}  // namespace vesta::devinterp

namespace vesta::sh4 {

// Neither end may throw: the scope sits in translated code, whose frames have no handlers.
ReplayScope::ReplayScope(u32 f, u32 m) : fn(f), mode(m), uncaught(std::uncaught_exceptions()) {
    if (devinterp::Replay* r = devinterp::replay()) {
        try {
            r->enter(fn, mode);
        } catch (...) {
        }
    }
}

ReplayScope::~ReplayScope() {
    devinterp::Replay* r = devinterp::replay();
    if (!r) return;
    try {
        if (std::uncaught_exceptions() == uncaught)
            r->exit(fn);
        else
            r->unwound(fn);
    } catch (...) {
    }
}

}  // namespace vesta::sh4
