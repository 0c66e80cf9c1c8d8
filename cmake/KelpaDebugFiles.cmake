# Optimised builds ship their binaries stripped, with the debug information in a file beside each
# binary, so that a debugger given a crash report and both files, side by side, still shows
# functions, lines and variables:
#   Linux    NAME.debug (DWARF), which the binary names in its debug link, for gdb;
#   Windows  NAME.pdb (CodeView), which the binary's debug directory names by file name with the
#            GUID and age that the PDB carries, for Visual Studio and WinDbg. The Windows build is
#            compiled to CodeView throughout; lld writes the PDB at the link, and the DWARF that
#            the mingw-w64 runtime's own objects bring is stripped, as nothing reads it there.

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(kelpa_split_default ON)
else()
  set(kelpa_split_default OFF)
endif()
option(KELPA_SPLIT_DEBUG "Strip the shipped binaries, keeping their debug information apart"
       ${kelpa_split_default})
if(KELPA_SPLIT_DEBUG AND NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "KELPA_SPLIT_DEBUG needs objcopy (binutils or llvm)")
endif()
if(WIN32)
  add_compile_options(-gcodeview)
endif()

# kelpa_split_debug(target...): on Linux, after each link the debug file is made first, then the
# binary is stripped and given the link, whose checksum covers the debug file just written. On
# Windows the linker writes TARGET_BASE_NAME.pdb beside the binary and records only that file
# name, not the build machine's folder, in the debug directory.
function(kelpa_split_debug)
  if(NOT KELPA_SPLIT_DEBUG)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set(binary $<TARGET_FILE:${target}>)
    if(WIN32)
      # With debug information lld keeps unreferenced sections unless told otherwise.
      target_link_options(${target} PRIVATE "LINKER:--pdb=" "LINKER:--Xlink=-pdbaltpath:%_PDB%"
                          "LINKER:--gc-sections")
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${CMAKE_OBJCOPY} --strip-debug ${binary} VERBATIM)
    else()
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${binary}.debug
                         COMMAND ${CMAKE_OBJCOPY} --strip-unneeded
                                 --add-gnu-debuglink=${binary}.debug ${binary}
                         VERBATIM)
    endif()
  endforeach()
endfunction()

# kelpa_debug_file(variable target): the debug file that kelpa_split_debug() makes for the target.
function(kelpa_debug_file variable target)
  if(WIN32)
    set(${variable} $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
        PARENT_SCOPE)
  else()
    set(${variable} $<TARGET_FILE:${target}>.debug PARENT_SCOPE)
  endif()
endfunction()
