# The release archives, made by CPack (`scripts/package`), two per platform, each unpacking into
# one folder of its own name:
#   kelpa-VERSION-PLATFORM        for a host's integrators: what a plain install puts into its
#                                 prefix (the filter, its debug file, the header, the import
#                                 library and .def on Windows, the CMake and pkg-config packages,
#                                 the documents); CPackConfig.cmake
#   kelpa-tools-VERSION-PLATFORM  for people at a terminal: the tools component, kelpa-host beside
#                                 the filter and the two stand-in host libraries, ready to run;
#                                 CPackToolsConfig.cmake
# PLATFORM is win64 (.zip) or linux-x86_64 (.tar.gz).

if(WIN32)
  set(KELPA_PACKAGE_PLATFORM win64)
  set(CPACK_GENERATOR ZIP)
else()
  set(KELPA_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME kelpa)
set(CPACK_PACKAGE_VENDOR "The kelpa authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Archive filter for TAR and UNIX-compress files")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME kelpa-${PROJECT_VERSION}-${KELPA_PACKAGE_PLATFORM})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Only what a plain install takes: the tools component is excluded from it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)

# The tools archive: the same settings, the tools component alone, its own name.
file(WRITE ${CMAKE_BINARY_DIR}/CPackToolsConfig.cmake
     "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
     "set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};tools;/\")\n"
     "set(CPACK_PACKAGE_FILE_NAME kelpa-tools-${PROJECT_VERSION}-${KELPA_PACKAGE_PLATFORM})\n")
