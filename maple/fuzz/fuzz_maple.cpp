// libFuzzer entry: any bytes as a guest's descriptor list (the first byte chooses MMSEL and
// whether a vertical blank restarts the transfer) must be walked, answered and completed by
// the bus and its devices without a fault, whatever lengths, ports, addresses and commands the
// list holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "maple/vibration_pack.h"

namespace {

using namespace vesta;

constexpr u32 kList = 0x0C010000;
constexpr std::size_t kMaxList = 0x10000;

struct Machine {
    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    maple::Bus bus{scheduler, intc, memory};
    maple::MemoryCard* card;

    Machine() {
        memory.map_mmio(maple::Bus::kBase, maple::Bus::kEnd, &bus);
        bus.attach(0, std::make_unique<maple::Controller>());
        auto c = std::make_unique<maple::MemoryCard>();
        c->format();
        card = c.get();
        bus.attach_expansion(0, 0, std::move(c));
        bus.attach_expansion(0, 1, std::make_unique<maple::VibrationPack>());
        bus.attach(1, std::make_unique<maple::Controller>());
        bus.attach_expansion(1, 4, std::make_unique<maple::VibrationPack>());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine m;  // the card has no file: its saves fail (and say so once)
    if (size == 0) return 0;
    const u8 flags = data[0];
    const std::size_t n = size - 1 < kMaxList ? size - 1 : kMaxList;
    u8* list = m.memory.main_ram + (kList & 0xFFFFFF);
    std::memset(list, 0, kMaxList);
    std::memcpy(list, data + 1, n);

    maple::Bus& bus = m.bus;
    bus.reset();
    bus.write(maple::Bus::kMmsel, flags & 1, 4);
    bus.write(maple::Bus::kMdtsel, (flags >> 1) & 1, 4);
    bus.write(maple::Bus::kMdstar, kList, 4);
    bus.write(maple::Bus::kMden, 1, 4);
    bus.write(maple::Bus::kMdst, 1, 4);
    if (flags & 4) bus.vblank();
    const u64 due = m.scheduler.deadlines[static_cast<std::size_t>(bus.event)];
    if (bus.mdst != 1 || due == sched::kNever || due <= m.scheduler.now) __builtin_trap();
    m.scheduler.advance_to(due);
    if (bus.mdst != 0 || !bus.pending.empty()) __builtin_trap();
    if (m.card->image.size() != maple::MemoryCard::kImageSize) __builtin_trap();
    return 0;
}
