# Optimised builds ship their binaries stripped. The debug information goes into a file beside
# each binary (NAME.debug) that the binary names in its debug link, so that a debugger given a
# crash report and both files, side by side, still shows functions, lines and variables.

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(kelpa_split_default ON)
else()
  set(kelpa_split_default OFF)
endif()
option(KELPA_SPLIT_DEBUG "Strip the shipped binaries, keeping their debug information apart"
       ${kelpa_split_default})
if(KELPA_SPLIT_DEBUG AND NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "KELPA_SPLIT_DEBUG needs objcopy (binutils)")
endif()

# kelpa_split_debug(target...): after each link, the debug file is made first, then the binary
# is stripped and given the link, whose checksum covers the debug file just written.
function(kelpa_split_debug)
  if(NOT KELPA_SPLIT_DEBUG)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set(binary $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${binary}.debug
                       COMMAND ${CMAKE_OBJCOPY} --strip-unneeded
                               --add-gnu-debuglink=${binary}.debug ${binary}
                       VERBATIM)
  endforeach()
endfunction()
