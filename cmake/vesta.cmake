# Project-wide compile settings and the helpers every component uses.

# Guest floating point runs on the host FPU: never -ffast-math (it switches flush-to-zero on for
# the whole process), and keep rounding-mode changes and separate multiply/add visible.
set(VESTA_WARNINGS -Wall -Wextra)
set(VESTA_GUEST_FP -frounding-math -ffp-contract=off)

if(VESTA_SANITIZE)
  set(VESTA_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VESTA_SAN_FLAGS})
  add_link_options(${VESTA_SAN_FLAGS})
endif()

# vesta_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(vesta_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${VESTA_WARNINGS} ${VESTA_GUEST_FP})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS})
  endif()
endfunction()

# vesta_test(name SOURCES ... LIBS ... LABELS ...): one GoogleTest program, its cases
# registered with ctest one by one under the given labels.
function(vesta_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VESTA_WARNINGS} ${VESTA_GUEST_FP})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # List-valued properties do not survive gtest_discover_tests' argument passing (only the first
  # label would stick), so they are set on the discovered cases by a file ctest reads after them.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(WRITE "${props}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${A_LABELS}]==]")
  if(A_ENV)
    file(APPEND "${props}" " ENVIRONMENT [==[${A_ENV}]==]")
  endif()
  file(APPEND "${props}" ")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/sh4_program.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/arm7_program.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sh4_machine_test.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)

# Adds every subfolder of the current folder that has a CMakeLists.txt, so tools and titles
# join the build one at a time.
function(vesta_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d IN LISTS dirs)
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
