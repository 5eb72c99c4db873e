# vesta_arm7_program(name SOURCES src.c src.S ...
#                    [ENTRY _start] [OPT -O2] [STACK_TOP 0x200000]
#                    [C_FLAGS flag ...] [INCLUDES dir ...] [LINK_OPTIONS flag ...]
#                    [C_ARRAY symbol] [OUTPUT_DIR dir])
#
# Builds a freestanding program for the sound CPU (ARM architecture v4, ARM state) with
# Debian's arm-none-eabi-gcc into the build tree: <dir>/<name>.elf, <name>.bin (raw image, its
# first byte at sound-RAM address 0: the exception vectors) and <name>.map. With C_ARRAY the
# image is also written as a C array `symbol` to <name>.inc, for programs that carry it. A
# custom target <name> builds them; its properties VESTA_ARM7_BIN, VESTA_ARM7_ELF and
# VESTA_ARM7_INC give the paths.
#
# -march=armv4 keeps gcc from BX (which this core traps); the linker's --fix-v4bx turns
# libgcc's returns into MOV PC, LR. The sources bring their own vectors (.text.vectors) and
# start-up code; the link script gives them __bss_start, __bss_end and __stack_top.

include(${CMAKE_CURRENT_LIST_DIR}/cross_objects.cmake)

find_program(VESTA_ARM7_CC arm-none-eabi-gcc)
find_program(VESTA_ARM7_OBJCOPY arm-none-eabi-objcopy)
find_program(VESTA_ARM7_OBJDUMP arm-none-eabi-objdump)
find_program(VESTA_ARM7_AS arm-none-eabi-as)
set(VESTA_ARM7_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/arm7)

set(VESTA_ARM7_CFLAGS -march=armv4 -marm -ffreestanding -fno-builtin -nostdlib
    -fno-tree-loop-distribute-patterns
    -ffunction-sections -fdata-sections -Wall -Wextra)

function(vesta_arm7_program name)
  cmake_parse_arguments(A "" "ENTRY;OPT;STACK_TOP;C_ARRAY;OUTPUT_DIR"
                        "SOURCES;C_FLAGS;INCLUDES;LINK_OPTIONS" ${ARGN})
  if(NOT VESTA_ARM7_CC OR NOT VESTA_ARM7_OBJCOPY)
    message(FATAL_ERROR "arm7 programs: arm-none-eabi-gcc or arm-none-eabi-objcopy not found; "
                        "install gcc-arm-none-eabi and binutils-arm-none-eabi (tools/install-deps.sh)")
  endif()
  if(NOT A_ENTRY)
    set(A_ENTRY _start)
  endif()
  if(NOT A_OPT)
    set(A_OPT -O2)
  endif()
  if(NOT A_STACK_TOP)
    set(A_STACK_TOP 0x200000)
  endif()
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  set(dir ${A_OUTPUT_DIR}/${name}.arm7)
  set(VESTA_ARM7_ENTRY ${A_ENTRY})
  set(VESTA_ARM7_STACK_TOP ${A_STACK_TOP})
  configure_file(${VESTA_ARM7_SUPPORT_DIR}/link.ld.in ${dir}/link.ld @ONLY)

  _vesta_cross_objects(objects COMPILER ${VESTA_ARM7_CC} LABEL "ARM7 ${A_OPT}" NAME ${name}
    DIR ${dir} FLAGS ${VESTA_ARM7_CFLAGS} ${A_OPT} INCLUDES ${A_INCLUDES} C_FLAGS ${A_C_FLAGS}
    SOURCES ${A_SOURCES})

  set(elf ${A_OUTPUT_DIR}/${name}.elf)
  set(bin ${A_OUTPUT_DIR}/${name}.bin)
  set(outputs ${elf} ${bin})
  set(commands
    COMMAND ${VESTA_ARM7_CC} -march=armv4 -marm -nostdlib -nostartfiles -static
            -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noexecstack
            -Wl,--no-warn-rwx-segments -T ${dir}/link.ld
            -Wl,-Map=${A_OUTPUT_DIR}/${name}.map ${A_LINK_OPTIONS} ${objects} -lgcc -o ${elf}
    COMMAND ${VESTA_ARM7_OBJCOPY} -O binary ${elf} ${bin})
  set(inc "")
  if(A_C_ARRAY)
    set(inc ${A_OUTPUT_DIR}/${name}.inc)
    list(APPEND outputs ${inc})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -DIN=${bin} -DOUT=${inc} -DSYMBOL=${A_C_ARRAY}
                         -P ${VESTA_ARM7_SUPPORT_DIR}/bin2c.cmake)
  endif()
  add_custom_command(OUTPUT ${outputs}
    ${commands}
    DEPENDS ${objects} ${dir}/link.ld ${VESTA_ARM7_SUPPORT_DIR}/bin2c.cmake
    COMMENT "Linking ARM7 program ${name}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${outputs})
  set_target_properties(${name} PROPERTIES VESTA_ARM7_BIN ${bin} VESTA_ARM7_ELF ${elf}
                        VESTA_ARM7_INC "${inc}")
endfunction()
