# Writes the build stamp: when and by whom the program was built. Run at
# every build; with SOURCE_DATE_EPOCH set the time and date come from it, in
# UTC, and the user from DA7DARUZ_BUILD_USER, so a packaged build comes out
# the same every time. With INPUTS (files parted by |: what the program is
# made of) it leaves a stamp alone while they are the same as when it was
# written, so the program is not linked again for nothing.
if(DEFINED INPUTS AND NOT INPUTS STREQUAL "")
  string(REPLACE "|" ";" inputs "${INPUTS}")
  set(digests "")
  foreach(input IN LISTS inputs)
    file(SHA256 "${input}" digest)
    string(APPEND digests "${digest} ${input}\n")
  endforeach()
  if(EXISTS "${OUTPUT}" AND EXISTS "${OUTPUT}.inputs")
    file(READ "${OUTPUT}.inputs" before)
    if(before STREQUAL digests)
      return()
    endif()
  endif()
  file(WRITE "${OUTPUT}.inputs" "${digests}")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP time "%H:%M:%S" UTC)
  string(TIMESTAMP date "%Y/%m/%d" UTC)
  set(user "$ENV{DA7DARUZ_BUILD_USER}")
else()
  string(TIMESTAMP time "%H:%M:%S")
  string(TIMESTAMP date "%Y/%m/%d")
  set(user "")
endif()
if(user STREQUAL "")
  execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
string(REPLACE "\\" "\\\\" user "${user}")
string(REPLACE "\"" "\\\"" user "${user}")
file(WRITE "${OUTPUT}.new" "#include \"app/buildstamp.h\"\n\n"
     "const TBuildStamp buildstamp{\"${time}\", \"${date}\", \"${user}\"};\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
