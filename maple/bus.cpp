#include "maple/bus.h"

#include <cstdio>
#include <utility>

namespace vesta::maple {

namespace {

u32 bswap(u32 v) {
    return __builtin_bswap32(v);
}

// Lowest set bit of a recipient's expansion bits, or kExpansionSlots when none is set.
unsigned expansion_slot(unsigned char recipient) {
    const unsigned bits = recipient & Bus::kAddrExpansionMask;
    return bits == 0 ? Bus::kExpansionSlots : static_cast<unsigned>(__builtin_ctz(bits));
}

}  // namespace

Bus::Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory)
    : scheduler(scheduler), intc(intc), memory(memory) {
    event = scheduler.add("maple-dma", [this](u64, u64) { complete(); });
}

Bus::~Bus() {
    // The scheduler outlives the bus and keeps its event: it must never run on a dead bus.
    scheduler.request(event, sched::kNever);
    // Replies first, then the expansion devices, then the main devices.
    pending.clear();
    for (auto& port : expansions)
        for (auto& slot : port) slot.reset();
    for (auto& d : devices) d.reset();
}

void Bus::attach(unsigned port, std::unique_ptr<Device> device) {
    devices[port & 3] = std::move(device);
}

void Bus::attach_expansion(unsigned port, unsigned slot, std::unique_ptr<Device> device) {
    if (slot >= kExpansionSlots) return;
    expansions[port & 3][slot] = std::move(device);
}

Device* Bus::device_for(unsigned port, unsigned char recipient) const {
    port &= 3;
    if (recipient & kAddrMain) return devices[port].get();
    const unsigned slot = expansion_slot(recipient);
    return slot < kExpansionSlots ? expansions[port][slot].get() : nullptr;
}

void Bus::reset() {
    mdstar = mdtsel = mden = mdst = 0;
    msys = kMsysReset;
    mdapro = kMdaproReset;
    mmsel = 1;
    trigger_latch = false;
    abandon();
}

void Bus::abandon() {
    ++generation_;
    mdst = 0;
    pending.clear();
    scheduler.request(event, sched::kNever);
}

u64 Bus::transfer_delay(u64 send_bits, u64 reply_bits) {
    const u64 send = send_bits * kCpuHz / kSendBitsPerSecond;
    const u64 reply = reply_bits * kCpuHz / kReplyDivisor1 / kReplyDivisor2;
    const u64 delay = send + reply;
    return delay < 1 ? 1 : delay;
}

void Bus::vblank() {
    if (!(mden & 1)) return;
    if (mdtsel != 1) {
        trigger_latch = false;
        return;
    }
    if (trigger_latch) return;
    // A vertical blank restarts a transfer still in flight.
    mdst = 1;
    start_dma();
    if (msys & kMsysSingleTrigger) trigger_latch = true;
}

u32 Bus::guest_word(u32 addr, bool swap) const {
    const u32 v = memory.read32(addr & 0x1FFFFFFF);
    return swap ? bswap(v) : v;
}

void Bus::start_dma() {
    if (mdst == 0 || !(mden & 1)) return;
    ++transfers;
    const u64 generation = ++generation_;
    pending.clear();
    const bool swap = !(mmsel & 1);

    // The walk builds its replies apart from `pending`: its guest reads may reach device
    // windows, run due events and so start or drop a transfer of this bus.
    std::vector<Pending> replies;
    std::vector<u32> payload;
    u64 send_bits = 0, reply_bits = 0;
    u32 addr = mdstar & kAddrMask;
    for (u32 n = 0; n < kMaxDescriptors; ++n) {
        const u32 instr = guest_word(addr, false);
        const u32 receive = guest_word(addr + 4, false) & kAddrMask;
        if (instr & kInstrPatternMask) {
            send_bits += 8;
            addr += 4;
            if (instr & kInstrEnd) break;
            continue;
        }
        const u32 length = instr & kInstrLengthMask;
        const u32 header = guest_word(addr + 8, swap);
        payload.resize(length);
        for (u32 i = 0; i < length; ++i) payload[i] = guest_word(addr + 12 + 4 * i, swap);

        const u8 command = static_cast<u8>(header);
        const u8 recipient = static_cast<u8>(header >> 8);
        const u8 sender = static_cast<u8>(header >> 16);
        ++frames;
        ++frames_by_recipient[recipient];
        ++frames_by_command[command];

        const unsigned port = (instr >> kInstrPortShift) & 3;
        Pending reply{receive, {}};
        if (Device* device = device_for(port, recipient)) {
            Payload data;
            const u8 code = device->handle(command, payload.data(), length, data);
            // The frame's word count is one byte: a longer answer is cut to what it can say.
            u32 words = static_cast<u32>(data.bytes.size() / 4);
            if (words > 255) words = 255;
            u8 answering = recipient;
            if (recipient & kAddrMain) {
                for (u32 s = 0; s < kExpansionSlots; ++s)
                    if (expansions[port][s]) answering |= static_cast<u8>(1u << s);
            }
            reply.words.reserve(1 + words);
            reply.words.push_back(code | u32{sender} << 8 | u32{answering} << 16 | words << 24);
            for (u32 i = 0; i < words; ++i) {
                const std::uint8_t* b = data.bytes.data() + 4 * i;
                reply.words.push_back(b[0] | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24);
            }
            if (swap)
                for (u32& w : reply.words) w = bswap(w);
            reply_bits += 8 * (4 + 4 * u64{words}) + 24;
        } else {
            ++empty_port_frames;
            reply.words.push_back(kNoDevice);
        }
        replies.push_back(std::move(reply));

        send_bits += 32 * u64{length} + 56;
        addr += 12 + 4 * length;
        if (instr & kInstrEnd) break;
    }
    if (generation != generation_) return;  // superseded while it walked
    pending = std::move(replies);
    scheduler.request(event, transfer_delay(send_bits, reply_bits));
}

void Bus::complete() {
    // The replies go to guest-chosen addresses, this bus's own registers among them: a write
    // there can drop this transfer or start the next, which then owns `pending` and MDST.
    const u64 generation = generation_;
    const std::vector<Pending> replies = std::move(pending);
    pending.clear();
    if (mden & 1) {
        for (const Pending& r : replies) {
            if (r.address == 0) continue;
            for (std::size_t i = 0; i < r.words.size(); ++i) {
                memory.write32((r.address + 4 * static_cast<u32>(i)) & 0x1FFFFFFF, r.words[i]);
                if (generation != generation_) return;
            }
        }
        intc.raise(holly::Irq::MapleDmaEnd);
    }
    mdst = 0;
}

void Bus::note_unknown(u32 addr) {
    if (warned_) return;
    warned_ = true;
    std::fprintf(stderr,
                 "maple: register 0x%08x is not modelled here: it reads 0 and ignores writes "
                 "(reported once)\n",
                 addr);
}

u32 Bus::read(u32 addr, u32) {
    switch (addr) {
        case kMdstar:
            return mdstar;
        case kMdtsel:
            return mdtsel;
        case kMden:
            return mden;
        case kMdst:
            return mdst;
        case kMsys:
            return msys;
        case kMshtcl:
            return 0;
        case kMdapro:
            return mdapro;
        case kMmsel:
            return mmsel;
        default:
            note_unknown(addr);
            return 0;
    }
}

void Bus::write(u32 addr, u32 value, u32) {
    switch (addr) {
        case kMdstar:
            mdstar = value & kAddrMask;
            break;
        case kMdtsel:
            mdtsel = value & 1;
            break;
        case kMden:
            mden = value & 1;
            // Clearing it abandons the transfer in flight for good, even if the guest sets it
            // again before the completion was due.
            if (mden == 0) abandon();
            break;
        case kMdst:
            if ((value & 1) && (mden & 1) && mdst == 0) {
                mdst = 1;
                start_dma();
            }
            break;
        case kMsys:
            msys = value;
            break;
        case kMshtcl:
            if (value & 1) trigger_latch = false;
            break;
        case kMdapro:
            if ((value >> 16) == kMdaproKey) mdapro = value & kMdaproMask;
            break;
        case kMmsel:
            mmsel = value & 1;
            break;
        default:
            note_unknown(addr);
            break;
    }
}

}  // namespace vesta::maple
