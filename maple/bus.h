#pragma once
// The Maple bus: the register window at 0x005F6C00 through which the guest starts a Maple DMA,
// the walk over the guest's descriptor list, the delivery of each command frame to the device
// attached at its address, and the write-back of the replies, with the Maple DMA end interrupt,
// after the time the frames take on the wire. Four ports (A-D), each with a main device and
// five expansion slots.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "holly/intc.h"
#include "maple/device.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta::maple {

class Bus : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x005F6C00;
    static constexpr u32 kEnd = 0x005F6D00;
    static constexpr u32 kMdstar = 0x005F6C04;
    static constexpr u32 kMdtsel = 0x005F6C10;
    static constexpr u32 kMden = 0x005F6C14;
    static constexpr u32 kMdst = 0x005F6C18;
    static constexpr u32 kMsys = 0x005F6C80;
    static constexpr u32 kMshtcl = 0x005F6C88;
    static constexpr u32 kMdapro = 0x005F6C8C;
    static constexpr u32 kMmsel = 0x005F6CE8;

    static constexpr u32 kMsysReset = 0x3A980000;
    static constexpr u32 kMsysSingleTrigger = 1u << 12;
    static constexpr u32 kMdaproReset = 0x7F00;
    static constexpr u32 kMdaproKey = 0x6155;  // bits 31-16 of a write that may change MDAPRO
    static constexpr u32 kMdaproMask = 0x7F7F;
    static constexpr u32 kAddrMask = 0x1FFFFFE0;  // MDSTAR and the receive addresses

    // Descriptor instruction word.
    static constexpr u32 kInstrEnd = 1u << 31;
    static constexpr u32 kInstrPortShift = 16;
    static constexpr u32 kInstrPatternMask = 0x700;
    static constexpr u32 kInstrLengthMask = 0xFF;

    // Recipient address byte.
    static constexpr u8 kAddrMain = 0x20;
    static constexpr u8 kAddrExpansionMask = 0x1F;

    static constexpr u32 kPorts = 4;
    static constexpr u32 kExpansionSlots = 5;
    static constexpr u32 kMaxDescriptors = 1024;
    static constexpr u32 kNoDevice = 0xFFFFFFFF;  // the answer of an empty address

    // The bus moves 2 Mbit/s out and the devices answer at 200 Mbit/s / (32 x 23,125) in.
    static constexpr u64 kCpuHz = 200'000'000;
    static constexpr u64 kSendBitsPerSecond = 2'000'000;
    static constexpr u64 kReplyDivisor1 = 32;
    static constexpr u64 kReplyDivisor2 = 23'125;

    // One reply frame as it is stored: the receive address and the words, already in the
    // guest's byte order.
    struct Pending {
        u32 address;
        std::vector<u32> words;
    };

    Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
    // Disarms "maple-dma", which the scheduler keeps after the bus is gone.
    ~Bus() override;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Puts `device` into port (port & 3)'s main slot, destroying the previous one; an empty
    // pointer detaches.
    void attach(unsigned port, std::unique_ptr<Device> device);
    // The same for an expansion slot 0-4; for a slot above 4 the bus stays as it is.
    void attach_expansion(unsigned port, unsigned slot, std::unique_ptr<Device> device);
    // The device a recipient byte addresses on a port: bit 5 the main device, else the lowest
    // of bits 0-4 its expansion slot; none when nothing is attached there.
    Device* device_for(unsigned port, unsigned char recipient) const;

    void reset();
    void vblank();
    void start_dma();
    void complete();

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    // SH-4 cycles from a transfer's start to its completion (at least 1).
    static u64 transfer_delay(u64 send_bits, u64 reply_bits);

    u32 mdstar = 0;
    u32 mdtsel = 0;
    u32 mden = 0;
    u32 mdst = 0;
    u32 msys = kMsysReset;
    u32 mdapro = kMdaproReset;
    u32 mmsel = 1;

    u64 transfers = 0;
    u64 frames = 0;
    u64 empty_port_frames = 0;
    std::array<u64, 256> frames_by_recipient{};
    std::array<u64, 256> frames_by_command{};

    sched::Scheduler& scheduler;
    holly::Intc& intc;
    mem::DcMemory& memory;

    std::array<std::unique_ptr<Device>, kPorts> devices;
    std::array<std::array<std::unique_ptr<Device>, kExpansionSlots>, kPorts> expansions;
    std::vector<Pending> pending;
    int event;
    bool trigger_latch = false;

  private:
    // Drops the transfer in flight: nothing of it is written and its completion never comes.
    void abandon();
    u32 guest_word(u32 addr, bool swap) const;
    void note_unknown(u32 addr);

    // Bumped by every start, abandonment and reset: a transfer that sees it change while it
    // runs guest accesses (which can reach this bus again) knows its state is gone.
    u64 generation_ = 0;
    bool warned_ = false;
};

}  // namespace vesta::maple
