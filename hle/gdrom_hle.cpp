// The GD-ROM command protocol: one request at a time, accepted by function 0, run at the next
// main-loop call, collected by function 1. Only sector reads take time: the "gdrom-hle" event
// moves at most five sectors per firing and raises GD-ROM DMA end after the last one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hle/bios.h"
#include "hle/guest_access.h"
#include "holly/system.h"

namespace vesta::hle {

namespace {

// Serves both as the error answer in r0 and, in r6, as the mark of the misc sub-calls. It also
// fills the table of contents when there is no disc.
constexpr u32 kFail = 0xFFFFFFFF;
constexpr u32 kFadOffset = 150;  // a frame address is the LBA plus the 2-second lead-in
constexpr u32 kBatch = 5;        // sectors per event at most
constexpr u32 kCyclesPerSector = 4096;
// Used while more than five sectors are left. A last batch of one to five is timed per sector
// instead, so five sectors take 20,480 cycles.
constexpr u32 kCyclesPerBatch = 1000000;
constexpr u32 kCyclesEmpty = 1000;
constexpr u32 kSenseIllegalRequest = 5;
// The version command copies the first 16 characters and then replaces the last of them by 0x02,
// so the guest gets "GDC Version 1.1" and that byte.
constexpr char kVersion[] = "GDC Version 1.10 1999-03-31 ";

// Functions (r7).
enum : u32 {
    kSendCommand = 0,
    kCheckCommand = 1,
    kMainLoop = 2,
    kInit = 3,
    kDriveStatus = 4,
    kAckDmaEnd = 5,
    kDmaRead = 6,
    kDmaCheck = 7,
    kAbort = 8,
    kReset = 9,
    kSectorMode = 10,
    kCommand11 = 11,
    kPioRead = 12,
    kPioCheck = 13,
};

// Commands (function 0's r4).
enum : u32 {
    kPioReadCommand = 16,
    kDmaReadCommand = 17,
    kGetToc = 19,
    kPlay = 20,
    kPlay2 = 21,
    kRelease = 22,
    kPause = 23,
    kInit24 = 24,
    kSeek = 27,
    kReadMode = 30,
    kSetMode = 31,
    kStop = 32,
    kGetScd = 33,
    kCommand34 = 34,
    kSession = 35,
    kVersionCommand = 40,
};

// The environment is read once, at the first call. Setting the variable to an empty value also
// turns the trace on, and a later change has no effect.
bool trace_switch() {
    static const bool on = std::getenv("VESTA_TRACE_GDROM") != nullptr;
    return on;
}

// Prints one trace line for a call when it ends, however it ends, with the state it left.
// Everything it shows comes from host buffers, never from the memory interface: a read there
// could reach a device, run events and throw while the call is already unwinding.
class Report {
  public:
    // The arguments are copied at entry, while the context and the BIOS are kept by reference, so
    // that the destructor prints the inputs next to the results.
    Report(bool on, const sh4::Ctx& ctx, const Bios& bios, u32 fn, u32 r4, u32 r5)
        : on_(on), ctx_(ctx), bios_(bios), fn_(fn), r4_(r4), r5_(r5) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report() {
        if (!on_) return;
        const mem::DcMemory& m = bios_.system->memory;
        const u32 sp = ctx_.r[15];
        std::fprintf(stderr,
                     "gdrom fn %2u r4 %08x r5 %08x -> r0 %08x  [status %d cmd %u remaining %u "
                     "total %u req %u pc %08x pr %08x sp %08x ret0 %08x ret1 %08x]",
                     fn_, r4_, r5_, ctx_.r[0], static_cast<int>(bios_.status), bios_.command,
                     bios_.sectors_left, bios_.sectors_total, bios_.request_id, ctx_.pc, ctx_.pr,
                     sp, peek32(m, sp), peek32(m, sp + 4));
        if (fn_ == kDriveStatus && r4_ != 0)
            std::fprintf(stderr, " drv %u type %u", peek32(m, r4_), peek32(m, r4_ + 4));
        if (fn_ == kCheckCommand && r5_ != 0)
            std::fprintf(stderr, " res %u %u %u %u", peek32(m, r5_), peek32(m, r5_ + 4),
                         peek32(m, r5_ + 8), peek32(m, r5_ + 12));
        if (fn_ == kSendCommand && r5_ != 0)
            std::fprintf(stderr, " params %08x %08x %08x %08x", peek32(m, r5_), peek32(m, r5_ + 4),
                         peek32(m, r5_ + 8), peek32(m, r5_ + 12));
        std::fputc('\n', stderr);
    }

  private:
    bool on_;
    const sh4::Ctx& ctx_;
    const Bios& bios_;
    u32 fn_;
    u32 r4_;
    u32 r5_;
};

// Sets a flag for a scope, and clears it again also when an event throws out of the scope.
class AdvancingScope {
  public:
    // The destructor clears the flag and does not restore an earlier value, so a scope may be
    // opened only while the flag is false. catch_up tests that first.
    explicit AdvancingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~AdvancingScope() { flag_ = false; }
    AdvancingScope(const AdvancingScope&) = delete;
    AdvancingScope& operator=(const AdvancingScope&) = delete;

  private:
    bool& flag_;
};

bool is_read(u32 command) {
    return command == kPioReadCommand || command == kDmaReadCommand;
}

}  // namespace

// Restarts the ids and restores the default mode words. An armed read event is not cancelled: with
// the status idle and read_started_ false, gd_tick returns at once when it fires. The interrupt,
// the counters and the miss record stay as they are.
void Bios::gd_reset() {
    status = GdStatus::idle;
    command = 0;
    std::fill(std::begin(params), std::end(params), 0);
    error1 = error2 = bytes_moved = result_reserved = 0;
    request_id = 0;
    next_request_id = 1;
    lba = sectors_left = sectors_total = dest = 0;
    mode[0] = 0;
    mode[1] = 0x0E10;
    mode[2] = 0x19;
    mode[3] = 8;
    read_started_ = false;
}

void Bios::sys_gdrom(sh4::Ctx& ctx, Memory& memory) {
    // Charged before anything else, so that catch_up also runs events that fall due within the
    // cost of this call.
    ctx.cycles += kGdromCallCycles;
    const u32 fn = ctx.r[7], r4 = ctx.r[4], r5 = ctx.r[5];
    // These sub-calls return before the Report exists, so they are neither traced nor counted as
    // "gdrom".
    if (ctx.r[6] == kFail) {
        count("misc");
        ctx.r[0] = fn <= 1 ? 0 : kFail;
        return;
    }
    count("gdrom");
    Report report(trace_switch(), ctx, *this, fn, r4, r5);
    sched::Scheduler& scheduler = system->scheduler;
    // A read event that is already due runs before the call looks at the state. Like the
    // machine's own catch-up before device accesses, it marks the machine as advancing, so
    // that events touching devices meanwhile do not catch up again.
    const auto catch_up = [&] {
        // When the call comes from inside an event the scheduler is already advancing, and it must
        // not be entered again.
        if (system->advancing || scheduler.now >= ctx.cycles) return;
        AdvancingScope scope(system->advancing);
        scheduler.advance_to(ctx.cycles);
    };
    switch (fn) {
        case kSendCommand:
            gd_request(ctx, memory);
            break;
        case kCheckCommand:
            catch_up();
            // An id that is not the current one gets 0, the same answer as an idle drive, and
            // leaves the result and the status alone.
            if (r4 != request_id) {
                ctx.r[0] = 0;
                break;
            }
            // The words are written for a busy request too, so a guest that polls a long read sees
            // bytes_moved grow batch by batch.
            if (r5 != 0) {
                put32(memory, r5, error1);
                put32(memory, r5 + 4, error2);
                put32(memory, r5 + 8, bytes_moved);
                put32(memory, r5 + 12, result_reserved);
            }
            ctx.r[0] = static_cast<u32>(status);
            // Collecting a finished request frees the drive for the next one, so its outcome is
            // reported once. A busy request stays busy.
            if (status == GdStatus::complete || status == GdStatus::failed) status = GdStatus::idle;
            break;
        case kMainLoop:
            if (status == GdStatus::busy) {
                catch_up();
                // The catch-up may just have finished a read, so the status is tested again before
                // a command is run.
                if (status == GdStatus::busy) gd_exec(memory);
            }
            ctx.r[0] = 0;
            break;
        case kInit:
            gd_reset();
            ctx.r[0] = 0;
            break;
        case kDriveStatus:
            catch_up();
            put32(memory, r4, disc ? 1 : 7);
            put32(memory, r4 + 4, disc ? disc->type : 0);
            ctx.r[0] = 0;
            break;
        case kAckDmaEnd:
            // Collecting the result, a reset or a new request does not lower this interrupt; the
            // guest has to call this function.
            system->holly_intc.clear(holly::Irq::GdromDmaEnd);
            ctx.r[0] = 0;
            break;
        case kDmaRead:
        case kDmaCheck:
        case kPioRead:
        case kPioCheck:
            count("gdrom.streaming_unsupported");
            ctx.r[0] = kFail;
            break;
        case kAbort:
            if (r4 != request_id) {
                ctx.r[0] = kFail;
                break;
            }
            sectors_left = 0;
            // Cancels the pending batch, so an aborted read raises no interrupt. Sectors from
            // earlier batches stay in guest memory.
            scheduler.request(event, sched::kNever);
            status = GdStatus::idle;
            ctx.r[0] = 0;
            break;
        case kReset:
            status = GdStatus::idle;
            // next_request_id goes on, unlike in gd_reset, so an id from before the reset is not
            // handed out again right away. The read event stays armed and gd_tick ignores it.
            request_id = kFail;
            ctx.r[0] = 0;
            break;
        case kSectorMode:
        case kCommand11:
            ctx.r[0] = 0;
            break;
        default:
            count("gdrom.unknown_fn");
            ctx.r[0] = kFail;
            break;
    }
}

void Bios::gd_request(sh4::Ctx& ctx, Memory& memory) {
    // Complete and failed count as occupied too: until function 1 has collected the outcome, a new
    // request would overwrite it.
    if (status != GdStatus::idle) {
        ctx.r[0] = 0;  // never a request id: collect the last request first
        return;
    }
    command = ctx.r[4];
    const u32 r5 = ctx.r[5];
    // The parameters are copied now, so the guest may reuse its block before the main loop runs
    // the command. A null block stands for four zeros.
    for (u32 i = 0; i < 4; ++i) params[i] = r5 ? get32(memory, r5 + 4 * i) : 0;
    sectors_left = sectors_total = bytes_moved = result_reserved = error1 = error2 = 0;
    read_started_ = false;
    status = GdStatus::busy;
    request_id = next_request_id++;
    if (next_request_id == 0) next_request_id = 1;  // 0 answers a refused command
    ctx.r[0] = request_id;
}

// Runs the accepted command. Everything but a sector read finishes within this call, without an
// event or an interrupt; a read is only started here, and gd_tick completes it.
void Bios::gd_exec(Memory& memory) {
    const auto complete = [&](u32 bytes) {
        bytes_moved = bytes;
        status = GdStatus::complete;
    };
    switch (command) {
        case kPioReadCommand:
        case kDmaReadCommand:
            // The guest calls the main loop again and again while a read is busy. Without this
            // test each call would start the transfer over and push its event back.
            if (!read_started_) gd_start_read();
            break;
        case kGetToc: {
            u32 words[gdrom::kTocWords];
            if (disc)
                disc->toc(params[0], words);
            else
                std::fill(std::begin(words), std::end(words), kFail);
            for (u32 i = 0; i < gdrom::kTocWords; ++i) put32(memory, params[1] + 4 * i, words[i]);
            complete(4 * gdrom::kTocWords);
            break;
        }
        case kPlay:
        case kPlay2:
        case kRelease:
        case kPause:
        case kSeek:
        case kStop:
        case kGetScd:
            // These commands have no effect beyond the count, and they report success so that the
            // guest goes on.
            count("gdrom.cdda");
            complete(0);
            break;
        case kInit24:
            sectors_left = 0;
            complete(0);
            break;
        case kReadMode:
            for (u32 i = 0; i < 4; ++i) put32(memory, params[0] + 4 * i, mode[i]);
            complete(10);
            break;
        case kSetMode:
            std::copy(std::begin(params), std::end(params), mode);
            complete(10);
            break;
        case kCommand34: {
            // At most 100 bytes are written, however many are asked for: a request for 200 writes
            // and reports 100. Byte 1 becomes 1 when at least two bytes were asked for.
            const u32 n = std::min<u32>(params[1], 100);
            for (u32 i = 0; i < n; ++i) memory.write8(params[2] + i, 0);
            if (params[1] >= 2) {
                memory.write8(params[2], 0);
                memory.write8(params[2] + 1, 1);
            }
            complete(n);
            break;
        }
        case kSession: {
            // The answer for other sessions, for a missing disc, and for session 2 on a disc with
            // fewer than three tracks.
            u32 tracks = 1, fad = kFadOffset;
            if (disc && params[0] == 0) {
                tracks = static_cast<u32>(disc->tracks.size()) & 0xFF;
                fad = disc->leadout_lba() + kFadOffset;
            } else if (disc && params[0] == 2 && disc->tracks.size() >= 3) {
                tracks = 3;
                fad = disc->tracks[2].start + kFadOffset;
            }
            // The frame address goes out with its high byte first: a third track at LBA 45000 has
            // address 45150, or 0xB05E, and gives 00 B0 5E.
            const u8 info[6] = {1,
                                0,
                                static_cast<u8>(tracks),
                                static_cast<u8>(fad >> 16),
                                static_cast<u8>(fad >> 8),
                                static_cast<u8>(fad)};
            for (u32 i = 0; i < 6; ++i) memory.write8(params[1] + i, info[i]);
            complete(6);
            break;
        }
        case kVersionCommand:
            for (u32 i = 0; i < 16; ++i) memory.write8(params[0] + i, static_cast<u8>(kVersion[i]));
            memory.write8(params[0] + 15, 0x02);
            complete(0);
            break;
        default:
            count("gdrom.unknown_cmd");
            error1 = kSenseIllegalRequest;
            bytes_moved = 0;
            status = GdStatus::failed;
            break;
    }
}

void Bios::gd_start_read() {
    // The top byte is ignored: 0x12000096 becomes 0x96, or 150, which is LBA 0.
    const u32 fad = params[0] & 0xFFFFFF;
    if (fad < kFadOffset) {
        // Below the lead-in there is no LBA: the subtraction would wrap far past the disc.
        count("gdrom.bad_fad");
        error1 = kSenseIllegalRequest;
        status = GdStatus::failed;
        return;
    }
    lba = fad - kFadOffset;
    sectors_left = sectors_total = params[1];
    dest = params[2];
    bytes_moved = result_reserved = 0;
    read_started_ = true;
    system->scheduler.request(event, gd_ticks());
}

// Delay to the next batch, from the sectors still left. A read of 12 waits 1,000,000 cycles, again
// 1,000,000 with 7 left, then 2 * 4096 = 8192. An empty read gets a delay as well, so that its
// completion also comes from the event.
u32 Bios::gd_ticks() const {
    if (sectors_left > kBatch) return kCyclesPerBatch;
    if (sectors_left == 0) return kCyclesEmpty;
    return sectors_left * kCyclesPerSector;
}

void Bios::gd_tick() {
    // The event can outlive its read after a reset. The next request may then be another command,
    // or a read that is accepted but not yet started, and neither may be advanced by it.
    if (status != GdStatus::busy || !is_read(command) || !read_started_) return;
    const u32 n = std::min(sectors_left, kBatch);
    static constexpr u8 kZeros[gdrom::kUserBytes] = {};
    u8 sector[gdrom::kUserBytes];
    for (u32 i = 0; i < n; ++i) {
        if (disc && disc->read_user(lba, sector)) {
            write_sector(system->memory, dest, sector);
        } else {
            // The guest gets zeros, never what an earlier read left in its buffer.
            count("gdrom.read_miss");
            note_miss(lba);
            write_sector(system->memory, dest, kZeros);
        }
        // Position and destination move on after a miss too, so later sectors land at their proper
        // place. sectors_read therefore counts delivered sectors, the zeroed ones included.
        ++lba;
        dest += gdrom::kUserBytes;
        ++sectors_read;
    }
    sectors_left -= n;
    bytes_moved = (sectors_total - sectors_left) * gdrom::kUserBytes;
    if (sectors_left != 0) {
        system->scheduler.request(event, gd_ticks());
        return;
    }
    // Also a read of no sectors ends here, at its first event.
    status = GdStatus::complete;
    system->holly_intc.raise(holly::Irq::GdromDmaEnd);
}

// Joins misses at consecutive LBAs into one run: 45001 and then 45002 give one run with count 2.
// The same sector missed twice starts a second run. With the list full, a miss can still extend
// the last run; otherwise it just sets the flag behind the ", ..." of the summary.
void Bios::note_miss(u32 missed) {
    if (!miss_runs.empty() && miss_runs.back().lba + miss_runs.back().count == missed) {
        ++miss_runs.back().count;
        return;
    }
    if (miss_runs.size() < kMissRunsMax)
        miss_runs.push_back({missed, 1});
    else
        miss_runs_dropped_ = true;
}

std::string Bios::miss_summary() const {
    const auto it = counters.find("gdrom.read_miss");
    if (it == counters.end()) return {};
    // The total comes from the counter, so it also includes misses whose runs were dropped.
    std::string text = "gdrom: " + std::to_string(it->second) +
                       " sectors could not be read and were delivered as zeros: LBA";
    for (std::size_t i = 0; i < miss_runs.size(); ++i) {
        const MissRun& run = miss_runs[i];
        text += i == 0 ? " " : ", ";
        text += std::to_string(run.lba);
        if (run.count > 1) text += "-" + std::to_string(run.lba + run.count - 1);
    }
    if (miss_runs_dropped_) text += ", ...";
    return text;
}

}  // namespace vesta::hle
