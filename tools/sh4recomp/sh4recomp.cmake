# sh4recomp_translate(<target> CONFIG <game.toml> UNITS <unit>... [DEPENDS <file or target>...]
#                     [REPLAY_SCOPE] [SHARDS <unit>=<n>...])
#
# Runs sh4recomp on the configuration into ${CMAKE_CURRENT_BINARY_DIR}/<target>.gen/ and makes
# <target> an OBJECT library of the units named (one <unit>.cpp each), so that every unit's
# static initialiser is linked. Units are compiled at -O2 whatever the build type: the form of
# translated code relies on sibling calls, which g++ only makes when optimising. Link the
# target into an executable with ENABLE_EXPORTS so that plain entries keep external names in
# the host's stack walk (-rdynamic). REPLAY_SCOPE (development builds) makes every translated
# function carry the replay checker's scope, for `vesta --replay`. SHARDS <unit>=<n> writes that
# unit as n files (<unit>.cpp, <unit>.2.cpp to <unit>.<n>.cpp) that compile side by side.
function(sh4recomp_translate target)
  cmake_parse_arguments(A "REPLAY_SCOPE" "CONFIG" "UNITS;DEPENDS;SHARDS" ${ARGN})
  set(flags)
  if(A_REPLAY_SCOPE)
    set(flags --replay-scope)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen)
  set(outs)
  foreach(unit IN LISTS A_UNITS)
    list(APPEND outs ${dir}/${unit}.cpp)
  endforeach()
  foreach(shard IN LISTS A_SHARDS)
    if(NOT shard MATCHES "^([^=]+)=([0-9]+)$")
      message(FATAL_ERROR "sh4recomp_translate(${target}): SHARDS ${shard}: expected <unit>=<n>")
    endif()
    foreach(k RANGE 2 ${CMAKE_MATCH_2})
      list(APPEND outs ${dir}/${CMAKE_MATCH_1}.${k}.cpp)
    endforeach()
    list(APPEND flags --shards ${shard})
  endforeach()
  set(stamp ${dir}/stamp)
  add_custom_command(OUTPUT ${stamp} BYPRODUCTS ${outs}
    COMMAND $<TARGET_FILE:sh4recomp> --config ${A_CONFIG} --out ${dir} ${flags}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS sh4recomp ${A_CONFIG} ${A_DEPENDS}
    COMMENT "sh4recomp ${target}" VERBATIM)
  add_custom_target(${target}_gen DEPENDS ${stamp})
  add_library(${target} OBJECT ${outs})
  add_dependencies(${target} ${target}_gen)
  target_link_libraries(${target} PUBLIC vesta_sh4)
  if(A_REPLAY_SCOPE)
    target_link_libraries(${target} PUBLIC vesta_devinterp_replay)
  endif()
  # The SLP vectorizer packs the stores of a block's registers into vector shuffles: slower.
  # Scheduling after register allocation and points-to analysis cost a fifth of the compile
  # and gain nothing measurable on these functions; nor do value-range propagation, the
  # loop optimisers (the blocks' gotos give them little to work on) and the IPA analyses of the
  # cold store calls, which together cost a tenth. No hot/cold splitting: the cold paths (slow
  # accesses, due polls) stay inside the function's own symbol, which the stack walk names. No
  # identical code folding either: a copy's guard tells a function by its pointer alone
  # (cached_is in sh4/abi.h).
  target_compile_options(${target} PRIVATE -O2 -foptimize-sibling-calls -fno-math-errno
    -fno-tree-pre -fno-gcse -fno-tree-vrp -fno-ipa-modref -fno-ipa-icf -fno-ipa-sra -fno-tree-ch
    -fno-tree-loop-im -fno-ivopts -fno-tree-loop-optimize -fno-tree-slp-vectorize
    -fno-schedule-insns2 -fno-tree-pta -fno-reorder-blocks-and-partition
    ${VESTA_GUEST_FP} -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable)
  # Units are large machine-made functions: full debug info and sanitizer instrumentation
  # multiply their compile time (minutes a unit) for little gain. Line tables keep the
  # stack walk's file:line; the sanitizer build still instruments the runtime, the memory map
  # and the interpreter that the units call, and the differential tests check the units.
  target_compile_options(${target} PRIVATE -g1)
  if(VESTA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
