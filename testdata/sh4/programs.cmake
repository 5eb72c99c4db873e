# The shared SH-4 test programs. Include this file from any component's CMakeLists.txt; the
# targets are defined once, by the first include. It provides:
#   VESTA_SH4_C_PROGRAMS      the C programs (intmath, control, fpmath); each is built at -O0
#                             and -O2 as targets sh4prog_<name>_O0 and sh4prog_<name>_O2
#   VESTA_SH4_ASM_PROGRAMS    the hand-written assembly programs; targets sh4prog_<name>
#   VESTA_SH4_PROGRAM_TARGETS all of those targets (for add_dependencies)
#   VESTA_SH4_PROGRAM_DIR     this folder: the sources, prog.h and host_refs.h
#   VESTA_SH4_PROGRAM_BIN_DIR where the images are: sh4prog_<name>[_O0|_O2].bin (and .elf, .map)
#   vesta_sh4_host_refs       a host library of the same C programs, entries prog_run_<name>
#                             (declared in host_refs.h): the reference results
# Every program starts at 0x8C010000: r4 = output buffer, r5 = scale, r15 = stack, pr = return
# address; the number of 32-bit words written comes back in r0 (see prog.h).
set(VESTA_SH4_PROGRAM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VESTA_SH4_PROGRAM_BIN_DIR ${CMAKE_BINARY_DIR}/testdata/sh4)
set(VESTA_SH4_C_PROGRAMS intmath control fpmath)
set(VESTA_SH4_ASM_PROGRAMS fpu_forms system_forms)
set(VESTA_SH4_PROGRAM_TARGETS)
foreach(prog IN LISTS VESTA_SH4_C_PROGRAMS)
  list(APPEND VESTA_SH4_PROGRAM_TARGETS sh4prog_${prog}_O0 sh4prog_${prog}_O2)
endforeach()
foreach(prog IN LISTS VESTA_SH4_ASM_PROGRAMS)
  list(APPEND VESTA_SH4_PROGRAM_TARGETS sh4prog_${prog})
endforeach()

include_guard(GLOBAL)

foreach(prog IN LISTS VESTA_SH4_C_PROGRAMS)
  foreach(opt O0 O2)
    vesta_sh4_program(sh4prog_${prog}_${opt}
      SOURCES ${VESTA_SH4_PROGRAM_DIR}/crt0.S ${VESTA_SH4_PROGRAM_DIR}/${prog}.c
      INCLUDES ${VESTA_SH4_PROGRAM_DIR}
      OPT -${opt}
      OUTPUT_DIR ${VESTA_SH4_PROGRAM_BIN_DIR})
  endforeach()
endforeach()

foreach(prog IN LISTS VESTA_SH4_ASM_PROGRAMS)
  vesta_sh4_program(sh4prog_${prog} SOURCES ${VESTA_SH4_PROGRAM_DIR}/${prog}.S
    OUTPUT_DIR ${VESTA_SH4_PROGRAM_BIN_DIR})
endforeach()

# The host build of the C programs, each under its own entry name.
set(host_refs)
foreach(prog IN LISTS VESTA_SH4_C_PROGRAMS)
  set(ref ${VESTA_SH4_PROGRAM_BIN_DIR}/host_ref/${prog}.c)
  file(CONFIGURE OUTPUT ${ref} CONTENT
    "#define prog_run prog_run_${prog}\n#include \"${VESTA_SH4_PROGRAM_DIR}/${prog}.c\"\n" @ONLY)
  list(APPEND host_refs ${ref})
endforeach()
add_library(vesta_sh4_host_refs STATIC ${host_refs})
target_include_directories(vesta_sh4_host_refs PRIVATE ${VESTA_SH4_PROGRAM_DIR})
target_compile_options(vesta_sh4_host_refs PRIVATE ${VESTA_WARNINGS} ${VESTA_GUEST_FP})
