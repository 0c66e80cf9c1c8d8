# Cross-build for 64-bit Windows: clang and lld for the mingw-w64 target, over Debian's mingw-w64
# runtime and its libstdc++ (posix thread model). clang writes CodeView and lld a PDB beside each
# binary, which is what Windows debuggers read. The tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kelpa_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${kelpa_mingw_triple})
set(CMAKE_CXX_COMPILER_TARGET ${kelpa_mingw_triple})
set(CMAKE_RC_COMPILER ${kelpa_mingw_triple}-windres)
# The tests read import and export tables in GNU objdump's layout; llvm's objcopy strips what lld
# links.
set(CMAKE_OBJDUMP /usr/bin/${kelpa_mingw_triple}-objdump CACHE FILEPATH "" FORCE)
# The sysroot keeps the build machine's own /usr/include out of the search.
set(CMAKE_SYSROOT /usr/${kelpa_mingw_triple})
set(CMAKE_FIND_ROOT_PATH /usr/${kelpa_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian names its mingw-w64 GCC folder by version and thread model (12-posix), which clang does
# not take for a GCC version, so the C++ headers and the GCC libraries are named here.
file(GLOB kelpa_mingw_gcc_dirs /usr/lib/gcc/${kelpa_mingw_triple}/*-posix)
if(NOT kelpa_mingw_gcc_dirs)
  message(FATAL_ERROR "no mingw-w64 GCC (posix) under /usr/lib/gcc/${kelpa_mingw_triple}")
endif()
list(SORT kelpa_mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET kelpa_mingw_gcc_dirs 0 kelpa_mingw_gcc)
set(kelpa_cxx_include ${kelpa_mingw_gcc}/include/c++)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${kelpa_cxx_include}
    ${kelpa_cxx_include}/${kelpa_mingw_triple} ${kelpa_cxx_include}/backward)
set(kelpa_mingw_link "-fuse-ld=lld -L${kelpa_mingw_gcc} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${kelpa_mingw_link})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${kelpa_mingw_link})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${kelpa_mingw_link})

# The tests' emulator, wine64, is set up by KelpaWine.cmake.
