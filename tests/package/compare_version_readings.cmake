# The version resource of a Windows binary read twice, by read_version_info.py from the PE file and
# by the Windows version API under wine: both readings must agree line by line (the API has no
# image version, the one line it lacks), so that the reader's checks are the ones Windows sees.
#   -DBINARY=file -DPYTHON=python3 -DREADER=read_version_info.py -DQUERY=program -DEMULATOR=program
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${PYTHON} ${READER} ${BINARY})
string(REGEX REPLACE "^image version: [^\n]*\n" "" from_file "${out}")
run(${EMULATOR} ${QUERY} ${BINARY})
string(REPLACE "\r\n" "\n" from_windows "${out}")
message(STATUS "${from_windows}")
if(NOT from_windows STREQUAL from_file)
  message(FATAL_ERROR "Windows reads\n${from_windows}\nthe reader reads\n${from_file}")
endif()
if(NOT from_windows MATCHES "\n  FileVersion: [0-9]+\\.[0-9]+\\.[0-9]+\n")
  message(FATAL_ERROR "Windows finds no FileVersion string")
endif()
