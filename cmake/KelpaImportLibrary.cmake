# kelpa.lib: the filter's import library in MSVC's format, for a host linked by MSVC's linker
# (libkelpa.dll.a, the GNU one that the link itself writes, serves mingw-w64 hosts). It is made
# from the same export list as the DLL, after each link of the DLL.

if(WIN32)
  find_program(KELPA_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(KELPA_MSVC_IMPORT_LIBRARY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kelpa.lib)
endif()

# kelpa_msvc_import_library(target def-file), in the folder that makes the target.
function(kelpa_msvc_import_library target def)
  if(NOT WIN32)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${KELPA_DLLTOOL} -m i386:x86-64 -d ${def}
                             -l ${KELPA_MSVC_IMPORT_LIBRARY}
                     BYPRODUCTS ${KELPA_MSVC_IMPORT_LIBRARY} VERBATIM)
endfunction()
