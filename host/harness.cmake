# The developer harness's pieces of the host: the suggested configuration, the display-list
# dump, the replay checker's set-up, and their tests.
target_sources(vesta_host PRIVATE suggest_config.cpp ta_dump.cpp)
target_link_libraries(vesta_host PUBLIC vesta_devinterp_replay)

vesta_test(host_suggest_config_test SOURCES suggest_config_test.cpp LIBS vesta_host
  LABELS host harness)
vesta_test(host_ta_dump_test SOURCES ta_dump_test.cpp LIBS vesta_host LABELS host harness)

# The harness test program: functions the replay checker compares (translated with the replay
# scope, one with a wrong translation of our own), code the translation missed, a store that
# reaches nothing; and the host program around it.
vesta_sh4_program(host_harnessprog SOURCES harnessprog/entries.S harnessprog/prog.c
  INCLUDES testprog LINK_ADDRESS 0x8C010000)
set(host_harnessprog_bin ${CMAKE_CURRENT_BINARY_DIR}/host_harnessprog.bin)
set(host_harnessprog_toml ${CMAKE_CURRENT_BINARY_DIR}/host_harnessprog.toml)
file(WRITE ${host_harnessprog_toml}.in [=[
# Translation of the harness test program from its entries; sum3, indirect_only and the copied
# block stay out of reach of discovery. Linked in P1, as a boot file may be.
[game]
id = "harnessprog"
title = "harness test program"
region = "Europe"

[binary]
path = "host_harnessprog.bin"
load_address = 0x8C010000
link_address = 0x8C010000
entry = 0x8C010000

[functions]
extra = [0x8C010020, 0x8C010040, 0x8C010060, 0x8C010080, 0x8C0100A0, 0x8C0100C0]
pointers = false
sweep = false
]=])
configure_file(${host_harnessprog_toml}.in ${host_harnessprog_toml} COPYONLY)
sh4recomp_translate(host_harnessprog_units CONFIG ${host_harnessprog_toml} UNITS harnessprog
  DEPENDS host_harnessprog ${host_harnessprog_bin} REPLAY_SCOPE)
vesta_host_program(vesta_harnessprog UNITS host_harnessprog_units)
target_sources(vesta_harnessprog PRIVATE harnessprog/wrong_sum3.cpp)

vesta_test(host_harness_run_test SOURCES harness_run_test.cpp LIBS vesta_host
  LABELS host harness)
add_dependencies(host_harness_run_test vesta_harnessprog vesta_testprog)
target_compile_definitions(host_harness_run_test PRIVATE
  VESTA_HARNESSPROG_EXE="$<TARGET_FILE:vesta_harnessprog>"
  VESTA_HARNESSPROG_BIN="${host_harnessprog_bin}"
  VESTA_TESTPROG_EXE="$<TARGET_FILE:vesta_testprog>"
  VESTA_TESTPROG_BIN="${host_testprog_bin}")

# Two runs of the demo title through `vesta`, compared store by store.
function(vesta_harness_demo_test)
  if(NOT TARGET vesta OR NOT VESTA_TITLE_UNITS STREQUAL "demo_units" OR NOT TARGET demo_disc)
    return()
  endif()
  get_target_property(demo_dir demo_units BINARY_DIR)
  vesta_test(host_harness_demo_test SOURCES ${PROJECT_SOURCE_DIR}/host/harness_demo_test.cpp
    LIBS vesta_host vesta_render LABELS host harness demo)
  add_dependencies(host_harness_demo_test vesta demo_disc)
  target_compile_definitions(host_harness_demo_test PRIVATE VESTA_EXE="$<TARGET_FILE:vesta>"
    VESTA_DEMO_DISC_TOML="${demo_dir}/demo-disc.toml")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vesta_harness_demo_test)

# A development build of the demo title, every translated function carrying the replay scope:
# `vesta_demo_replay --config <demo-disc.toml> --replay` checks each of its calls against the
# interpreter. Built by hand only (its unit takes minutes to compile).
function(vesta_harness_demo_replay)
  if(NOT TARGET demo_units OR NOT TARGET demo)
    return()
  endif()
  get_target_property(demo_dir demo_units BINARY_DIR)
  sh4recomp_translate(demo_replay_units CONFIG ${demo_dir}/demo.toml
    UNITS demo demo_reloc_8c000000 demo_reloc_8c000600 demo_reloc_8c500000
          demo_reloc_8c500000_2 demo_reloc_8c600000
    DEPENDS demo ${demo_dir}/demo.bin REPLAY_SCOPE)
  vesta_host_program(vesta_demo_replay UNITS demo_replay_units)
  set_target_properties(demo_replay_units demo_replay_units_gen vesta_demo_replay
    PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vesta_harness_demo_replay)
