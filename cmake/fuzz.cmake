# libFuzzer targets. vesta_fuzz_target(name SOURCES ... LIBS ... SEEDS paths... [LABELS ...])
#
# With -DVESTA_FUZZ=ON (clang only; `make fuzz` configures build-fuzz so) each target is a
# libFuzzer program under ASan and UBSan, and the `fuzz` target runs every one of them for
# VESTA_FUZZ_SECONDS, seeded with its SEEDS, failing on any finding. In the ordinary builds the
# same sources link with a small driver that replays the seeds once, as a ctest case.
option(VESTA_FUZZ "Build the libFuzzer targets (clang)" OFF)
set(VESTA_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the fuzz target")

if(VESTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESTA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(VESTA_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link ${VESTA_FUZZ_FLAGS})
  add_link_options(${VESTA_FUZZ_FLAGS})
endif()

function(vesta_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;SEEDS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VESTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(VESTA_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VESTA_FUZZ_TARGETS ${name})
    set_property(GLOBAL PROPERTY VESTA_FUZZ_SEEDS_${name} "${A_SEEDS}")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${A_SEEDS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 120)
  endif()
endfunction()

# The `fuzz` target, made once every folder has registered its targets. Each program runs as a
# target of its own, so the build tool runs them side by side, one core each.
function(vesta_fuzz_finish)
  get_property(targets GLOBAL PROPERTY VESTA_FUZZ_TARGETS)
  set(runs)
  foreach(t IN LISTS targets)
    get_property(seeds GLOBAL PROPERTY VESTA_FUZZ_SEEDS_${t})
    add_custom_target(fuzz_run_${t}
      COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/fuzz/run.sh ${VESTA_FUZZ_SECONDS}
              $<TARGET_FILE:${t}> ${CMAKE_BINARY_DIR}/fuzz/${t} ${seeds}
      DEPENDS ${t} VERBATIM)
    list(APPEND runs fuzz_run_${t})
  endforeach()
  if(targets)
    add_custom_target(fuzz)
    add_dependencies(fuzz ${runs})
  else()
    add_custom_target(fuzz COMMAND ${CMAKE_COMMAND} -E echo "fuzz: no fuzz targets" VERBATIM)
  endif()
endfunction()
if(VESTA_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesta_fuzz_finish)
endif()
