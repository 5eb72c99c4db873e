#pragma once
// The SH-4's on-chip interrupt controller: one pending bit per source, the priority registers,
// and the choice of which pending source the CPU accepts under its status register.
#include <optional>

#include "mem/mmio_handler.h"
#include "sh4/types.h"

namespace vesta::sh4 {

// Interrupt sources in INTEVT order; the number is the source's bit in `Intc::pending`.
enum class Irq : u8 {
    HollyLevel6 = 0,
    HollyLevel4 = 1,
    HollyLevel2 = 2,
    Tuni0 = 3,
    Tuni1 = 4,
    Tuni2 = 5,
    Dmte0 = 6,
    Dmte1 = 7,
    Dmte2 = 8,
    Dmte3 = 9,
    Dmae = 10,
    ScifEri = 11,
    ScifRxi = 12,
    ScifBri = 13,
    ScifTxi = 14,
};
inline constexpr u32 kIrqCount = 15;

class Intc : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0xFFD00000;
    static constexpr u32 kIcr = 0x00;
    static constexpr u32 kIpra = 0x04;
    static constexpr u32 kIprb = 0x08;
    static constexpr u32 kIprc = 0x0C;
    static constexpr u16 kIcrWriteMask = 0xC380;
    static constexpr u16 kIprbWriteMask = 0xFFF0;

    struct Selection {
        Irq irq;
        u32 intevt;
        u32 priority;  // 1-15
    };

    u16 ipra = 0;
    u16 iprb = 0;  // stored only
    u16 iprc = 0;
    u16 icr = 0;  // stored only
    u32 pending = 0;

    // Numbers above 14 name no source and are ignored.
    void set_pending(Irq irq, bool on) {
        u32 n = static_cast<u32>(irq);
        if (n >= kIrqCount) return;
        if (on) {
            pending |= 1u << n;
        } else {
            pending &= ~(1u << n);
        }
    }
    u32 intevt(Irq irq) const;
    u32 priority(Irq irq) const;
    // The source the CPU accepts under `sr` (only BL and IMASK are consulted).
    std::optional<Selection> select(u32 sr) const;

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
};

}  // namespace vesta::sh4
