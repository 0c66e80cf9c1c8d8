# Checks kelpa-host's manual page: groff formats it without a single warning, and it says what
# --help says, line for line (both are made from one text; this catches a maker that drops or
# mangles a part of it).
#   -DGROFF=program -DPAGE=kelpa-host.1 -DPROGRAM=kelpa-host
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE} RESULT_VARIABLE rc
                OUTPUT_VARIABLE ignored ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww on ${PAGE} (status ${rc}):\n${warnings}")
endif()

# Plain text, without hyphenation and on lines long enough that no word is broken.
run(${GROFF} -man -Tascii -P-cbou -rHY=0 -rLL=250n ${PAGE})
string(REGEX REPLACE "[ \t\n]+" " " page "${out}")
run(${PROGRAM} --help)
string(REPLACE "\n" ";" help_lines "${out}")
set(count 0)
foreach(line IN LISTS help_lines)
  string(REGEX REPLACE "^usage: " "" line "${line}")
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  string(STRIP "${line}" line)
  # Headings become the page's own section headings.
  if(line STREQUAL "" OR line MATCHES "^[A-Z][A-Za-z ]*:$")
    continue()
  endif()
  string(FIND "${page}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page lacks this line of --help:\n  ${line}\npage:\n${page}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
message(STATUS "${PAGE}: no warnings; all ${count} lines of --help in it")
