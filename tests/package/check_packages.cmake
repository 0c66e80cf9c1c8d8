# Makes the release archives with CPack, unpacks each, checks that it holds exactly its files,
# and runs what is inside: the integrator's filter loaded by a host beside the host's libraries,
# the tools' kelpa-host on the example archive.
#   -DBUILD=dir -DCPACK=program -DWORK=dir -DVERSION=x.y.z -DPLATFORM=name -DWINDOWS=0|1 -DSPLIT_DEBUG=0|1
#   -DINTEGRATION=list-file -DTOOLS=list-file -DEXAMPLE=archive -DLOADER=program
#   -DBRISOL=lib -DFERRANT=lib -DOBJDUMP=tool -DPYTHON=python3 -DVERSION_READER=script
#   -DCHECK_LOADING=script [-DEMULATOR=program]
#   Windows: -DPDB_CHECK=script -DPDB_TOOLS=options -DNAMES=list-file
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# unpack(name list-file): unpacks WORK/out/name.EXT into WORK/name and requires exactly the
# files of the list in it.
function(unpack name list_file)
  if(WINDOWS)
    set(archive ${WORK}/out/${name}.zip)
  else()
    set(archive ${WORK}/out/${name}.tar.gz)
  endif()
  if(NOT EXISTS ${archive})
    message(FATAL_ERROR "CPack made no ${archive}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${WORK})
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${WORK}/${name} ${WORK}/${name}/*)
  file(STRINGS ${list_file} expected)
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${archive} holds\n  ${found}\nnot\n  ${expected}")
  endif()
  string(REPLACE ";" "\n  " contents "${found}")
  message(STATUS "${name}:\n  ${contents}")
endfunction()

# The binary is stripped and names its debug file, which holds the debug information. On Windows
# that is the PDB beside it, read back as a debugger reads it (the filter's: its 21 exports).
function(require_split_debug binary)
  if(WINDOWS)
    set(checks "")
    if(binary MATCHES "/kelpa\\.dll$")
      set(checks --names ${NAMES})
    endif()
    run(${PYTHON} ${PDB_CHECK} ${binary} ${PDB_TOOLS} ${checks})
    run(${OBJDUMP} -h ${binary})
    if(out MATCHES "\\.debug_info")
      message(FATAL_ERROR "${binary} still holds DWARF debug information")
    endif()
    return()
  endif()
  run(${OBJDUMP} -h ${binary})
  if(out MATCHES "\\.debug_info" OR NOT out MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${binary} is not stripped with a debug link")
  endif()
  run(${OBJDUMP} -h ${binary}.debug)
  if(NOT out MATCHES "\\.debug_info")
    message(FATAL_ERROR "${binary}.debug holds no debug information")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
foreach(config CPackConfig CPackToolsConfig)
  run(${CPACK} --config ${BUILD}/${config}.cmake -B ${WORK}/out)
endforeach()

set(integration kelpa-${VERSION}-${PLATFORM})
unpack(${integration} ${INTEGRATION})
if(WINDOWS)
  set(filter ${WORK}/${integration}/bin/kelpa.dll)
  run(${PYTHON} ${VERSION_READER} ${filter} --version ${VERSION}
      --expect OriginalFilename=kelpa.dll --contains LegalCopyright=MIT)
else()
  set(filter ${WORK}/${integration}/lib/libkelpa.so.${VERSION})
endif()
if(SPLIT_DEBUG)
  require_split_debug(${filter})
endif()
run(${CMAKE_COMMAND} -DFOLDER=${WORK}/host -DFILTER=${filter} -DBRISOL=${BRISOL}
    -DFERRANT=${FERRANT} -DLOADER=${LOADER} -DEMULATOR=${EMULATOR} -P ${CHECK_LOADING})

set(tools kelpa-tools-${VERSION}-${PLATFORM})
unpack(${tools} ${TOOLS})
if(WINDOWS)
  set(program ${WORK}/${tools}/kelpa-host.exe)
else()
  set(program ${WORK}/${tools}/kelpa-host)
endif()
if(SPLIT_DEBUG AND WINDOWS)
  foreach(binary kelpa-host.exe kelpa.dll brisol.dll ferrant.dll)
    require_split_debug(${WORK}/${tools}/${binary})
  endforeach()
endif()
run(${EMULATOR} ${program} --version)
if(NOT out MATCHES "^kelpa-host ${VERSION}\nfilter [^\n]*${tools}[\\/][^\n]*, built ")
  message(FATAL_ERROR "kelpa-host --version from the tools archive says:\n${out}")
endif()
run(${EMULATOR} ${program} list ${EXAMPLE})
if(NOT out MATCHES "example/README.txt")
  message(FATAL_ERROR "kelpa-host from the tools archive lists:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
