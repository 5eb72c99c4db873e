# The shared SH-4 test programs, built for SH-4 by vesta_sh4_program at -O0 and -O2.
# Include this file (it guards itself) and use:
#   VESTA_SH4_C_PROGRAMS    names of the C programs (intmath, control, fpmath); each has the
#                           targets sh4prog_<name>_O0 and sh4prog_<name>_O2
#   VESTA_SH4_ASM_PROGRAMS  names of the hand-written assembly programs; target sh4prog_<name>
#   VESTA_SH4_PROGRAM_DIR   this folder (the C sources, prog.h; the host reference build
#                           compiles the same C files)
# Every program starts at 0x8C010000: r4 = output buffer, r5 = scale, r15 = stack, pr = return
# address; the number of words written comes back in r0.
include_guard(GLOBAL)

set(VESTA_SH4_PROGRAM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VESTA_SH4_C_PROGRAMS intmath control fpmath)
set(VESTA_SH4_ASM_PROGRAMS)

foreach(prog IN LISTS VESTA_SH4_C_PROGRAMS)
  foreach(opt O0 O2)
    vesta_sh4_program(sh4prog_${prog}_${opt}
      SOURCES ${VESTA_SH4_PROGRAM_DIR}/crt0.S ${VESTA_SH4_PROGRAM_DIR}/${prog}.c
      INCLUDES ${VESTA_SH4_PROGRAM_DIR}
      OPT -${opt})
  endforeach()
endforeach()

foreach(prog IN LISTS VESTA_SH4_ASM_PROGRAMS)
  vesta_sh4_program(sh4prog_${prog} SOURCES ${VESTA_SH4_PROGRAM_DIR}/${prog}.S)
endforeach()
