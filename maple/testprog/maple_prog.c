/* The Maple test program: the bus seen from the guest. Every transfer is one descriptor list,
 * started by MDST and waited for by its end interrupt. */
#include "maple_prog.h"

#include "machine_guest.h"

#define MDSTAR 0xA05F6C04u
#define MDEN 0xA05F6C14u
#define MDST 0xA05F6C18u
#define IST_MAPLE_END (1u << 12)

#define CMD_DEVICE_INFO 1u
#define CMD_GET_CONDITION 9u
#define CMD_GET_MEDIA_INFO 10u
#define CMD_BLOCK_READ 11u
#define CMD_BLOCK_WRITE 12u
#define CMD_SET_CONDITION 14u
#define FN_CONTROLLER 0x01000000u
#define FN_STORAGE 0x02000000u
#define FN_VIBRATION 0x00010000u

#define R ((volatile struct mx_results*)MX_RESULTS)

static uint32_t list[64] __attribute__((aligned(32)));
/* The bus writes this buffer and mx_irq the two variables below, so all three are volatile. The
   32-byte alignment matters because send masks off the low five address bits. */
static volatile uint32_t reply[160] __attribute__((aligned(32)));
static volatile uint32_t ends;
static volatile uint32_t end_tick;

/* end_tick is stored before ends changes, because send leaves its wait as soon as ends differs and
   then uses end_tick. Writing the status bit back clears it; left set, it would raise the
   interrupt again. */
void mx_irq(void) {
    if (REG32(INTEVT) == 0x320 && (REG32(ISTNRM) & IST_MAPLE_END)) {
        end_tick = REG32(TCNT0);
        REG32(ISTNRM) = IST_MAPLE_END;
        ends++;
        R->transfers++;
        return;
    }
    R->irq_unknown++;
}

/* One frame to (port, recipient): the list holds a single descriptor with the end flag. */
static void send(uint32_t port, uint32_t recipient, uint32_t command, const uint32_t* payload,
                 uint32_t words) {
    /* Zeroing keeps words of an earlier, longer reply from being taken for part of this one. */
    for (uint32_t i = 0; i < 160; ++i) reply[i] = 0;
    list[0] = 0x80000000u | port << 16 | words;
    list[1] = (uint32_t)reply & 0x1FFFFFE0u;
    /* A get-condition with one payload word to port 0's main device gives 0x01002009: length,
       sender, recipient 0x20 and command, from the top byte down. */
    list[2] = command | recipient << 8 | (port << 6) << 16 | words << 24;
    for (uint32_t i = 0; i < words; ++i) list[3 + i] = payload[i];
    /* Taken before the start, so an end interrupt that arrives at once still ends the wait. */
    const uint32_t before = ends;
    REG32(MDSTAR) = (uint32_t)list;
    const uint32_t start_tick = REG32(TCNT0);
    REG32(MDST) = 1;
    while (ends == before) {
    }
    /* The timer counts down, so the start value comes first; unsigned subtraction stays right
       across a wrap. */
    R->ticks = start_tick - end_tick;
    while (REG32(MDST) != 0) {
    }
}

static void find_devices(void) {
    for (uint32_t port = 0; port < 4; ++port) {
        for (uint32_t slot = 0; slot < 6; ++slot) {
            R->header[port][slot] = MX_NO_REPLY;
            R->functions[port][slot] = MX_NO_REPLY;
        }
        send(port, port << 6 | 0x20, CMD_DEVICE_INFO, 0, 0);
        R->header[port][0] = reply[0];
        if (reply[0] == MX_NO_REPLY) continue;
        R->functions[port][0] = reply[1];
        /* The answering address names the occupied expansion slots. */
        const uint32_t present = (reply[0] >> 16) & 0x1F;
        /* The product name starts at byte 22: the header and four words take 20 bytes, and two
           single bytes follow. */
        if (port == 0)
            for (uint32_t i = 0; i < 30; ++i) R->product[0][i] = ((volatile char*)reply)[22 + i];
        for (uint32_t slot = 0; slot < 5; ++slot) {
            if (!(present & (1u << slot))) continue;
            send(port, port << 6 | 1u << slot, CMD_DEVICE_INFO, 0, 0);
            R->header[port][1 + slot] = reply[0];
            R->functions[port][1 + slot] = reply[1];
            /* product has three rows, so only slots 0 and 1 find room beside the main device. */
            if (port == 0 && slot < 2)
                for (uint32_t i = 0; i < 30; ++i)
                    R->product[1 + slot][i] = ((volatile char*)reply)[22 + i];
        }
    }
}

static void read_pad(void) {
    const uint32_t fn = FN_CONTROLLER;
    send(0, 0x20, CMD_GET_CONDITION, &fn, 1);
    R->pad_header = reply[0];
    for (uint32_t i = 0; i < 3; ++i) R->pad[i] = reply[1 + i];
}

static void vibrate(void) {
    const uint32_t set[2] = {FN_VIBRATION, MX_VIBRATION};
    send(0, 0x02, CMD_SET_CONDITION, set, 2);
    R->vib_ack = reply[0];
    /* The length of 1 sends only the function word of set. */
    send(0, 0x02, CMD_GET_CONDITION, set, 1);
    for (uint32_t i = 0; i < 3; ++i) R->vib_condition[i] = reply[i];
}

/* The location word in memory order: partition 0, phase, block number high byte, low byte. */
static uint32_t location(uint32_t block, uint32_t phase) {
    /* Block 200 in phase 2 gives 0xC8000200. */
    return phase << 8 | (block >> 8) << 16 | (block & 0xFF) << 24;
}

static void use_card(uint32_t seed) {
    const uint32_t fn = FN_STORAGE;
    send(0, 0x01, CMD_GET_MEDIA_INFO, &fn, 1);
    for (uint32_t i = 0; i < 8; ++i) R->media[i] = reply[i];

    uint32_t read[2] = {FN_STORAGE, location(MX_CARD_BLOCK, 0)};
    send(0, 0x01, CMD_BLOCK_READ, read, 2);
    R->read_header = reply[0];
    /* The data follows the header, the function and the location word. */
    for (uint32_t i = 0; i < 4; ++i) R->before[i] = reply[3 + i];

    /* A write carries a quarter of the block, 32 words, so four phases cover the 128 words that
       one read returns. */
    for (uint32_t phase = 0; phase < 4; ++phase) {
        uint32_t w[34];
        w[0] = FN_STORAGE;
        w[1] = location(MX_CARD_BLOCK, phase);
        for (uint32_t i = 0; i < 32; ++i) w[2 + i] = MX_BLOCK_WORD(seed, 32 * phase + i);
        send(0, 0x01, CMD_BLOCK_WRITE, w, 34);
        R->write_ack[phase] = reply[0];
    }

    send(0, 0x01, CMD_BLOCK_READ, read, 2);
    R->after_header = reply[0];
    uint32_t bad = 0;
    for (uint32_t i = 0; i < 128; ++i) bad += reply[3 + i] != MX_BLOCK_WORD(seed, i);
    R->mismatches = bad;
}

void mx_main(uint32_t seed) {
    set_vbr(MX_VBR);
    REG32(IML6NRM) = IST_MAPLE_END;
    REG32(TCOR0) = 0xFFFFFFFFu;
    REG32(TCNT0) = 0xFFFFFFFFu;
    REG16(TCR0) = 0; /* Pphi/4: one count every 16 CPU cycles */
    REG8(TSTR) = 1;
    REG32(MDEN) = 1;
    /* Interrupts open only after VBR, the mask and the timer are set. send would wait for ever if
       the handler could not run. */
    set_sr(get_sr() & ~0x100000F0u); /* BL clear, IMASK 0 */
    find_devices();
    use_card(seed);
    vibrate();
    read_pad(); /* last, so that `ticks` is the get-condition transfer's */
    set_sr(get_sr() | 0xF0u);
    R->done = 1;
}
