#pragma once
// Holly's interrupt controller: three status registers (normal, external, error) and a mask
// register per status register for each of the levels 6, 4 and 2. Every change recomputes the
// three level lines into the SH-4 controller's sources HollyLevel6/4/2.
#include "mem/mmio_handler.h"
#include "sh4/intc.h"
#include "sh4/types.h"

namespace vesta::holly {

// An interrupt number: 0-31 are ISTNRM bit n, 32-63 ISTEXT bit n - 32, 64-95 ISTERR bit n - 64.
enum class Irq : u32 {
    EndOfRenderVideo = 0,
    EndOfRenderIsp = 1,
    EndOfRenderTsp = 2,
    VblankIn = 3,
    VblankOut = 4,
    Hblank = 5,
    YuvDone = 6,
    ListEndOpaque = 7,
    ListEndOpaqueMod = 8,
    ListEndTranslucent = 9,
    ListEndTranslucentMod = 10,
    PvrDmaEnd = 11,
    MapleDmaEnd = 12,
    GdromDmaEnd = 14,
    G2DmaEnd0 = 15,
    G2DmaEnd1 = 16,
    G2DmaEnd2 = 17,
    G2DmaEnd3 = 18,
    Ch2DmaEnd = 19,
    ListEndPunchThrough = 21,
    Aica = 33,
    G2DmaError = 79,
};

class Intc : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x005F6900;
    static constexpr u32 kIstnrm = 0x00;
    static constexpr u32 kIstext = 0x04;
    static constexpr u32 kIsterr = 0x08;
    static constexpr u32 kIml2nrm = 0x10;
    static constexpr u32 kIml2ext = 0x14;
    static constexpr u32 kIml2err = 0x18;
    static constexpr u32 kIml4nrm = 0x20;
    static constexpr u32 kIml4ext = 0x24;
    static constexpr u32 kIml4err = 0x28;
    static constexpr u32 kIml6nrm = 0x30;
    static constexpr u32 kIml6ext = 0x34;
    static constexpr u32 kIml6err = 0x38;
    // ISTNRM as read summarises the other two status registers in its top bits.
    static constexpr u32 kIstnrmStored = 0x3FFFFFFF;
    static constexpr u32 kIstnrmExtPending = 1u << 30;
    static constexpr u32 kIstnrmErrPending = 1u << 31;

    explicit Intc(sh4::Intc& cpu_intc) : sh4_intc(cpu_intc) {}

    u32 istnrm = 0, istext = 0, isterr = 0;
    u32 iml2nrm = 0, iml2ext = 0, iml2err = 0;
    u32 iml4nrm = 0, iml4ext = 0, iml4err = 0;
    u32 iml6nrm = 0, iml6ext = 0, iml6err = 0;
    sh4::Intc& sh4_intc;

    // Numbers outside 0-95 name no status bit and are ignored.
    void raise(Irq n);
    void clear(Irq n);
    bool raised(Irq n) const;
    void recompute();
    void reset();

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

  private:
    // The status register that holds number n, or null outside 0-95.
    static u32 Intc::*status(Irq n);
};

}  // namespace vesta::holly
