/* The demo title's main program: it lays out its code the way the title does (copies the low
 * units into place, loads the overlays and the plug-in from their files on the disc), runs its
 * kernels, returns from exceptions, takes an interrupt through the low entry (called plainly,
 * then taken for real from the timer where the timer counts), calls each overlay in turn and
 * the plug-in, goes through the BIOS's services (bios.c) and the Maple bus's devices
 * (maple.c), plays sound where there is a sound chip (sound.c), and prints what it computed on
 * the serial port. demo_entry(out, kernel, scale, boot_regs) with kernel 0 does all of that;
 * kernel k in 1..K_COUNT runs only that kernel (the benchmark's way in), and DEMO_HUD_KERNEL
 * draws `scale` HUD frames (hud.c; on a machine with the PowerVR core). boot_regs is what the
 * boot entry kept of the BIOS's registers, or null when the harness started the title. */
#include "demo.h"

#include <stddef.h>
#include <stdint.h>

#include "kernels.h"
#include "title.h"

uint32_t call_with_rte(uint32_t fn);
void spin(uint32_t turns);

extern const uint8_t __low0_lma[], __low600_lma[], __ovl_a_lma[], __ovl_b_lma[], __plugin_lma[];
/* The sizes of the low units (linker symbols: their addresses are the values). */
extern const uint8_t __low0_size[], __low600_size[];
/* In the interrupt entry's literal pool: its handler table and its count of entries. */
extern uint32_t int_handlers[], int_entry_count[];

#define IPRA 0xFFD00004u
#define TSTR 0xFFD80004u
#define TCOR0 0xFFD80008u
#define TCNT0 0xFFD8000Cu
#define TCR0 0xFFD80010u
#define TCR_UNF 0x100u
#define TCR_UNIE 0x20u
#define SR_IMASK 0xF0u

typedef uint32_t (*helper_fn)(uint32_t);
typedef uint32_t (*overlay_fn)(uint32_t, helper_fn);
typedef uint32_t (*word_fn)(uint32_t);

void put_char(char c) {
    *(volatile uint8_t*)DEMO_SERIAL_OUT = (uint8_t)c;
}

void put_str(const char* s) {
    while (*s) put_char(*s++);
}

void put_hex(uint32_t v) {
    put_str("0x");
    for (int i = 28; i >= 0; i -= 4) put_char("0123456789abcdef"[(v >> i) & 15]);
}

static uint32_t* g_out;
static uint32_t g_count;

static void put_name(const char* name) {
    put_str(name);
    for (uint32_t n = 0; name[n]; ++n) {
        if (n == 15) break;
        if (!name[n + 1])
            for (uint32_t pad = n; pad < 15; ++pad) put_char(' ');
    }
}

void report(const char* name, uint32_t value) {
    put_name(name);
    put_hex(value);
    put_char('\n');
    g_out[g_count++] = value;
}

void report_skipped(const char* name, const char* why) {
    put_name(name);
    put_str("skipped: ");
    put_str(why);
    put_char('\n');
    g_out[g_count++] = 0;
}

/* Where a word of the interrupt entry's unit lives once it is copied to 0x8C000600. */
static uint32_t* in_low600(uint32_t* linked) {
    return (uint32_t*)(0x8C000600u + ((uint32_t)linked - 0x0C000600u));
}

/* Handlers the interrupt entry dispatches to (its table in low RAM holds their addresses). */
static uint32_t g_ticks;
uint32_t int_handler0(void) {
    return ++g_ticks * 10u;
}
uint32_t int_handler1(void) {
    return ++g_ticks * 100u + 1u;
}
uint32_t int_handler2(void) {
    return 0x2222u;
}
uint32_t int_handler3(void) {
    return 0x3333u;
}

/* The timer's underflow interrupt, called by low_timer in the handler's register bank:
 * acknowledges the underflow (which withdraws the request) and stops the channel after the
 * last one the title waits for. */
static volatile uint32_t g_timer_irqs;
void demo_timer_irq(void) {
    REG16(TCR0) = REG16(TCR0) & ~TCR_UNF;
    if (++g_timer_irqs >= DEMO_TIMER_IRQS) REG8(TSTR) = 0;
}

/* Whether timer channel 0 counts. Where there is no timer (the bare runtime's plain memory)
 * its count reads back as written, and no interrupt would ever come. */
static int timer_counts(void) {
    REG16(TCR0) = 0; /* a count every 16 cycles, no interrupt */
    REG32(TCNT0) = 0xFFFFFFFFu;
    REG8(TSTR) = 1;
    spin(100); /* some 18 counts */
    const uint32_t count = REG32(TCNT0);
    REG8(TSTR) = 0;
    return count != 0xFFFFFFFFu;
}

/* Opens the interrupt mask for a wait long past the last underflow; the entry at VBR + 0x600
 * reads INTEVT 0x400 and dispatches to the first handler of its table, which is low_timer
 * meanwhile. The wait's length is fixed, so what the title leaves does not depend on the
 * cycle at which each interrupt comes. */
static uint32_t take_timer_irqs(void) {
    uint32_t* table = in_low600(int_handlers);
    const uint32_t saved = table[0];
    table[0] = DEMO_LOW_TIMER;
    g_timer_irqs = 0;
    REG16(IPRA) = 0x8000; /* channel 0 at priority 8 */
    REG32(TCOR0) = 63;    /* an underflow every 1,024 cycles */
    REG32(TCNT0) = 63;
    REG16(TCR0) = TCR_UNIE;
    REG8(TSTR) = 1;
    set_sr(get_sr() & ~SR_IMASK);
    spin(DEMO_TIMER_IRQS * 1024u); /* 3 cycles a turn */
    set_sr(get_sr() | SR_IMASK);
    REG8(TSTR) = 0;
    REG16(TCR0) = 0;
    REG16(IPRA) = 0;
    table[0] = saved;
    return g_timer_irqs;
}

/* What the overlays call back into. */
static uint32_t helper(uint32_t x) {
    return k_crc32(0) ^ (x >> 3);
}

static uint32_t (*const kKernels[K_COUNT])(uint32_t) = {k_crc32, k_sort, k_matrix, k_strings, k_lz};
static const char* const kKernelNames[K_COUNT] = {"crc32", "sort", "matrix", "strings", "lz"};

uint32_t demo_entry(uint32_t* out, uint32_t kernel, uint32_t scale, const uint32_t* boot_regs) {
    if (kernel == DEMO_HUD_KERNEL) return hud_frames(scale);
    if (kernel != 0) return kernel <= K_COUNT ? kKernels[kernel - 1](scale) : 0;
    g_out = out;
    g_count = 0;
    put_str("vesta demo title\n");
    __asm__ volatile("ldc %0, vbr" : : "r"(DEMO_VBR));

    /* Only the units' own bytes: low RAM around them holds what the BIOS left there. */
    const uint32_t low0_size = (uint32_t)__low0_size;
    const uint32_t low600_size = (uint32_t)__low600_size;
    memcpy((void*)0x8C000000, __low0_lma, low0_size);
    memcpy((void*)0x8C000600, __low600_lma, low600_size);

    for (uint32_t k = 0; k < K_COUNT; ++k) report(kKernelNames[k], kKernels[k](scale));

    report("rte 0", call_with_rte(DEMO_LOW_RTE0));
    report("rte 1", call_with_rte(DEMO_LOW_RTE1));

    *(volatile uint32_t*)DEMO_INTEVT = 0x400; /* event 0 */
    report("interrupt 0x400", ((word_fn)DEMO_INT_ENTRY)(1));
    *(volatile uint32_t*)DEMO_INTEVT = 0x420; /* event 1 */
    report("interrupt 0x420", ((word_fn)DEMO_INT_ENTRY)(2));
    /* The handler table lives in the entry's literal pool: the title rewrites it. */
    in_low600(int_handlers)[1] = (uint32_t)int_handler3;
    report("interrupt again", ((word_fn)DEMO_INT_ENTRY)(3));

    /* The same entry, taken for real. Only here is the interrupt mask open: the RTE sections
     * above set SPC and SSR themselves. */
    if (timer_counts()) {
        const uint32_t entries = *in_low600(int_entry_count);
        report("timer irqs", take_timer_irqs());
        report("irq entries", *in_low600(int_entry_count) - entries);
    } else {
        report_skipped("timer irqs", "the timer does not count");
        report_skipped("irq entries", "the timer does not count");
    }

    /* From the disc when there is one; the copies in the image serve the bare runtime. */
    disc_load_unit("OVL_A.BIN", (void*)0x8C500000, __ovl_a_lma, 0x4000);
    report("overlay a", ((overlay_fn)DEMO_OVERLAY_RUN)(7, helper));
    disc_load_unit("OVL_B.BIN", (void*)0x8C500000, __ovl_b_lma, 0x4000);
    report("overlay b", ((overlay_fn)DEMO_OVERLAY_RUN)(7, helper));
    disc_load_unit("OVL_A.BIN", (void*)0x8C500000, __ovl_a_lma, 0x4000);
    report("overlay a again", ((overlay_fn)DEMO_OVERLAY_RUN)(9, helper));

    disc_load_unit("PLUGIN.BIN", (void*)0x8C600000, __plugin_lma, 0x1000);
    report("plug-in", ((word_fn)(DEMO_PLUGIN + 0x20))(5));

    bios_section(boot_regs, low0_size, low600_size);
    gfx_section();
    maple_section();
    sound_section();

    put_str("done\n");
    return g_count;
}
