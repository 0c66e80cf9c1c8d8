# Installs the build into a fresh prefix, checks what the prefix holds, then builds the small host
# against it with find_package(kelpa) and runs both of its programs, which load the filter
# through the package's development stubs.
#   -DBUILD=dir -DWORK=dir -DSOURCE=small-host-dir -DLOADER_SOURCE=file
#   -DEXPECTED=list-file -DWINDOWS=0|1 [-DTOOLCHAIN=file] [-DHOST_FLAGS=flags]
#   [-DEMULATOR=program]
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# Exactly the expected files: above all, none of the stand-in host libraries (the development
# stubs are in a folder of their own).
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
file(STRINGS ${EXPECTED} expected)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the prefix holds\n  ${installed}\nnot\n  ${expected}")
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja
              -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
              -DLOADER_SOURCE=${LOADER_SOURCE})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(HOST_FLAGS)
  list(APPEND configure -DCMAKE_C_FLAGS=${HOST_FLAGS} -DCMAKE_CXX_FLAGS=${HOST_FLAGS}
       -DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK}/build)

if(WINDOWS)
  set(suffix .exe)
  set(filter kelpa.dll)
else()
  set(suffix "")
  file(GLOB filter RELATIVE ${prefix}/lib ${prefix}/lib/libkelpa.so.*.*.*)
  list(FILTER filter EXCLUDE REGEX "\\.debug$")
endif()
run(${EMULATOR} ${WORK}/build/linked_host${suffix})
message(STATUS "${out}")
file(STRINGS ${BUILD}/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")
if(NOT out MATCHES "^kelpa ${version}: state size 960, filter built ")
  message(FATAL_ERROR "the linked host saw another package or filter")
endif()
run(${EMULATOR} ${WORK}/build/loading_host${suffix} ${WORK}/build/${filter})
if(NOT out MATCHES "query  2: 960 ")
  message(FATAL_ERROR "the loading host got an unexpected answer:\n${out}")
endif()

# The pkg-config file points at the installed header and filter, wherever the prefix is.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags kelpa)
string(STRIP "${out}" cflags)
run(${PKG_CONFIG} --variable=filter kelpa)
string(STRIP "${out}" pc_filter)
get_filename_component(pc_filter ${pc_filter} REALPATH)
if(NOT EXISTS ${pc_filter} OR NOT cflags MATCHES "^-I.*/include$")
  message(FATAL_ERROR "kelpa.pc gives ${cflags} and filter ${pc_filter}")
endif()
string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
if(NOT EXISTS ${include_dir}/kelpa/host_abi.h)
  message(FATAL_ERROR "kelpa.pc gives ${cflags}, which lacks kelpa/host_abi.h")
endif()
file(REMOVE_RECURSE ${WORK})
