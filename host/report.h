#pragma once
// The end-of-run report: why the run stopped, how far the guest got, what each device counted,
// which call targets the translated program lacked and where the boot image changed in RAM.
// It is built after the run from the machine's state and changes none of it.
//
// The text is made of one piece per device or topic, in a fixed order; each piece is its own
// function over the counters it reads, so a device joins the report by adding its piece.
#include <span>
#include <string>
#include <vector>

#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta {
class System;
namespace aica {
class Aica;
}
namespace hle {
class Bios;
}
namespace maple {
class Bus;
class Controller;
class MemoryCard;
}  // namespace maple
namespace holly {
class G2Dma;
class Intc;
class SysBlock;
}  // namespace holly
namespace mem {
class FaultLog;
}
namespace pvr {
class Core;
}
namespace sh4 {
class Dmac;
struct Ctx;
}  // namespace sh4
}  // namespace vesta

namespace vesta::host {

// The report pieces, each appending its lines to `out`.
void report_stop(std::string& out, const char* reason, const sh4::Ctx& ctx, u64 frames,
                 double host_seconds);
void report_exceptions(std::string& out, const System& sys);
// The BIOS's counters by name, the sectors it read and the reads it could not serve.
void report_syscalls(std::string& out, const hle::Bios& bios);
// The PowerVR core's counters, and each TA list that saw parameters or ends since the last TA
// reset.
void report_pvr(std::string& out, const pvr::Core& core);
// The memory card's counters (only with a card), the bus's frame tables and its counts.
void report_maple(std::string& out, const maple::Bus& bus, const maple::Controller* pad_a,
                  const maple::MemoryCard* card);
void report_ch2(std::string& out, const holly::SysBlock& sysblock, const sh4::Dmac& dmac);
// `ram` is the 16 MB of main RAM.
void report_image_changes(std::string& out, const u8* ram, const std::vector<u8>& image,
                          u32 link_address);
void report_g2(std::string& out, const holly::G2Dma& g2);
void report_aica(std::string& out, const aica::Aica& chip);
// Read from the controller itself, not through the memory map, so nothing moves time.
void report_holly(std::string& out, holly::Intc& intc);
void report_untranslated(std::string& out, const System& sys, const std::vector<u8>& image,
                         u32 link_address);
void report_unmapped(std::string& out, const mem::FaultLog& faults);

// The end-of-run lines of the guest's serial output: empty without any, else its length and
// the text, as bytes (NULs included), the first kSerialShown of them. `dropped` counts the
// bytes the capture did not keep, past its cap.
inline constexpr std::size_t kSerialShown = 1u << 20;
std::string serial_output(const std::string& text, u64 dropped = 0);

// The ARM7's most visited program addresses: `counters` holds a count per 4-byte step of sound
// RAM; the line names the kHistogramShown largest (count then address, both descending).
inline constexpr std::size_t kHistogramShown = 12;
std::string arm_histogram_line(std::span<const u32> counters);

// The host profile (VESTA_PROFILE): a row per scheduler event that ran and one for the frames
// the window driver rendered, the largest first, then what is left of `elapsed` seconds.
std::string host_profile(const std::vector<sched::Scheduler::Event>& events, u64 render_count,
                         u64 render_ns, double elapsed);

// The whole report.
std::string report_text(System& sys, const hle::Bios& bios, const pvr::Core& core,
                        const char* reason, double host_seconds, const std::vector<u8>& image,
                        u32 link_address, const maple::Bus& bus, const maple::Controller* pad_a,
                        const maple::MemoryCard* card, const aica::Aica& chip,
                        const holly::G2Dma& g2, const holly::SysBlock& sysblock,
                        const sh4::Dmac& dmac);

}  // namespace vesta::host
