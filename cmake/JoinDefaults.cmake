# cmake -P script: joins the built-in configuration sources into one script.
#   -DOUTPUT=<file>   the joined script
#   -DPINS=<file>     the pin table (JSON), bound to the constant githubApps
#   -DSOURCES=a|b|c   the JavaScript sources, in order ("|" separated)
# The output is rewritten only when its content changes, so an unchanged
# script does not trigger a rebuild of what embeds it.
if(NOT OUTPUT OR NOT PINS OR NOT SOURCES)
  message(FATAL_ERROR "JoinDefaults.cmake needs OUTPUT, PINS and SOURCES")
endif()

set(text "// @ts-nocheck\n// prettier-ignore\n/* eslint-disable */\n")
string(APPEND text "// Built-in configuration, joined at build time from defaults/. Do not edit.\n\n")

file(READ "${PINS}" pins)
string(REGEX REPLACE "[\r\n]+$" "" pins "${pins}")
string(APPEND text "const githubApps = ${pins};\n")

string(REPLACE "|" ";" sources "${SOURCES}")
foreach(src IN LISTS sources)
  file(READ "${src}" body)
  if(NOT body MATCHES "\n$")
    string(APPEND body "\n")
  endif()
  string(APPEND text "\n${body}")
endforeach()

file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
