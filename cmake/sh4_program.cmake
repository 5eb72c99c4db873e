# vesta_sh4_program(name SOURCES src.c src.S ...
#                   [LINK_ADDRESS 0x8C010000] [ENTRY _start] [OPT -O2]
#                   [C_FLAGS flag ...] [INCLUDES dir ...] [LINK_OPTIONS flag ...]
#                   [OUTPUT_DIR dir] [DEPENDS file-or-target ...])
#
# Builds a freestanding SH-4 program with Debian's sh4-linux-gnu-gcc into the build tree:
# <dir>/<name>.elf, <name>.bin (raw image, first byte at the link address) and <name>.map, where
# dir defaults to ${CMAKE_CURRENT_BINARY_DIR}. DEPENDS names what every compile needs first,
# such as a generated header the sources include. A custom target <name> builds them; its
# properties VESTA_SH4_BIN, VESTA_SH4_ELF and VESTA_SH4_LINK_ADDRESS give the paths and the
# address, e.g. for a test's ENV:
#     MY_BIN=$<TARGET_PROPERTY:my_prog,VESTA_SH4_BIN>
#
# Two faults of that tool chain are worked around for every program built here:
# - gcc 12.2's sh_treg_combine passes delete live T-bit compares at -O1 and above; every compile
#   loads tools/gcc-treg-plugin, which switches them off.
# - libgcc's floating-point to 64-bit integer conversions saturate wrongly; our own
#   (tools/sh4-libgcc/fix64.c) are linked ahead of -lgcc.
# Relocating the image (LINK_ADDRESS) also moves the stack-free start-up code with it: the
# program's sources bring their own entry (ENTRY, default _start).

include(${CMAKE_CURRENT_LIST_DIR}/cross_objects.cmake)

find_program(VESTA_SH4_CC sh4-linux-gnu-gcc)
find_program(VESTA_SH4_OBJCOPY sh4-linux-gnu-objcopy)
set(VESTA_SH4_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/sh4)
set(VESTA_SH4_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools)

# Flags for every SH-4 compile. -ffp-contract=off keeps float results equal to the host's (no
# fused FMAC); -fno-math-errno keeps sqrtf inline; --isa=sh4 refuses SH-4A-only words.
set(VESTA_SH4_CFLAGS -m4 -ml -ffreestanding -fno-builtin -fno-math-errno -fno-pic
    -ffunction-sections -fdata-sections -ffp-contract=off -Wa,--isa=sh4 -Wall -Wextra)

# The plugin is built once, with the host compiler and nothing of the project's flags (it is
# loaded into the cross compiler, so sanitizer options must stay out of it).
function(_vesta_sh4_plugin out_var)
  set(plugin ${CMAKE_BINARY_DIR}/tools/gcc-treg-plugin/treg_plugin.so)
  if(NOT TARGET vesta_sh4_treg_plugin)
    execute_process(COMMAND ${VESTA_SH4_CC} -print-file-name=plugin
                    OUTPUT_VARIABLE plugin_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS ${plugin_dir}/include/gcc-plugin.h)
      message(FATAL_ERROR "sh4 programs: no GCC plugin headers in ${plugin_dir}; "
                          "install gcc-12-plugin-dev-sh4-linux-gnu (tools/install-deps.sh)")
    endif()
    set(src ${VESTA_SH4_TOOLS_DIR}/gcc-treg-plugin/treg_plugin.cpp)
    add_custom_command(OUTPUT ${plugin}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools/gcc-treg-plugin
      COMMAND ${CMAKE_CXX_COMPILER} -shared -fPIC -fno-rtti -O2 -I${plugin_dir}/include
              ${src} -o ${plugin}
      DEPENDS ${src}
      COMMENT "Building the SH-4 gcc plugin treg_plugin.so" VERBATIM)
    add_custom_target(vesta_sh4_treg_plugin DEPENDS ${plugin})
  endif()
  set(${out_var} ${plugin} PARENT_SCOPE)
endfunction()

function(vesta_sh4_program name)
  cmake_parse_arguments(A "" "LINK_ADDRESS;ENTRY;OPT;OUTPUT_DIR" "SOURCES;C_FLAGS;INCLUDES;LINK_OPTIONS;DEPENDS" ${ARGN})
  if(NOT VESTA_SH4_CC OR NOT VESTA_SH4_OBJCOPY)
    message(FATAL_ERROR "sh4 programs: sh4-linux-gnu-gcc or sh4-linux-gnu-objcopy not found; "
                        "install gcc-sh4-linux-gnu and binutils-sh4-linux-gnu (tools/install-deps.sh)")
  endif()
  if(NOT A_LINK_ADDRESS)
    set(A_LINK_ADDRESS 0x8C010000)
  endif()
  if(NOT A_ENTRY)
    set(A_ENTRY _start)
  endif()
  if(NOT A_OPT)
    set(A_OPT -O2)
  endif()
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  _vesta_sh4_plugin(plugin)

  set(dir ${A_OUTPUT_DIR}/${name}.sh4)
  set(VESTA_SH4_LINK_ADDRESS ${A_LINK_ADDRESS})
  set(VESTA_SH4_ENTRY ${A_ENTRY})
  configure_file(${VESTA_SH4_SUPPORT_DIR}/link.ld.in ${dir}/link.ld @ONLY)

  _vesta_cross_objects(objects COMPILER ${VESTA_SH4_CC} LABEL "SH-4 ${A_OPT}" NAME ${name}
    DIR ${dir} FLAGS ${VESTA_SH4_CFLAGS} ${A_OPT} -fplugin=${plugin} INCLUDES ${A_INCLUDES}
    C_FLAGS ${A_C_FLAGS}
    SOURCES ${A_SOURCES} ${VESTA_SH4_TOOLS_DIR}/sh4-libgcc/fix64.c
    DEPENDS ${plugin} vesta_sh4_treg_plugin ${A_DEPENDS})

  set(elf ${A_OUTPUT_DIR}/${name}.elf)
  set(bin ${A_OUTPUT_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${VESTA_SH4_CC} -m4 -ml -nostdlib -nostartfiles -static -Wl,--gc-sections
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments -T ${dir}/link.ld
            -Wl,-Map=${A_OUTPUT_DIR}/${name}.map ${A_LINK_OPTIONS}
            ${objects} -lgcc -o ${elf}
    COMMAND ${VESTA_SH4_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${objects} ${dir}/link.ld
    COMMENT "Linking SH-4 program ${name}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${elf} ${bin})
  set_target_properties(${name} PROPERTIES VESTA_SH4_BIN ${bin} VESTA_SH4_ELF ${elf}
                        VESTA_SH4_LINK_ADDRESS ${A_LINK_ADDRESS})
endfunction()
