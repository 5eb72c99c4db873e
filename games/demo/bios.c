/* The demo title's BIOS section: what the BIOS left at boot (registers, vectors, the RAM fill,
 * the system information), the system-information, font, misc and flash calls, and the GD-ROM
 * drive through its command protocol: timed sector reads, the table of contents, the disc's
 * files found through its ISO 9660 directory, and the other commands. Every result is a report
 * line; where there is no BIOS (the bare runtime, a machine without one) or no disc, the lines
 * say skipped. The overlays and the plug-in come from their files on the disc through here. */
#include <stddef.h>
#include <stdint.h>

#include "demo.h"
#include "title.h"

/* The syscall vectors and the hooks our BIOS points them at. */
#define VEC_SYSTEM 0x8C0000B0u
#define VEC_FONT 0x8C0000B4u
#define VEC_FLASH 0x8C0000B8u
#define VEC_GDROM 0x8C0000BCu
#define VEC_GDROM2 0x8C0000C0u
#define VEC_MISC 0x8C0000E0u
#define SYSINFO 0x8C000068u
#define IP_BIN 0x8C008000u

#define ISTNRM 0xA05F6900u
#define IRQ_GDROM_DMA_END (1u << 14)
#define FLASH_WINDOW 0xA0200000u

/* Timer channel 1 counts down every 16 cycles with TCR1 = 0; the section times reads with it. */
#define TSTR 0xFFD80004u
#define TCOR1 0xFFD80014u
#define TCNT1 0xFFD80018u
#define TCR1 0xFFD8001Cu
#define TSTR_CH1 2u

#define HD_LBA 45000u
#define SECTOR 2048u
#define FAD(lba) ((lba) + 150u)

/* GD-ROM functions and commands. */
#define GD_SEND 0u
#define GD_CHECK 1u
#define GD_MAIN_LOOP 2u
#define GD_INIT 3u
#define GD_DRIVE_STATUS 4u
#define GD_ACK_DMA_END 5u
#define GD_DMA_READ 6u
#define GD_ABORT 8u
#define GD_RESET 9u
#define CMD_READ 16u
#define CMD_UNKNOWN 18u
#define CMD_TOC 19u
#define CMD_PLAY 20u
#define CMD_24 24u
#define CMD_READ_MODE 30u
#define CMD_SET_MODE 31u
#define CMD_34 34u
#define CMD_SESSION 35u
#define CMD_VERSION 40u
#define ST_BUSY 1u
#define ST_COMPLETE 2u
#define ST_FAILED 0xFFFFFFFFu
#define MAX_POLLS 50000u /* a read of 12 sectors takes some 3,300 */

uint32_t demo_boot_regs[BOOT_REG_WORDS];

typedef uint32_t (*syscall_fn)(uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r7);

static uint32_t vector(uint32_t v) {
    return REG32(v);
}

static uint32_t sys(uint32_t vec, uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r7) {
    return ((syscall_fn)vector(vec))(r4, r5, r6, r7);
}

/* The font call takes its function number in r1. */
static uint32_t font(uint32_t fn) {
    register uint32_t r1 __asm__("r1") = fn;
    register uint32_t r0 __asm__("r0");
    const uint32_t target = vector(VEC_FONT);
    __asm__ volatile("jsr @%2\n\tnop"
                     : "=r"(r0), "+r"(r1)
                     : "r"(target)
                     : "r2", "r3", "r4", "r5", "r6", "r7", "pr", "t", "mach", "macl", "fpul",
                       "memory");
    return r0;
}

static uint32_t gd(uint32_t fn, uint32_t r4, uint32_t r5) {
    return sys(VEC_GDROM, r4, r5, 0, fn);
}

static uint32_t flashrom(uint32_t fn, uint32_t r4, uint32_t r5, uint32_t r6) {
    return sys(VEC_FLASH, r4, r5, r6, fn);
}

static uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int bios_present(void) {
    static const uint32_t vectors[] = {VEC_SYSTEM, VEC_FONT,   VEC_FLASH,
                                       VEC_GDROM,  VEC_GDROM2, VEC_MISC};
    for (uint32_t i = 0; i < 6; ++i)
        if (vector(vectors[i]) == 0) return 0;
    return 1;
}

/* ---- the GD-ROM protocol -------------------------------------------------------------- */

/* Sends a command and runs the drive's main loop until the request is done; the result block
 * in result. The request's final status, or ST_FAILED when it was refused or never ended. */
static uint32_t gd_run(uint32_t command, const uint32_t* params, uint32_t* result) {
    const uint32_t id = gd(GD_SEND, command, (uint32_t)params);
    if (id == 0) return ST_FAILED;
    uint32_t status = ST_BUSY;
    for (uint32_t polls = 0; status == ST_BUSY && polls < MAX_POLLS; ++polls) {
        gd(GD_MAIN_LOOP, 0, 0);
        status = gd(GD_CHECK, id, (uint32_t)result);
    }
    if (status == ST_BUSY) {
        gd(GD_ABORT, id, 0);
        return ST_FAILED;
    }
    return status;
}

static int disc_read(uint32_t lba, uint32_t count, void* dest) {
    const uint32_t params[4] = {FAD(lba), count, (uint32_t)dest, 0};
    uint32_t result[4] = {0, 0, 0, 0};
    const uint32_t status = gd_run(CMD_READ, params, result);
    gd(GD_ACK_DMA_END, 0, 0);
    return status == ST_COMPLETE && result[2] == count * SECTOR;
}

static void clock_start(void) {
    REG8(TSTR) = REG8(TSTR) & ~TSTR_CH1;
    REG16(TCR1) = 0;
    REG32(TCOR1) = 0xFFFFFFFFu;
    REG32(TCNT1) = 0xFFFFFFFFu;
    REG8(TSTR) = REG8(TSTR) | TSTR_CH1;
}

static uint32_t clock_cycles(void) {
    const uint32_t counts = 0xFFFFFFFFu - REG32(TCNT1);
    REG8(TSTR) = REG8(TSTR) & ~TSTR_CH1;
    return counts * 16u;
}

/* A read timed from the main-loop call that starts it to the check that finds it complete, in
 * units of 4,096 cycles (a sector's time in a short read); *ok when all of it arrived. */
static uint32_t timed_read(uint32_t lba, uint32_t count, void* dest, int* ok) {
    const uint32_t params[4] = {FAD(lba), count, (uint32_t)dest, 0};
    uint32_t result[4] = {0, 0, 0, 0};
    const uint32_t id = gd(GD_SEND, CMD_READ, (uint32_t)params);
    clock_start();
    uint32_t status = ST_BUSY;
    for (uint32_t polls = 0; id != 0 && status == ST_BUSY && polls < MAX_POLLS; ++polls) {
        gd(GD_MAIN_LOOP, 0, 0);
        status = gd(GD_CHECK, id, (uint32_t)result);
    }
    const uint32_t cycles = clock_cycles();
    gd(GD_ACK_DMA_END, 0, 0);
    *ok = status == ST_COMPLETE && result[2] == count * SECTOR;
    return cycles / 4096u;
}

/* ---- the disc's files ---------------------------------------------------------------------- */

static int g_disc = -1; /* not looked at yet; then 0 or 1 */
static uint32_t g_root_lba, g_root_size;
static uint32_t g_files_found, g_units_from_disc;

/* Whether a disc with an ISO 9660 volume on its high-density track is in the drive. */
static int disc_ready(void) {
    if (g_disc >= 0) return g_disc;
    g_disc = 0;
    if (!bios_present()) return 0;
    gd(GD_INIT, 0, 0);
    uint8_t* pvd = (uint8_t*)DEMO_SECTOR_BUF;
    if (!disc_read(HD_LBA + 16, 1, pvd)) return 0;
    if (pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0) return 0;
    g_root_lba = le32(pvd + 156 + 2);
    g_root_size = le32(pvd + 156 + 10);
    g_disc = 1;
    return 1;
}

/* Finds a file of the root directory by its name (without the ";1" version). */
static int iso_find(const char* name, uint32_t* lba, uint32_t* size) {
    uint32_t name_len = 0;
    while (name[name_len]) ++name_len;
    uint8_t* sector = (uint8_t*)DEMO_SECTOR_BUF;
    const uint32_t sectors = (g_root_size + SECTOR - 1) / SECTOR;
    for (uint32_t s = 0; s < sectors && s < 8; ++s) {
        if (!disc_read(g_root_lba + s, 1, sector)) return 0;
        for (uint32_t at = 0; at + 33 < SECTOR;) {
            const uint8_t* rec = sector + at;
            if (rec[0] == 0) break; /* the rest of this sector is padding */
            const uint32_t id_len = rec[32];
            const int is_dir = (rec[25] & 2) != 0;
            if (!is_dir && id_len >= name_len && memcmp(rec + 33, name, name_len) == 0 &&
                (id_len == name_len || rec[33 + name_len] == ';')) {
                *lba = le32(rec + 2);
                *size = le32(rec + 10);
                ++g_files_found;
                return 1;
            }
            at += rec[0];
        }
    }
    return 0;
}

static uint32_t file_load(const char* name, void* dest, uint32_t max) {
    uint32_t lba, size;
    if (!iso_find(name, &lba, &size) || size > max) return 0;
    if (!disc_read(lba, (size + SECTOR - 1) / SECTOR, dest)) return 0;
    return size;
}

void disc_load_unit(const char* file, void* dest, const void* image_copy, uint32_t size) {
    if (disc_ready()) {
        const uint32_t got = file_load(file, dest, size);
        if (got != 0 && memcmp(dest, image_copy, got) == 0) {
            ++g_units_from_disc;
            return;
        }
    }
    memcpy(dest, image_copy, size);
}

/* ---- report lines ---------------------------------------------------------------------- */

static void put_label(const char* label) {
    uint32_t n = 0;
    for (; label[n]; ++n) put_char(label[n]);
    for (; n < 16; ++n) put_char(' ');
}

static void put_words(const char* label, const uint32_t* words, uint32_t n) {
    put_label(label);
    for (uint32_t i = 0; i < n; ++i) {
        if (i) put_char(' ');
        put_hex(words[i]);
    }
    put_char('\n');
}

static void skip_all(const char* const* names, uint32_t n, const char* why) {
    for (uint32_t i = 0; i < n; ++i) report_skipped(names[i], why);
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* ---- what the BIOS left at boot -------------------------------------------------------- */

static const uint32_t kBootRegs[28] = {
    0xAC0005D8u,
    0x00000009u,
    0xAC00940Cu,
    0,
    0xAC008300u,
    0xF4000000u,
    0xF4002000u,
    0x00000070u,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0x8C00F400u,
    0xAC00043Cu,
    /* pr */ 0x400000F1u,
    /* sr */ 0x8C000000u, /* gbr */
    0x8C000000u,
    /* vbr */ 0x40000001u,
    /* ssr */ 0x8C000776u,
    /* spc */ 0x8D000000u, /* sgr */
    0x8C000010u,
    /* dbr */ 0x00040001u,
    /* fpscr */ 0,
    /* fpul */ 0,
    /* mach */ 0 /* macl */
};

static void boot_state(const uint32_t* boot, uint32_t low0_size, uint32_t low600_size) {
    static const char* const names[] = {"boot registers", "boot fpu banks", "ram fill"};
    if (!boot) {
        skip_all(names, COUNT(names), bios_present() ? "not booted by the BIOS" : "no BIOS");
        return;
    }
    static const char* const labels[] = {"boot r0-r3",     "boot r4-r7",     "boot r8-r11",
                                         "boot r12-r15",   "boot pr sr",     "boot gbr vbr",
                                         "boot ssr spc",   "boot sgr dbr",   "boot fpscr fpul",
                                         "boot mach macl", "boot bank r0-3", "boot bank r4-7"};
    const uint32_t per_line[] = {4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 4, 4};
    uint32_t at = 0;
    for (uint32_t i = 0; i < COUNT(labels); ++i) {
        put_words(labels[i], boot + at, per_line[i]);
        at += per_line[i];
    }
    uint32_t differ = 0;
    for (uint32_t i = 0; i < 28; ++i) differ += boot[i] != kBootRegs[i];
    for (uint32_t i = 28; i < 36; ++i) differ += boot[i] != 0; /* the other bank */
    report("boot registers", differ);
    uint32_t fpu = 0;
    for (uint32_t i = 36; i < BOOT_REG_WORDS; ++i) fpu |= boot[i];
    report("boot fpu banks", fpu);

    /* Low RAM up to IP.BIN is 0xFF but for the vectors, the system information and the
     * title's own low units (the first of which the boot entry borrowed a word of). */
    const uint8_t* low = (const uint8_t*)0x8C000000u;
    uint32_t not_filled = 0;
    for (uint32_t i = 0; i < IP_BIN - 0x8C000000u; ++i) {
        if (i < low0_size || (i >= 0x600 && i < 0x600 + low600_size)) continue;
        if (i >= SYSINFO - 0x8C000000u && i < SYSINFO - 0x8C000000u + 24) continue;
        if ((i >= 0xB0 && i < 0xC4) || (i >= 0xE0 && i < 0xE4)) continue;
        not_filled += low[i] != 0xFF;
    }
    report("ram fill", not_filled);
}

/* ---- system information, font, misc ------------------------------------------------------ */

static void services(void) {
    static const char* const names[] = {"vectors", "sysinfo fn 3", "sysinfo fn 2", "sysinfo block",
                                        "font",    "misc 0",       "misc disc"};
    if (!bios_present()) {
        skip_all(names, COUNT(names), "no BIOS");
        return;
    }
    static const uint32_t want[6][2] = {{VEC_SYSTEM, 0x8C001000u}, {VEC_FONT, 0x8C001002u},
                                        {VEC_FLASH, 0x8C001004u},  {VEC_GDROM, 0x8C001006u},
                                        {VEC_GDROM2, 0x8C00100Au}, {VEC_MISC, 0x8C001008u}};
    uint32_t match = 0;
    for (uint32_t i = 0; i < 6; ++i) match += vector(want[i][0]) == want[i][1];
    report("vectors", match);

    report("sysinfo fn 3", sys(VEC_SYSTEM, 0, 0, 0, 3));
    report("sysinfo fn 2", sys(VEC_SYSTEM, 0, 0, 0, 2));
    /* The block function 0 stores: 8 bytes from flash 0x1A056, the 5 of the system text at
     * 0x1A000, then zeros. Compared with the flash as its own call reads it. */
    sys(VEC_SYSTEM, 0, 0, 0, 0);
    uint8_t id[8], text[5];
    flashrom(1, 0x1A056, (uint32_t)id, 8);
    flashrom(1, 0x1A000, (uint32_t)text, 5);
    const uint8_t* block = (const uint8_t*)SYSINFO;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < 24; ++i) {
        const uint8_t want_byte = i < 8 ? id[i] : i < 13 ? text[i - 8] : 0;
        differ += block[i] != want_byte;
    }
    report("sysinfo block", differ);

    report("font", font(0));
    report("misc 0", sys(VEC_MISC, 0, 0, 0, 0));
    report("misc disc", sys(VEC_MISC, 2, 0, 0, 0));
}

/* ---- flash ----------------------------------------------------------------------------------- */

/* CRC-16/GENIBUS over the 62 bytes of a block before its CRC. */
static uint32_t block_crc(const uint8_t* block) {
    uint32_t h = 0xFFFF;
    for (uint32_t i = 0; i < 62; ++i) {
        h ^= (uint32_t)block[i] << 8;
        for (uint32_t bit = 0; bit < 8; ++bit) h = (h & 0x8000) ? ((h << 1) ^ 0x1021) : (h << 1);
        h &= 0xFFFF;
    }
    return h ^ 0xFFFF;
}

static uint8_t flash_byte(uint32_t offset) {
    uint8_t b;
    flashrom(1, offset, (uint32_t)&b, 1);
    return b;
}

static void flash_section(void) {
    static const char* const names[] = {"flash part 2", "flash size 2",   "flash part 5",
                                        "flash region", "flash settings", "flash and rule",
                                        "flash erase",  "flash erase bad"};
    if (!bios_present()) {
        skip_all(names, COUNT(names), "no BIOS");
        return;
    }
    uint32_t info[2] = {0, 0};
    flashrom(0, 2, (uint32_t)info, 0);
    report("flash part 2", info[0]);
    report("flash size 2", info[1]);
    report("flash part 5", flashrom(0, 5, (uint32_t)info, 0));

    uint8_t text[17];
    flashrom(1, 0x1A000, (uint32_t)text, 16);
    text[16] = 0;
    put_label("flash text");
    put_str((const char*)text);
    put_char('\n');
    report("flash region", text[2]);

    /* The settings block the BIOS formats: partition 2's first user block, id 5. */
    uint8_t block[64];
    flashrom(1, 0x1C040, (uint32_t)block, 64);
    const uint32_t stored = block[62] | (uint32_t)block[63] << 8;
    const int valid = block[0] == 5 && block[1] == 0 && block_crc(block) == stored;
    report("flash settings", valid ? stored : 0);

    /* A write can only clear bits: 0x3C, then 0xF0 over it, leaves 0x30 (in partition 4's
     * free user blocks). The flash window shows the same byte. */
    const uint32_t at = 0x0100;
    uint8_t b = 0x3C;
    flashrom(2, at, (uint32_t)&b, 1);
    b = 0xF0;
    flashrom(2, at, (uint32_t)&b, 1);
    const uint8_t anded = flash_byte(at);
    const uint8_t window = REG8(FLASH_WINDOW + at);
    report("flash and rule", anded == window ? anded : 0x100u | window);

    /* Delete takes an offset inside the partition and erases all of it, header included. */
    flashrom(3, 0x00123, 0, 0);
    report("flash erase", (uint32_t)flash_byte(at) << 8 | flash_byte(0));
    report("flash erase bad", flashrom(3, 0x20000, 0, 0));
}

/* ---- GD-ROM ---------------------------------------------------------------------------------- */

static void gdrom_section(void) {
    /* In the order the lines are reported, so that each word keeps its place when skipped. */
    static const char* const names[] = {
        "gd drive",        "gd disc type", "gd read 3",    "gd read 3 data", "gd read 12",
        "gd read 12 data", "gd irq 14",    "gd read 0",    "gd toc hd 3",    "gd toc hd last",
        "gd toc hd out",   "gd toc sd 1",  "gd toc sd 2",  "gd toc sd out",  "gd session",
        "gd version",      "gd mode",      "gd set mode",  "gd cmd 34",      "gd unknown cmd",
        "gd abort stale",  "gd abort",     "gd cdda",      "gd cmd 24",      "gd streaming",
        "gd reset",        "gd misc call", "file lookups", "data file",      "disc units"};
    if (!disc_ready()) {
        skip_all(names, COUNT(names), bios_present() ? "no disc" : "no BIOS");
        return;
    }
    uint32_t status[2] = {0, 0};
    gd(GD_DRIVE_STATUS, (uint32_t)status, 0);
    report("gd drive", status[0]);
    report("gd disc type", status[1]);

    /* Short reads take 4,096 cycles a sector; longer ones five sectors every 1,000,000 cycles
     * and the rest at the short rate. Both are checked against IP.BIN as the BIOS loaded it. */
    int ok;
    report("gd read 3", timed_read(DEMO_READ3_LBA, 3, (void*)DEMO_READ3_BUF, &ok));
    report("gd read 3 data", ok && memcmp((void*)DEMO_READ3_BUF, (void*)IP_BIN, 3 * SECTOR) == 0);
    report("gd read 12", timed_read(DEMO_READ12_LBA, 12, (void*)DEMO_READ12_BUF, &ok));
    report("gd read 12 data",
           ok && memcmp((void*)DEMO_READ12_BUF,
                        (void*)(IP_BIN + (DEMO_READ12_LBA - HD_LBA) * SECTOR), 12 * SECTOR) == 0);

    /* The end of a read raises GD-ROM DMA end, which stays until function 5. */
    uint32_t result[4] = {0, 0, 0, 0};
    uint32_t params[4] = {FAD(HD_LBA), 1, DEMO_SECTOR_BUF, 0};
    const uint32_t read_status = gd_run(CMD_READ, params, result);
    const int raised = (REG32(ISTNRM) & IRQ_GDROM_DMA_END) != 0;
    gd(GD_ACK_DMA_END, 0, 0);
    const int cleared = (REG32(ISTNRM) & IRQ_GDROM_DMA_END) == 0;
    report("gd irq 14", (read_status == ST_COMPLETE) | raised << 1 | cleared << 2);

    params[1] = 0;
    const uint32_t empty = gd_run(CMD_READ, params, result);
    gd(GD_ACK_DMA_END, 0, 0);
    report("gd read 0", result[2] == 0 ? empty : 0xB0000000u | empty);

    const uint32_t* toc = (const uint32_t*)DEMO_TOC_BUF;
    const uint32_t* toc_sd = (const uint32_t*)DEMO_TOC_SD_BUF;
    params[0] = 1;
    params[1] = DEMO_TOC_BUF;
    gd_run(CMD_TOC, params, result);
    params[0] = 0;
    params[1] = DEMO_TOC_SD_BUF;
    gd_run(CMD_TOC, params, result);
    report("gd toc hd 3", toc[2]);
    report("gd toc hd last", toc[100]);
    report("gd toc hd out", toc[101]);
    report("gd toc sd 1", toc_sd[0]);
    report("gd toc sd 2", toc_sd[1]);
    report("gd toc sd out", toc_sd[101]);

    uint8_t* buf = (uint8_t*)DEMO_SECTOR_BUF;
    params[0] = 0;
    params[1] = DEMO_SECTOR_BUF;
    gd_run(CMD_SESSION, params, result);
    report("gd session",
           (uint32_t)buf[2] << 24 | (uint32_t)buf[3] << 16 | (uint32_t)buf[4] << 8 | buf[5]);

    params[0] = DEMO_SECTOR_BUF;
    gd_run(CMD_VERSION, params, result);
    report("gd version", le32(buf + 12));

    const uint32_t* words = (const uint32_t*)DEMO_SECTOR_BUF;
    params[0] = DEMO_SECTOR_BUF;
    gd_run(CMD_READ_MODE, params, result);
    const uint32_t mode[4] = {words[0], words[1], words[2], words[3]};
    report("gd mode", mode[1]);
    const uint32_t changed[4] = {mode[0], mode[1], 0x1F, mode[3]};
    gd_run(CMD_SET_MODE, changed, result);
    gd_run(CMD_READ_MODE, params, result);
    report("gd set mode", words[2]);
    gd_run(CMD_SET_MODE, mode, result);

    params[0] = 0;
    params[1] = 200;
    params[2] = DEMO_SECTOR_BUF;
    gd_run(CMD_34, params, result);
    report("gd cmd 34", buf[0] == 0 && buf[1] == 1 ? result[2] : 0xC0000000u | result[2]);

    gd_run(CMD_UNKNOWN, params, result);
    report("gd unknown cmd", result[0]);

    /* A read abandoned once it started: the drive is idle again at once. */
    params[0] = FAD(HD_LBA);
    params[1] = 3;
    params[2] = DEMO_SECTOR_BUF;
    const uint32_t id = gd(GD_SEND, CMD_READ, (uint32_t)params);
    gd(GD_MAIN_LOOP, 0, 0);
    report("gd abort stale", gd(GD_ABORT, id + 1, 0));
    report("gd abort", gd(GD_ABORT, id, 0) | gd(GD_CHECK, id, 0));

    /* CD audio is accepted and does nothing; so does command 24. Streaming transfers are not
     * offered. */
    report("gd cdda", gd_run(CMD_PLAY, params, result));
    report("gd cmd 24", gd_run(CMD_24, params, result));
    report("gd streaming", gd(GD_DMA_READ, 0, 0));

    /* A reset forgets the request being collected; the next one is accepted as usual. */
    const uint32_t pending = gd(GD_SEND, CMD_VERSION, (uint32_t)params);
    gd(GD_RESET, 0, 0);
    const uint32_t after = gd(GD_CHECK, pending, (uint32_t)result);
    const uint32_t next =
        gd_run(CMD_READ_MODE, (const uint32_t[4]){DEMO_SECTOR_BUF, 0, 0, 0}, result);
    report("gd reset", after == 0 && pending != 0 ? next : 0xD0000000u | after);

    report("gd misc call", sys(VEC_GDROM2, 0, 0, 0xFFFFFFFFu, 0));

    /* DATA.BIN holds byte i = i * 13 + i / 2048. */
    const uint32_t size = file_load("DATA.BIN", (void*)DEMO_DATA_BUF, DEMO_DATA_MAX);
    const uint8_t* data = (const uint8_t*)DEMO_DATA_BUF;
    uint32_t bad = 0;
    for (uint32_t i = 0; i < size; ++i) bad += data[i] != (uint8_t)(i * 13u + i / SECTOR);
    report("file lookups", g_files_found);
    report("data file", bad == 0 ? size : 0);
    report("disc units", g_units_from_disc);
}

void bios_section(const uint32_t* boot_regs, uint32_t low0_size, uint32_t low600_size) {
    boot_state(boot_regs, low0_size, low600_size);
    services();
    flash_section();
    gdrom_section();
}
