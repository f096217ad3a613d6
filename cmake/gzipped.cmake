# gzipped(TARGET FILE...): makes FILE.gz beside each configured FILE in the
# current binary folder at every build that changes it, as Debian wants its
# manual pages and changelogs; -n keeps the time out of the bytes.
find_program(GZIP gzip REQUIRED)
function(gzipped target)
  set(outputs)
  foreach(file ${ARGN})
    set(in ${CMAKE_CURRENT_BINARY_DIR}/${file})
    add_custom_command(OUTPUT ${in}.gz
      COMMAND ${GZIP} -9 -n -c ${in} > ${in}.gz
      DEPENDS ${in})
    list(APPEND outputs ${in}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
