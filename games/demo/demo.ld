/* Added to the SH-4 program script: the units the title copies into place at run time. Each
 * runs at its destination (VMA) and is kept in the image at a fixed load address (LMA), which
 * demo.toml names as its relocation source. */
SECTIONS {
    .low0 0x0C000000 : AT(0x0C0E0000) { KEEP(*(.low0)) }
    .low600 0x0C000600 : AT(0x0C0E1000) { KEEP(*(.low600)) }
    .ovl_a 0x0C500000 : AT(0x0C0E2000) { KEEP(*(.ovl_a.head)) KEEP(*(SORT(.ovl_a.text.*))) }
    .ovl_b 0x0C500000 : AT(0x0C0E6000) { KEEP(*(.ovl_b.head)) KEEP(*(SORT(.ovl_b.text.*))) }
    /* The last one is padded to its relocation size, so that the image holds all of it. */
    .plugin 0x0C600000 : AT(0x0C0EA000) { KEEP(*(.plugin.head)) KEEP(*(SORT(.plugin.text.*))) . = 0x1000; }
    __low0_lma = LOADADDR(.low0);
    __low600_lma = LOADADDR(.low600);
    __ovl_a_lma = LOADADDR(.ovl_a);
    __ovl_b_lma = LOADADDR(.ovl_b);
    __plugin_lma = LOADADDR(.plugin);
    __low0_size = SIZEOF(.low0);
    __low600_size = SIZEOF(.low600);
} INSERT AFTER .bss;
ASSERT(__bss_end <= 0x0C0E0000, "demo: the main image reaches the relocated units' load addresses")
/* Below the system information block the BIOS keeps at 0x8C000068. */
ASSERT(SIZEOF(.low0) <= 0x68, "demo: .low0 reaches the BIOS's system information")
ASSERT(SIZEOF(.low600) <= 0x100, "demo: .low600 is larger than its relocation")
ASSERT(SIZEOF(.ovl_a) <= 0x4000 && SIZEOF(.ovl_b) <= 0x4000, "demo: an overlay is too large")
ASSERT(SIZEOF(.plugin) <= 0x1000, "demo: the plug-in is larger than its relocation")
