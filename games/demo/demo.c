/* The demo title's main program: it lays out its code the way the title does (copies the low
 * units and the overlays into place), runs its kernels, returns from exceptions, takes an
 * interrupt through the low entry, calls each overlay in turn and the plug-in, and prints
 * what it computed on the serial port. demo_entry(out, kernel, scale) with kernel 0 does all
 * of that; kernel k in 1..K_COUNT runs only that kernel (the benchmark's way in). */
#include <stddef.h>
#include <stdint.h>

#include "demo.h"
#include "kernels.h"

void* memcpy(void* dst, const void* src, size_t n);
uint32_t call_with_rte(uint32_t fn);

extern const uint8_t __low0_lma[], __low600_lma[], __ovl_a_lma[], __ovl_b_lma[], __plugin_lma[];

typedef uint32_t (*helper_fn)(uint32_t);
typedef uint32_t (*overlay_fn)(uint32_t, helper_fn);
typedef uint32_t (*word_fn)(uint32_t);

static void put_char(char c) { *(volatile uint8_t*)DEMO_SERIAL_OUT = (uint8_t)c; }

static void put_str(const char* s) {
    while (*s) put_char(*s++);
}

static void put_hex(uint32_t v) {
    put_str("0x");
    for (int i = 28; i >= 0; i -= 4) put_char("0123456789abcdef"[(v >> i) & 15]);
}

static uint32_t* g_out;
static uint32_t g_count;

static void report(const char* name, uint32_t value) {
    put_str(name);
    for (uint32_t n = 0; name[n]; ++n) {
        if (n == 15) break;
        if (!name[n + 1])
            for (uint32_t pad = n; pad < 15; ++pad) put_char(' ');
    }
    put_hex(value);
    put_char('\n');
    g_out[g_count++] = value;
}

/* Handlers the interrupt entry dispatches to (its table in low RAM holds their addresses). */
static uint32_t g_ticks;
uint32_t int_handler0(void) { return ++g_ticks * 10u; }
uint32_t int_handler1(void) { return ++g_ticks * 100u + 1u; }
uint32_t int_handler2(void) { return 0x2222u; }
uint32_t int_handler3(void) { return 0x3333u; }

/* What the overlays call back into. */
static uint32_t helper(uint32_t x) { return k_crc32(0) ^ (x >> 3); }

static uint32_t (*const kKernels[K_COUNT])(uint32_t) = {k_crc32, k_sort, k_matrix,
                                                       k_strings, k_lz};
static const char* const kKernelNames[K_COUNT] = {"crc32", "sort", "matrix", "strings", "lz"};

uint32_t demo_entry(uint32_t* out, uint32_t kernel, uint32_t scale) {
    if (kernel != 0) return kernel <= K_COUNT ? kKernels[kernel - 1](scale) : 0;
    g_out = out;
    g_count = 0;
    put_str("vesta demo title\n");

    memcpy((void*)0x8C000000, __low0_lma, 0x600);
    memcpy((void*)0x8C000600, __low600_lma, 0x100);

    for (uint32_t k = 0; k < K_COUNT; ++k) report(kKernelNames[k], kKernels[k](scale));

    report("rte 0", call_with_rte(DEMO_LOW_RTE0));
    report("rte 1", call_with_rte(DEMO_LOW_RTE1));

    *(volatile uint32_t*)DEMO_INTEVT = 0x400;  /* event 0 */
    report("interrupt 0x400", ((word_fn)DEMO_INT_ENTRY)(1));
    *(volatile uint32_t*)DEMO_INTEVT = 0x420;  /* event 1 */
    report("interrupt 0x420", ((word_fn)DEMO_INT_ENTRY)(2));
    /* The handler table lives in the entry's literal pool: the title rewrites it. */
    extern uint32_t int_handlers[];
    uint32_t* table = (uint32_t*)(0x8C000600 + ((uint32_t)int_handlers - 0x0C000600));
    table[1] = (uint32_t)int_handler3;
    report("interrupt again", ((word_fn)DEMO_INT_ENTRY)(3));

    memcpy((void*)0x8C500000, __ovl_a_lma, 0x4000);
    report("overlay a", ((overlay_fn)DEMO_OVERLAY_RUN)(7, helper));
    memcpy((void*)0x8C500000, __ovl_b_lma, 0x4000);
    report("overlay b", ((overlay_fn)DEMO_OVERLAY_RUN)(7, helper));
    memcpy((void*)0x8C500000, __ovl_a_lma, 0x4000);
    report("overlay a again", ((overlay_fn)DEMO_OVERLAY_RUN)(9, helper));

    memcpy((void*)0x8C600000, __plugin_lma, 0x1000);
    report("plug-in", ((word_fn)(DEMO_PLUGIN + 0x20))(5));

    put_str("done\n");
    return g_count;
}
