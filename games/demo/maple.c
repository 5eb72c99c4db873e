/* The demo title's Maple section: the devices found on every port and slot by one list of
 * device-information frames, one get-condition transfer timed with the timer unit against the
 * time the frames take on the wire, the controller read at every vertical blank for a number
 * of frames (its button word printed whenever it changes), the vibration pack started and
 * stopped around that, and a save on the memory card: the block an earlier run wrote is read
 * and checked, then a new one with the next run number is written and read back.
 *
 * The replies are read through the uncached view of RAM, and the lists written through it, as
 * the DMA sees memory. The bus is looked for only on a console, which the BIOS's vectors show:
 * the bare runtime and a machine without a BIOS have no devices either, and a look at a window
 * that nothing serves would be logged as a fault.
 *
 * What this section leaves must not depend on the cycle at which a register access reaches its
 * device, which the translated code and the interpreter place differently inside a block of
 * instructions. So the accesses that start a transfer and the looks that wait for its end are
 * each the first instruction of a function of their own (io_read32, io_write32): the two
 * modes then see every one of them shifted alike, and a wait ends at the same look in both.
 * The timer's count is an exception that no such care removes (its steps of 16 cycles are
 * aligned to the clock, not to the start), so the timed transfer reports whether it took the
 * modelled time, not the count itself. */
#include <stddef.h>
#include <stdint.h>

#include "demo.h"
#include "title.h"

void spin(uint32_t turns);
uint32_t io_read32(uint32_t addr);
void io_write32(uint32_t addr, uint32_t value);

__asm__(
    "    .section .text.io32, \"ax\"\n"
    "    .align 2\n"
    "    .global io_read32, io_write32\n"
    "io_read32:\n"
    "    mov.l   @r4, r0\n"
    "    rts\n"
    "    nop\n"
    "io_write32:\n"
    "    mov.l   r5, @r4\n"
    "    rts\n"
    "    nop\n"
    "    .text\n");

#define MDSTAR 0xA05F6C04u
#define MDTSEL 0xA05F6C10u
#define MDEN 0xA05F6C14u
#define MDST 0xA05F6C18u
#define MMSEL 0xA05F6CE8u
#define ISTNRM 0xA05F6900u
#define IST_MAPLE_END (1u << 12)

/* Timer channel 2 counts down every 16 cycles with TCR2 = 0. */
#define TSTR 0xFFD80004u
#define TCOR2 0xFFD80020u
#define TCNT2 0xFFD80024u
#define TCR2 0xFFD80028u
#define TSTR_CH2 4u
#define TIMER_CYCLES 16u

#define CMD_DEVICE_INFO 1u
#define CMD_GET_CONDITION 9u
#define CMD_GET_MEDIA_INFO 10u
#define CMD_BLOCK_READ 11u
#define CMD_BLOCK_WRITE 12u
#define CMD_BLOCK_DONE 13u
#define CMD_SET_CONDITION 14u
#define REPLY_DEVICE_INFO 5u
#define REPLY_ACK 7u
#define REPLY_DATA 8u
#define NO_DEVICE 0xFFFFFFFFu

#define FN_CONTROLLER 0x01000000u
#define FN_STORAGE 0x02000000u
#define FN_VIBRATION 0x00010000u

#define PORTS 4u
#define SLOTS 6u       /* the main device, then expansion slots 0-4 */
#define INFO_WORDS 32u /* a device-information reply (29 words) in its own 128 bytes */
#define ADDR_MAIN 0x20u

/* The wire: 2 Mbit/s out; the answers at 200 Mbit/s / (32 x 23,125) in. */
#define CPU_HZ 200000000u
#define SEND_BITS_PER_S 2000000u

#define PAD_FRAMES 12u     /* vertical blanks the controller is read at */
#define RUMBLE 0x00000710u /* full strength until the pack's automatic stop, 5 s */
#define CARD_BLOCK 199u    /* where a save file starts on a formatted card */
#define CARD_WORDS 128u    /* one block */
#define PHASE_WORDS 32u    /* written a quarter at a time */
#define SAVE_WORDS 6u      /* the save's header: its mark (4 words), run number, check */

#define WAIT_TURNS 256u   /* between two looks at the bus: 768 cycles */
#define WAIT_LOOKS 20000u /* some 15,000,000 cycles: four and a half frames */
/* Between two looks for a frame's transfer some 30,000 cycles: so few looks that one landing
 * on the very cycle the transfer ends, where the two modes could part, is a chance of one in
 * 30,000 a frame. */
#define FRAME_TURNS 10000u
#define FRAME_LOOKS 500u
#define TIMED_LOOKS 100000u
#define TIMED_SLACK 2048u /* the looks' time on top of the wire's */

/* The longest list is the devices' one: a frame of 3 words for every address. */
static uint32_t g_list[3 * PORTS * SLOTS] __attribute__((aligned(32)));
static uint32_t g_info[PORTS * SLOTS][INFO_WORDS] __attribute__((aligned(32)));
static uint32_t g_reply[2][160] __attribute__((aligned(32)));

/* A buffer's words as the DMA sees them. */
static volatile uint32_t* uncached(const void* p) {
    return (volatile uint32_t*)(((uint32_t)p & 0x1FFFFFFFu) | 0xA0000000u);
}

static uint32_t phys(const void* p) {
    return (uint32_t)p & 0x1FFFFFE0u;
}

static void put_dec(uint32_t v) {
    char text[12];
    uint32_t n = 0;
    do {
        text[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    while (n > 0) put_char(text[--n]);
}

static void put_label(const char* label) {
    uint32_t n = 0;
    for (; label[n]; ++n) put_char(label[n]);
    for (; n < 16; ++n) put_char(' ');
}

static void skip_all(const char* const* names, uint32_t n, const char* why) {
    for (uint32_t i = 0; i < n; ++i) report_skipped(names[i], why);
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* ---- transfers ------------------------------------------------------------------------ */

/* Appends one frame to a descriptor list: the instruction, the receive address, the frame
 * header and the payload. The console's own address on a port is the port in bits 7-6. */
static volatile uint32_t* add_frame(volatile uint32_t* d, uint32_t port, uint32_t recipient,
                                    uint32_t command, const uint32_t* payload, uint32_t words,
                                    const void* reply, int last) {
    d[0] = (last ? 0x80000000u : 0u) | port << 16 | words;
    d[1] = phys(reply);
    d[2] = command | (port << 6 | recipient) << 8 | (port << 6) << 16 | words << 24;
    for (uint32_t i = 0; i < words; ++i) d[3 + i] = payload[i];
    return d + 3 + words;
}

static uint32_t recipient_of(uint32_t slot) {
    return slot == 0 ? ADDR_MAIN : 1u << (slot - 1);
}

/* Runs the list at g_list and waits for its end: MDST back at 0 and the end interrupt's status
 * bit, which is cleared. Whether both came. */
static int transfer(void) {
    REG32(ISTNRM) = IST_MAPLE_END;
    REG32(MDSTAR) = phys(g_list);
    io_write32(MDST, 1);
    uint32_t looks = 0, busy;
    while ((busy = io_read32(MDST)) != 0 && looks++ < WAIT_LOOKS) spin(WAIT_TURNS);
    const int ended = (REG32(ISTNRM) & IST_MAPLE_END) != 0;
    REG32(ISTNRM) = IST_MAPLE_END;
    return ended && !busy;
}

/* One frame in a list of its own; the reply's header, or 0 when the transfer never ended. */
static uint32_t send(uint32_t port, uint32_t recipient, uint32_t command, const uint32_t* payload,
                     uint32_t words, uint32_t* reply) {
    uncached(reply)[0] = 0;
    add_frame(uncached(g_list), port, recipient, command, payload, words, reply, 1);
    return transfer() ? uncached(reply)[0] : 0;
}

/* ---- the devices ---------------------------------------------------------------------- */

struct device {
    uint32_t port, recipient;
};

static struct device g_pad, g_pack, g_card;
static int g_have_pad, g_have_pack, g_have_card;

static void print_device(uint32_t port, uint32_t slot, const volatile uint32_t* reply) {
    put_str("port ");
    put_char((char)('A' + port));
    if (slot == 0) {
        put_str("          ");
    } else {
        put_str(" slot ");
        put_char((char)('0' + slot - 1));
        put_str("   ");
    }
    put_hex(reply[1]);
    put_char(' ');
    /* The product name: 30 bytes at data offset 18, padded with spaces. */
    char name[31];
    const volatile uint8_t* bytes = (const volatile uint8_t*)(reply + 1);
    uint32_t n = 0;
    for (uint32_t i = 0; i < 30; ++i) {
        name[i] = (char)bytes[18 + i];
        if (name[i] != ' ') n = i + 1;
    }
    name[n] = 0;
    put_str(name);
    put_char('\n');
}

static void take(struct device* d, int* have, uint32_t port, uint32_t slot) {
    if (*have) return;
    d->port = port;
    d->recipient = recipient_of(slot);
    *have = 1;
}

/* Device information from every address of every port, in one list. The result words: byte p
 * holds the addresses on port p that answered (bit 5 the main device, bit n expansion slot n),
 * and what port p's main device gave as its answering address (which names the occupied
 * slots). */
static void find_devices(uint32_t* answered, uint32_t* answers) {
    volatile uint32_t* d = uncached(g_list);
    for (uint32_t port = 0; port < PORTS; ++port)
        for (uint32_t slot = 0; slot < SLOTS; ++slot) {
            const uint32_t i = port * SLOTS + slot;
            uncached(g_info[i])[0] = 0;
            d = add_frame(d, port, recipient_of(slot), CMD_DEVICE_INFO, 0, 0, g_info[i],
                          i == PORTS * SLOTS - 1);
        }
    *answered = 0;
    *answers = 0;
    g_have_pad = g_have_pack = g_have_card = 0;
    const int ended = transfer();
    for (uint32_t port = 0; port < PORTS; ++port)
        for (uint32_t slot = 0; slot < SLOTS; ++slot) {
            const volatile uint32_t* reply = uncached(g_info[port * SLOTS + slot]);
            if (!ended || reply[0] == NO_DEVICE || (reply[0] & 0xFF) != REPLY_DEVICE_INFO) continue;
            const uint32_t fn = reply[1];
            *answered |= recipient_of(slot) << (8 * port);
            if (slot == 0) *answers |= ((reply[0] >> 16) & 0x3Fu) << (8 * port);
            print_device(port, slot, reply);
            if (fn & FN_CONTROLLER) take(&g_pad, &g_have_pad, port, slot);
            if (fn & FN_VIBRATION) take(&g_pack, &g_have_pack, port, slot);
            if (fn & FN_STORAGE) take(&g_card, &g_have_card, port, slot);
        }
}

/* ---- the controller ------------------------------------------------------------------- */

static void clock_start(void) {
    REG8(TSTR) = REG8(TSTR) & ~TSTR_CH2;
    REG16(TCR2) = 0;
    REG32(TCOR2) = 0xFFFFFFFFu;
    REG32(TCNT2) = 0xFFFFFFFFu;
    REG8(TSTR) = REG8(TSTR) | TSTR_CH2;
}

static uint32_t clock_cycles(void) {
    const uint32_t counts = 0xFFFFFFFFu - io_read32(TCNT2);
    REG8(TSTR) = REG8(TSTR) & ~TSTR_CH2;
    return counts * TIMER_CYCLES;
}

/* The cycles a transfer of one frame takes on the wire: the frame out (its header, receive
 * address and instruction, 56 bits, and its payload), the reply back (header and data words,
 * 8 bits a byte, and 24 bits of framing). */
static uint32_t wire_cycles(uint32_t payload_words, uint32_t reply_words) {
    const uint64_t send_bits = 32u * payload_words + 56u;
    const uint64_t reply_bits = 8u * (4u + 4u * reply_words) + 24u;
    const uint64_t cycles =
        send_bits * CPU_HZ / SEND_BITS_PER_S + reply_bits * CPU_HZ / 32u / 23125u;
    return cycles ? (uint32_t)cycles : 1u;
}

/* One get condition to the controller, timed from the MDST write to the look that finds MDST
 * back at 0: whether that took what the frame and its reply cost on the wire (at least that,
 * less the timer's step, and not much more: the looks' own time), and that cost. */
static void time_get_condition(uint32_t* timed, uint32_t* model) {
    const uint32_t fn = FN_CONTROLLER;
    uint32_t* reply = g_reply[0];
    uncached(reply)[0] = 0;
    add_frame(uncached(g_list), g_pad.port, g_pad.recipient, CMD_GET_CONDITION, &fn, 1, reply, 1);
    REG32(ISTNRM) = IST_MAPLE_END;
    REG32(MDSTAR) = phys(g_list);
    clock_start();
    io_write32(MDST, 1);
    uint32_t looks = 0;
    while (io_read32(MDST) != 0 && looks < TIMED_LOOKS) ++looks;
    const uint32_t measured = clock_cycles();
    REG32(ISTNRM) = IST_MAPLE_END;
    const uint32_t header = uncached(reply)[0];
    *model = (header & 0xFF) == REPLY_DATA ? wire_cycles(1, header >> 24) : 0;
    const int within =
        *model != 0 && measured + TIMER_CYCLES >= *model && measured < *model + TIMED_SLACK;
    /* A measurement outside the window is the word itself, so that the line says what it was. */
    *timed = within ? 1u : measured;
}

/* The --press names of the controller's buttons, by bit. */
static const char* const kButtons[16] = {"c", "b", "a", "start", "up", "down", "left", "right",
                                         "z", "y", "x", 0,       0,    0,      0,      0};

static void print_pad(uint32_t frame, uint32_t buttons) {
    put_label("pad");
    put_str("frame ");
    put_dec(frame);
    put_str(" buttons 0x");
    for (int i = 12; i >= 0; i -= 4) put_char("0123456789abcdef"[(buttons >> i) & 15]);
    for (uint32_t bit = 0; bit < 16; ++bit)
        if (!(buttons & 1u << bit) && kButtons[bit]) {
            put_char(' ');
            put_str(kButtons[bit]);
        }
    put_char('\n');
}

/* The controller read by the transfer the bus starts at every vertical blank, PAD_FRAMES
 * times; a frame whose transfer does not come in time ends the reading. */
static void read_pad(uint32_t* frames, uint32_t* changes, uint32_t* pressed) {
    const uint32_t fn = FN_CONTROLLER;
    uint32_t* reply = g_reply[0];
    add_frame(uncached(g_list), g_pad.port, g_pad.recipient, CMD_GET_CONDITION, &fn, 1, reply, 1);
    REG32(MDSTAR) = phys(g_list);
    REG32(ISTNRM) = IST_MAPLE_END;
    REG32(MDTSEL) = 1;
    *frames = *changes = *pressed = 0;
    uint32_t last = 0;
    for (uint32_t frame = 0; frame < PAD_FRAMES; ++frame) {
        uint32_t looks = 0;
        uint32_t ended;
        while (!(ended = io_read32(ISTNRM) & IST_MAPLE_END) && looks++ < FRAME_LOOKS)
            spin(FRAME_TURNS);
        if (!ended) break;
        REG32(ISTNRM) = IST_MAPLE_END;
        const volatile uint32_t* r = uncached(reply);
        if ((r[0] & 0xFF) != REPLY_DATA || r[1] != FN_CONTROLLER) continue;
        const uint32_t buttons = r[2] & 0xFFFF;
        if (*frames == 0 || buttons != last) {
            if (*frames != 0) ++*changes;
            print_pad(frame, buttons);
        }
        last = buttons;
        *pressed |= ~buttons & 0xFFFF;
        ++*frames;
    }
    REG32(MDTSEL) = 0;
    uint32_t looks = 0;
    while (io_read32(MDST) != 0 && looks++ < WAIT_LOOKS) spin(WAIT_TURNS);
    REG32(ISTNRM) = IST_MAPLE_END;
}

/* ---- the vibration pack ---------------------------------------------------------------- */

/* Sets a condition and reads it back in one list; the set's reply code, and the condition. */
static uint32_t vibrate(uint32_t condition, uint32_t* ack) {
    const uint32_t set[2] = {FN_VIBRATION, condition};
    uint32_t* set_reply = g_reply[0];
    uint32_t* get_reply = g_reply[1];
    uncached(set_reply)[0] = 0;
    uncached(get_reply)[0] = 0;
    volatile uint32_t* d = uncached(g_list);
    d = add_frame(d, g_pack.port, g_pack.recipient, CMD_SET_CONDITION, set, 2, set_reply, 0);
    add_frame(d, g_pack.port, g_pack.recipient, CMD_GET_CONDITION, set, 1, get_reply, 1);
    if (!transfer()) {
        *ack = 0;
        return 0;
    }
    *ack = uncached(set_reply)[0] & 0xFF;
    const volatile uint32_t* r = uncached(get_reply);
    return (r[0] & 0xFF) == REPLY_DATA ? r[2] : 0;
}

/* ---- the memory card ------------------------------------------------------------------- */

/* The save's mark, "vesta demo save\0". */
static const uint32_t kSaveMark[4] = {0x74736576u, 0x65642061u, 0x73206F6Du, 0x00657661u};

/* The location word in memory order: partition 0, the phase, the block number (high byte
 * first). */
static uint32_t location(uint32_t block, uint32_t phase) {
    return phase << 8 | (block >> 8 & 0xFF) << 16 | (block & 0xFF) << 24;
}

static uint32_t save_check(const uint32_t* words) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < CARD_WORDS; ++i)
        if (i != SAVE_WORDS - 1) h = (h ^ words[i]) * 0x01000193u;
    return h;
}

static void make_save(uint32_t* words, uint32_t run) {
    for (uint32_t i = 0; i < 4; ++i) words[i] = kSaveMark[i];
    words[4] = run;
    for (uint32_t i = SAVE_WORDS; i < CARD_WORDS; ++i) words[i] = run * 0x9E3779B1u ^ i;
    words[SAVE_WORDS - 1] = save_check(words);
}

/* The block as the card holds it, or 0 when it could not be read. */
static int read_block(uint32_t* words) {
    const uint32_t read[2] = {FN_STORAGE, location(CARD_BLOCK, 0)};
    uint32_t* reply = g_reply[1];
    const uint32_t header = send(g_card.port, g_card.recipient, CMD_BLOCK_READ, read, 2, reply);
    if ((header & 0xFF) != REPLY_DATA || header >> 24 != 2 + CARD_WORDS) return 0;
    const volatile uint32_t* r = uncached(reply);
    for (uint32_t i = 0; i < CARD_WORDS; ++i) words[i] = r[3 + i];
    return 1;
}

/* The run number of the save in a block: 0 when there is none, ~0 when it is damaged. */
static uint32_t found_save(const uint32_t* words) {
    for (uint32_t i = 0; i < 4; ++i)
        if (words[i] != kSaveMark[i]) return 0;
    return save_check(words) == words[SAVE_WORDS - 1] && words[4] != 0 ? words[4] : 0xFFFFFFFFu;
}

/* Writes the block a quarter at a time and ends the write; the first reply code that is not an
 * acknowledgement, else the acknowledgement. */
static uint32_t write_block(const uint32_t* words) {
    uint32_t payload[2 + PHASE_WORDS];
    payload[0] = FN_STORAGE;
    for (uint32_t phase = 0; phase < CARD_WORDS / PHASE_WORDS; ++phase) {
        payload[1] = location(CARD_BLOCK, phase);
        for (uint32_t i = 0; i < PHASE_WORDS; ++i) payload[2 + i] = words[phase * PHASE_WORDS + i];
        const uint32_t code = send(g_card.port, g_card.recipient, CMD_BLOCK_WRITE, payload,
                                   2 + PHASE_WORDS, g_reply[0]) &
                              0xFF;
        if (code != REPLY_ACK) return code;
    }
    payload[1] = location(CARD_BLOCK, CARD_WORDS / PHASE_WORDS);
    return send(g_card.port, g_card.recipient, CMD_BLOCK_DONE, payload, 2, g_reply[0]) & 0xFF;
}

static void use_card(void) {
    const uint32_t fn = FN_STORAGE;
    const uint32_t media =
        send(g_card.port, g_card.recipient, CMD_GET_MEDIA_INFO, &fn, 1, g_reply[0]);
    /* The user blocks: the u16 at offset 16 of the media information. */
    report("card blocks", (media & 0xFF) == REPLY_DATA ? uncached(g_reply[0])[2 + 4] & 0xFFFF : 0);

    uint32_t block[CARD_WORDS];
    const uint32_t found = read_block(block) ? found_save(block) : 0xFFFFFFFFu;
    const uint32_t run = found == 0xFFFFFFFFu ? 1 : found + 1;
    put_label("card");
    if (found == 0) {
        put_str("no save yet");
    } else if (found == 0xFFFFFFFFu) {
        put_str("the save is damaged");
    } else {
        put_str("found the save of run ");
        put_dec(found);
    }
    put_str("; saving run ");
    put_dec(run);
    put_char('\n');
    report("card found", found);

    make_save(block, run);
    report("card write", write_block(block));
    uint32_t back[CARD_WORDS];
    uint32_t differ = CARD_WORDS;
    if (read_block(back)) {
        differ = 0;
        for (uint32_t i = 0; i < CARD_WORDS; ++i) differ += back[i] != block[i];
    }
    report("card verify", differ);
    report("card saved", differ == 0 ? run : 0);
}

/* ---- the section ------------------------------------------------------------------------ */

/* Whether the bus answers in its window: MDTSEL keeps only its lowest bit. */
static int bus_present(void) {
    REG32(MDEN) = 0;
    REG32(MDTSEL) = 0xFFFFFFFFu;
    const int present = REG32(MDTSEL) == 1;
    REG32(MDTSEL) = 0;
    return present;
}

void maple_section(void) {
    /* In the order the lines are reported, so that each word keeps its place when skipped. */
    static const char* const names[] = {
        "maple devices", "maple answers", "rumble ack",  "rumble cond", "pad dma timed",
        "pad dma model", "pad frames",    "pad changes", "pad pressed", "rumble stop",
        "card blocks",   "card found",    "card write",  "card verify", "card saved"};
    const char* why = 0;
    if (!bios_present())
        why = "no BIOS";
    else if (!bus_present())
        why = "no Maple bus";
    if (why) {
        skip_all(names, COUNT(names), why);
        return;
    }
    REG32(MMSEL) = 1; /* frames in memory order */
    REG32(MDEN) = 1;

    uint32_t answered, answers;
    find_devices(&answered, &answers);
    report("maple devices", answered);
    report("maple answers", answers);

    /* The pack vibrates while the controller is read. */
    uint32_t ack = 0;
    if (g_have_pack) {
        const uint32_t cond = vibrate(RUMBLE, &ack);
        report("rumble ack", ack);
        report("rumble cond", cond);
    } else {
        skip_all(names + 2, 2, "no vibration pack");
    }
    if (g_have_pad) {
        uint32_t timed, model, frames, changes, pressed;
        time_get_condition(&timed, &model);
        report("pad dma timed", timed);
        report("pad dma model", model);
        read_pad(&frames, &changes, &pressed);
        report("pad frames", frames);
        report("pad changes", changes);
        report("pad pressed", pressed);
    } else {
        skip_all(names + 4, 5, "no controller");
    }
    if (g_have_pack) {
        const uint32_t stopped = vibrate(0, &ack);
        report("rumble stop", ack == REPLY_ACK && stopped == 0 ? ack : 0x100u | ack);
    } else {
        skip_all(names + 9, 1, "no vibration pack");
    }
    if (g_have_card)
        use_card();
    else
        skip_all(names + 10, 5, "no memory card");
    REG32(MDEN) = 0;
}
