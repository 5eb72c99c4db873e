# vesta_sh4: the runtime translated code calls (abi_bare: helpers, host FP mode, FSCA table,
# function registry, calls, resumes and non-local returns). Generated code includes sh4/abi.h.
vesta_library(vesta_sh4 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guest_ram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fenv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abi_bare.cpp)

vesta_test(vesta_sh4_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guest_ram_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fsca_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_static_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/abi_bare_test.cpp
  LIBS vesta_sh4
  LABELS sh4)

vesta_test(vesta_sh4_trace_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/abi_trace_test.cpp
  LIBS vesta_sh4
  LABELS sh4
  ENV VESTA_TRACE_NONLOCAL=1)

# Costs of the lookup and return paths; not a test: run build/sh4/sh4_abi_bench by hand.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(sh4_abi_bench ${CMAKE_CURRENT_LIST_DIR}/abi_bench.cpp)
  target_compile_options(sh4_abi_bench PRIVATE ${VESTA_WARNINGS} ${VESTA_GUEST_FP})
  target_link_libraries(sh4_abi_bench PRIVATE vesta_sh4 benchmark::benchmark)
endif()

vesta_test(vesta_sh4_div1_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/div1_test.cpp
  LIBS vesta_sh4
  LABELS sh4)
