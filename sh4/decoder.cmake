# Decoder and disassembly text: the one table of SH-4 forms and what reads it.
vesta_library(vesta_sh4_decode SOURCES decoder.cpp format.cpp)

vesta_test(sh4_decoder_test SOURCES decoder_test.cpp LIBS vesta_sh4_decode LABELS sh4 sh4-interp)
vesta_test(sh4_format_test SOURCES format_test.cpp LIBS vesta_sh4_decode LABELS sh4 sh4-interp)
