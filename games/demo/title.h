/* What the demo title's guest sources share: register access, its report lines on the serial
 * port and the sections demo.c calls. Guest code only. */
#ifndef VESTA_DEMO_TITLE_H
#define VESTA_DEMO_TITLE_H
#include <stddef.h>
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

static inline uint32_t get_sr(void) {
    uint32_t v;
    __asm__ volatile("stc sr, %0" : "=r"(v));
    return v;
}
static inline void set_sr(uint32_t v) {
    __asm__ volatile("ldc %0, sr" : : "r"(v) : "memory");
}

/* A float's bits, and a 16-bit texture coordinate pair of two: u in the high half, v in the
 * low one. */
static inline uint32_t fbits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}
static inline uint32_t uv16(float u, float v) {
    return (fbits(u) & 0xFFFF0000u) | fbits(v) >> 16;
}

void put_char(char c);
void put_str(const char* s);
void put_hex(uint32_t v);
/* One report line: the name padded to 16 columns, the value in hexadecimal; the value is also
 * the next word of the output buffer. */
void report(const char* name, uint32_t value);
/* A result this run could not compute: its word is 0. */
void report_skipped(const char* name, const char* why);

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

/* The registers the BIOS booted the title with, as the boot entry stored them: r0-r15, pr, sr,
 * gbr, vbr, ssr, spc, sgr, dbr, fpscr, fpul, mach, macl, the other bank's r0-r7, FR0-FR15 and
 * XF0-XF15. */
#define BOOT_REG_WORDS 68u
extern uint32_t demo_boot_regs[BOOT_REG_WORDS];

/* The BIOS section (bios.c). bios_present: whether the syscall vectors lead anywhere (on the
 * bare runtime and on a machine without a BIOS they are 0). disc_load_unit: copies one unit
 * the title runs (an overlay, the plug-in) from its file on the disc when there is a disc,
 * checks the bytes against the copy in the title's image, and otherwise copies that. */
int bios_present(void);
void disc_load_unit(const char* file, void* dest, const void* image_copy, uint32_t size);
/* Boot registers, vectors, RAM fill, system information, font, misc, flash and GD-ROM, each
 * reported or reported as skipped; boot_regs is null when the title was not booted. */
void bios_section(const uint32_t* boot_regs, uint32_t low0_size, uint32_t low600_size);

/* The HUD frames (hud.c): uploads their textures, draws `frames` frames, one a vertical blank,
 * and returns how many renders ended. Needs the PowerVR core. */
uint32_t hud_frames(uint32_t frames);

/* The Maple section (maple.c): the devices on every port and slot, the controller read at
 * every vertical blank for a number of frames, the vibration pack, a save on the memory card
 * that a later run finds, and a get-condition transfer timed; skipped without a BIOS or a bus. */
void maple_section(void);

/* The sound section (sound.c): the sound program's reports, or four skipped lines where there
 * is no sound chip. */
void sound_section(void);

/* The graphics section (gfx.c): textures, palettes, display lists and frames through the
 * PowerVR core, each result reported or, without a core, reported as skipped. */
void gfx_section(void);

#endif
