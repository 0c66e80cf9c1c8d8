# Compiler settings shared by every target of the project.

add_library(kelpa_warnings INTERFACE)
target_compile_options(kelpa_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-qual
  -Wold-style-cast -Wnon-virtual-dtor -Werror)

# Tests, tools and benchmarks: every warning of -Wall -Wextra is still an error, without the
# conversion checks that the library's own code carries.
add_library(kelpa_test_warnings INTERFACE)
target_compile_options(kelpa_test_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)

if(KELPA_SANITIZE)
  # -O1 keeps the sanitized tests fast enough to run on every change (at -O0 they take most of
  # the test command's time) while the assertions of a Debug build stay on.
  add_compile_options(-O1 -fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # At -O1 with the sanitizers GCC 12 warns of uninitialized members inside std::regex, which the
  # tests use; the library's own code keeps every warning.
  target_compile_options(kelpa_test_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

if(KELPA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# A build folder first configured when the Windows build used mingw-w64's GCC keeps that compiler
# (CMake detects it only once); the PDBs need clang and lld.
if(WIN32 AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} was configured with ${CMAKE_CXX_COMPILER}; the Windows "
                      "build uses clang now: remove the folder and configure it again")
endif()

# Windows binaries carry their C++ runtime inside them: no libstdc++, libgcc or
# libwinpthread DLL beside them.
if(WIN32)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  include(KelpaWine)
endif()
