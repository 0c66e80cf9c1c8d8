# Programs of the Windows build run under wine64 through a small wrapper, so that `ctest` means
# the same in both builds. The wrapper pins the build's own wine prefix and quiet settings and
# keeps one wine session running while tests start programs; the prefix is made once at build
# time, not by the first test.

# Debian keeps the wine64 loader in wine's own folder, not on PATH.
find_program(KELPA_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT KELPA_WINE64)
  find_program(KELPA_WINE64 NAMES wine64 wine)
endif()
find_program(KELPA_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT KELPA_WINE64 OR NOT KELPA_WINESERVER)
  message(WARNING "wine64 not found: the Windows build's tests cannot run")
  return()
endif()

set(KELPA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(KELPA_WINE_LOCK ${CMAKE_BINARY_DIR}/wine-session.lock)
set(KELPA_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${KELPA_WINE_RUN}
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELPA_WINE_RUN})

# Making a prefix takes several seconds and must not race between tests that start at once.
add_custom_command(OUTPUT ${KELPA_WINE_PREFIX}/system.reg
                   COMMAND ${KELPA_WINE_RUN} --init
                   DEPENDS ${KELPA_WINE_RUN}
                   COMMENT "Making the wine prefix for the tests")
add_custom_target(kelpa_wine_prefix ALL DEPENDS ${KELPA_WINE_PREFIX}/system.reg)
