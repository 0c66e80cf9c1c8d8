# The one version of the project, project(VERSION), as each binary carries it: the Windows
# binaries in a VERSIONINFO resource and their image version, libkelpa.so in its file name and
# SONAME.

set(KELPA_COPYRIGHT "Copyright (c) 2026 The kelpa authors. MIT License.")

# kelpa_version_resource(target DESCRIPTION text): a VERSIONINFO resource for a Windows binary.
# windres is run directly rather than through CMake's RC language, which would hand it the C++
# compile options of the target.
function(kelpa_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KELPA_RC_FILE_TYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(KELPA_RC_FILE_TYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(KELPA_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(KELPA_RC_INTERNAL_NAME ${output_name})
  set(KELPA_RC_FILE_NAME ${output_name}${suffix})
  set(KELPA_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

  # Made when the project is configured, as its inputs are: the resource is then an ordinary
  # object file, which can be given to a target of any folder.
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  set(object ${CMAKE_BINARY_DIR}/version_resources/${target}.res.o)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  execute_process(COMMAND ${CMAKE_RC_COMPILER} --output-format=coff --input=${rc}
                          --output=${object}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "windres failed on ${rc}: ${errors}")
  endif()
  target_sources(${target} PRIVATE ${object})
  # The image version of the PE header (0.0 without it). lld takes it as its own -version option:
  # it ignores GNU ld's --major-image-version and --minor-image-version.
  target_link_options(${target} PRIVATE
    "LINKER:--Xlink=-version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
endfunction()
