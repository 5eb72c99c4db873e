#pragma once
// The replay checker: translated code checked against the interpreter, call by call, on the
// running game. A translated function that carries a vesta::sh4::ReplayScope reports its entry
// and its normal return; the checker records the guest state at entry and every store of the
// call (the memory map's write journal), re-runs the call from that state in the interpreter
// (or, in self-check mode, in the translated function again), compares the registers and the
// stores of both runs, and puts memory and registers back exactly as the translated run left
// them, so the game goes on as it would without the checker.
//
// The re-run must not disturb the machine: polls are held (no interrupt is delivered, no event
// runs), and its first access to a device window or to unmapped memory, a TRAPA or an RTE ends
// it, so no device sees an access twice; its stores reach neither the write hash nor the write
// log nor a watch, and the video-RAM dirty pages are restored. Such a call is skipped. The CPU
// control registers and the UTLB, which the journal does not cover, start the re-run as they
// were at the call's entry and end it as the translated run left them. A call whose stored
// bytes something else (a DMA, the sound CPU) wrote over before it returned is skipped too:
// undoing and redoing its stores would lose that write.
//
// Everything runs on the guest thread.
#include <set>
#include <string>
#include <vector>

#include "mem/dc_memory.h"
#include "sh4/abi.h"

namespace vesta::devinterp {

struct Divergence {
    u32 fn;
    std::string text;
};

class Replay {
  public:
    // A recording whose journal would pass this many bytes of records is abandoned.
    static constexpr std::size_t kJournalCapBytes = 640'000;
    // Instructions a re-run may take before it counts as failed.
    static constexpr u64 kBudget = 2'000'000;

    Replay(sh4::Ctx& ctx, mem::DcMemory& memory);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    const u64* interrupts = nullptr;  // the machine's count of delivered interrupts, or null
    std::vector<u32> only;            // the functions to check; empty: every function
    bool self_check = false;          // re-run the translated function instead of interpreting
    bool verbose = true;              // print each disagreeing call as it is found
    u64 compared = 0;
    u64 skipped_device = 0;
    u64 skipped_interrupt = 0;
    u64 skipped_nonlocal = 0;  // also the re-runs that failed
    u64 skipped_long = 0;
    u64 mode_mismatches = 0;
    std::vector<u32> reported;  // functions whose mode mismatch was printed, in that order
    sh4::Ctx& ctx;
    mem::DcMemory& memory;
    bool busy = false;        // a re-run is in progress
    std::set<u32> abandoned;  // recordings that grew too long; never recorded again
    u32 recording = 0;        // the function whose call is being recorded; 0: none
    u32 recursion = 0;        // calls of `recording` open inside the recorded one
    sh4::Ctx entry{};         // the context at the start of the recorded call
    // The CPU control registers and the UTLB at that start: the re-run starts from them too.
    mem::DcMemory::ControlState entry_control{};
    u64 interrupts_at_entry = 0;
    std::vector<Divergence> divergences;

    // Addresses compare without their area bits: 0x8C010000 and 0x0C010000 are one function.
    bool wanted(u32 fn) const;
    void enter(u32 fn, u32 mode);
    void enter_impl(u32 fn);
    void exit(u32 fn);
    // The scope of fn is left by an exception (a non-local return, the end of the run): a
    // recording of fn cannot be compared and ends here.
    void unwound(u32 fn);
    void compare(u32 fn, const sh4::Ctx& translated,
                 const std::vector<mem::DcMemory::WriteRecord>& translated_stores);
    // The end-of-run lines.
    std::string summary() const;

  private:
    void set_journal(bool on);
    void stop_recording();
    // Runs the call again from `entry`; false when it could not be run to its end.
    bool rerun(u32 fn);
};

// The installed checker, or null; one process-wide pointer.
Replay* replay();
void set_replay(Replay* r);

}  // namespace vesta::devinterp
