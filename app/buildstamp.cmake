# Writes the build stamp: when and by whom the program was built. Run at
# every build; with SOURCE_DATE_EPOCH set the time and date come from it, in
# UTC, and the user from DA7DARUZ_BUILD_USER, so a packaged build comes out
# the same every time.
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
