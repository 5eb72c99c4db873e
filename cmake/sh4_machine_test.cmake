# vesta_sh4_machine_test(PROGRAM prog SOURCES src.S src.c ... [INCLUDES dir ...] [DEPENDS ...]
#                        TEST test.cpp LIBS lib ... LABELS label ...
#                        INTERP_TEST name
#                        ID id EXTRA address ... UNITS_TARGET units TRANSLATED_TEST name)
#
# A machine test driven by guest code: the SH-4 program `prog`, linked at 0x0C000000 (its VBR)
# with the machine test programs' shared entries and guest header (testdata/sh4) in reach, and
# the test program TEST built against it as INTERP_TEST. When the recompiler is part of the
# build the image is also translated (configuration ${ID}_prog.toml, one unit named ID; EXTRA
# lists the entries reached only through VBR) into UNITS_TARGET, and TEST is built again with
# those units as TRANSLATED_TEST. The test sees the image's path as VESTA_MACHINE_IMAGE and,
# in its translated build, VESTA_MACHINE_TRANSLATED; INCLUDES are in reach of the test too.
function(vesta_sh4_machine_test)
  cmake_parse_arguments(A "" "PROGRAM;TEST;INTERP_TEST;ID;UNITS_TARGET;TRANSLATED_TEST"
                        "SOURCES;INCLUDES;DEPENDS;LIBS;LABELS;EXTRA" ${ARGN})
  vesta_sh4_program(${A_PROGRAM}
    SOURCES ${A_SOURCES}
    INCLUDES ${A_INCLUDES} ${PROJECT_SOURCE_DIR}/testdata/sh4
    LINK_ADDRESS 0x0C000000
    DEPENDS ${A_DEPENDS})
  set(bin $<TARGET_PROPERTY:${A_PROGRAM},VESTA_SH4_BIN>)

  vesta_test(${A_INTERP_TEST} SOURCES ${A_TEST} LIBS ${A_LIBS} LABELS ${A_LABELS})
  target_include_directories(${A_INTERP_TEST} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${A_INTERP_TEST} PRIVATE VESTA_MACHINE_IMAGE="${bin}")
  add_dependencies(${A_INTERP_TEST} ${A_PROGRAM})

  include(${PROJECT_SOURCE_DIR}/tools/sh4recomp/sh4recomp.cmake OPTIONAL)
  if(NOT COMMAND sh4recomp_translate)
    return()
  endif()
  list(JOIN A_EXTRA ", " extra)
  set(toml ${CMAKE_CURRENT_BINARY_DIR}/${A_ID}_prog.toml)
  file(GENERATE OUTPUT ${toml} CONTENT
    "[game]\nid = \"${A_ID}\"\ntitle = \"${A_ID}\"\n[binary]\npath = \"${bin}\"\nload_address = 0x0C000000\nentry = 0x0C000000\n[functions]\nextra = [${extra}]\n")
  sh4recomp_translate(${A_UNITS_TARGET} CONFIG ${toml} UNITS ${A_ID}
    DEPENDS ${A_PROGRAM} ${bin})
  vesta_test(${A_TRANSLATED_TEST} SOURCES ${A_TEST}
    LIBS ${A_UNITS_TARGET} ${A_LIBS} LABELS ${A_LABELS})
  target_include_directories(${A_TRANSLATED_TEST} PRIVATE ${A_INCLUDES})
  target_compile_definitions(${A_TRANSLATED_TEST} PRIVATE VESTA_MACHINE_TRANSLATED
    VESTA_MACHINE_IMAGE="${bin}")
  set_target_properties(${A_TRANSLATED_TEST} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
