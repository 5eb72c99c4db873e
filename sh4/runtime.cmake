# vesta_sh4: the runtime translated code calls (abi_bare: helpers, host FP mode, FSCA table,
# function registry, calls, resumes and non-local returns). Generated code includes sh4/abi.h.
vesta_library(vesta_sh4 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fenv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abi_bare.cpp)
