# CLI11 parses kelpa-host's command line: commands with options of their own, --opt=value,
# clustered short options. It is header-only, so the Windows cross-build takes Debian's copy as
# it is; that copy sits among the build machine's own headers, which a cross-compiler must not
# see, so its CLI folder alone is copied into the build tree and put on the include path.
find_path(KELPA_CLI11_INCLUDE CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(kelpa_cli11_dir ${CMAKE_BINARY_DIR}/cli11)
file(COPY ${KELPA_CLI11_INCLUDE}/CLI DESTINATION ${kelpa_cli11_dir})
add_library(kelpa_cli11 INTERFACE)
target_include_directories(kelpa_cli11 SYSTEM INTERFACE ${kelpa_cli11_dir})
