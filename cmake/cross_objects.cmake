# _vesta_cross_objects(<out_var> COMPILER cc LABEL text NAME program DIR dir
#                      FLAGS flag ... [INCLUDES dir ...] [C_FLAGS flag ...]
#                      SOURCES src ... [DEPENDS file-or-target ...])
#
# The compiles of a cross-built program (sh4_program.cmake, arm7_program.cmake): one object a
# source in DIR, named <index>_<file name>.o so that two sources of one name stay apart, with its
# dependency file. The compiler gets FLAGS, the INCLUDES and C_FLAGS in that order; DEPENDS is
# what every compile needs first. The objects, in source order, go to out_var.
include_guard(GLOBAL)

function(_vesta_cross_objects out_var)
  cmake_parse_arguments(A "" "COMPILER;LABEL;NAME;DIR" "FLAGS;INCLUDES;C_FLAGS;SOURCES;DEPENDS"
                        ${ARGN})
  set(includes)
  foreach(inc IN LISTS A_INCLUDES)
    get_filename_component(inc ${inc} ABSOLUTE)
    list(APPEND includes -I${inc})
  endforeach()
  set(objects)
  set(index 0)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    math(EXPR index "${index} + 1")
    set(obj ${A_DIR}/${index}_${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${A_COMPILER} ${A_FLAGS} ${includes} ${A_C_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${A_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "${A_LABEL} ${base} (${A_NAME})" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()
