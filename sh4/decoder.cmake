# Decoder and disassembly text: the one table of SH-4 forms and what reads it.
vesta_library(vesta_sh4_decode SOURCES decoder.cpp format.cpp)

vesta_test(sh4_decoder_test SOURCES decoder_test.cpp LIBS vesta_sh4_decode LABELS sh4 sh4-interp)
vesta_test(sh4_format_test SOURCES format_test.cpp LIBS vesta_sh4_decode LABELS sh4 sh4-interp)

# The external truth for the disassembly text: binutils' SH-4 disassembler on every word.
find_program(VESTA_SH4_OBJDUMP sh4-linux-gnu-objdump REQUIRED)
vesta_test(sh4_format_objdump_test SOURCES format_objdump_test.cpp LIBS vesta_sh4_decode
           LABELS sh4 sh4-interp)
target_compile_definitions(sh4_format_objdump_test PRIVATE
                           VESTA_SH4_OBJDUMP="${VESTA_SH4_OBJDUMP}")
