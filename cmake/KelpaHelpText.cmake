# kelpa-host's --help text and its manual page come from one file, host/kelpa-host/help.txt, made
# at build time by cmake/help_text.py into the string that the program prints and kelpa-host.1.

find_program(KELPA_HELP_PYTHON NAMES python3 REQUIRED)
set(KELPA_MAN_PAGE ${CMAKE_BINARY_DIR}/man/kelpa-host.1)

# kelpa_help_text(target source): the target prints `source` as its help text, from
# help_text.inc on its include path; the manual page is made beside it.
function(kelpa_help_text target source)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/help_text)
  set(include ${generated}/help_text.inc)
  set(maker ${PROJECT_SOURCE_DIR}/cmake/help_text.py)
  add_custom_command(OUTPUT ${include} ${KELPA_MAN_PAGE}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${KELPA_HELP_PYTHON} ${maker} ${source} --cxx ${include}
                             --man ${KELPA_MAN_PAGE} --version ${PROJECT_VERSION}
                     DEPENDS ${source} ${maker}
                     COMMENT "Making kelpa-host's help text and manual page" VERBATIM)
  target_sources(${target} PRIVATE ${include})
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
