# Checks kelpa.lib as an MSVC project uses it: its members are import records in MSVC's short
# format, one per exported name, each imported by its name; a host compiled for the MSVC target
# and linked by lld-link (MSVC's command line) against it alone imports every name from
# kelpa.dll; and, where the Windows programs can run, that host loads the filter and calls it.
#   -DLIBRARY=kelpa.lib -DNAMES=list-file -DREADOBJ=llvm-readobj -DOBJDUMP=tool -DCLANG=clang
#   -DLLD_LINK=lld-link -DINCLUDE=dir -DSOURCE=host.c -DWORK=dir
#   [-DFILTER=dll -DBRISOL=dll -DFERRANT=dll -DEMULATOR=program]
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

file(STRINGS ${NAMES} expected)
list(SORT expected)

function(require_names what actual)
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}\n  ${actual}\nnot\n  ${expected}")
  endif()
endfunction()

# One block per member. The import records say how the DLL's export is found (by name, not by
# ordinal, and not decorated) and give the two symbols a link resolves: NAME and __imp_NAME.
run(${READOBJ} ${LIBRARY})
string(REGEX MATCHALL "Format: COFF-import-file\n[^\n]*\nName type: [^\n]*\nSymbol: [^\n]*\nSymbol: [^\n]*"
       records "${out}")
set(imported "")
foreach(record IN LISTS records)
  string(REGEX MATCH "Name type: ([^\n]*)\nSymbol: __imp_([^\n]*)\nSymbol: ([^\n]*)" ignored
         "${record}")
  if(NOT CMAKE_MATCH_1 STREQUAL "name" OR NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_3)
    message(FATAL_ERROR "${LIBRARY} holds an import record not by plain name:\n${record}")
  endif()
  list(APPEND imported ${CMAKE_MATCH_3})
endforeach()
require_names("${LIBRARY} holds import records for" "${imported}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${CLANG} -print-resource-dir)
string(STRIP "${out}" resource_dir)
run(${CLANG} --target=x86_64-pc-windows-msvc -fms-compatibility -ffreestanding -nostdinc
    -isystem ${resource_dir}/include -I${INCLUDE} -Wall -Wextra -Werror -c ${SOURCE}
    -o ${WORK}/host.obj)
run(${LLD_LINK} /nologo /nodefaultlib /entry:HostEntry /subsystem:console /out:${WORK}/host.exe
    ${WORK}/host.obj ${LIBRARY})

# The host's import table: one block for kelpa.dll, one "address hint name" line per function.
run(${OBJDUMP} -p ${WORK}/host.exe)
if(NOT out MATCHES "DLL Name: kelpa.dll\n[^\n]*Member-Name[^\n]*\n(([^\n]+\n)*)")
  message(FATAL_ERROR "the host linked against ${LIBRARY} imports nothing from kelpa.dll:\n${out}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${CMAKE_MATCH_1}")
set(functions "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*[ \t]" "" function "${line}")
  list(APPEND functions ${function})
endforeach()
require_names("the host linked against ${LIBRARY} imports" "${functions}")
list(LENGTH functions count)
message(STATUS "${count} names imported from kelpa.dll through ${LIBRARY}")

if(EMULATOR)
  foreach(file IN ITEMS ${FILTER} ${BRISOL} ${FERRANT})
    file(COPY ${file} DESTINATION ${WORK})
  endforeach()
  execute_process(COMMAND ${EMULATOR} ${WORK}/host.exe WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the host linked against ${LIBRARY} failed (status ${rc})")
  endif()
  message(STATUS "the host linked against ${LIBRARY} loaded the filter and called it")
endif()
file(REMOVE_RECURSE ${WORK})
