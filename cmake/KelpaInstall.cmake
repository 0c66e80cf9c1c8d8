# What `cmake --install` puts into a prefix, by component:
#   filter       the filter (kelpa.dll with its import libraries, GNU and MSVC, and kelpa.def, or
#                libkelpa.so), its debug file (kelpa.pdb, libkelpa.so.VERSION.debug) when the
#                build keeps one
#   development  include/kelpa/host_abi.h, the CMake package (kelpa::abi, kelpa::kelpa) and the
#                pkg-config file
#   dev          for a host still in development: the stubs of the engine's two libraries (in a
#                folder of their own, never beside the filter, whose loader would take them for
#                the engine's) and the sample host's sources
#   docs         LICENSE, CHANGELOG.md, README.md and docs/integration.md, reference.md and
#                formats.md
#   tools        kelpa-host with a copy of the filter and the two stand-in host libraries, all in
#                one folder, as the program expects them (on Windows each with its PDB); on Linux
#                also kelpa-host's manual page
# A plain install takes the first four. The tools component is only installed when asked for by
# name (or packaged): it carries the stand-ins, which must never reach a host's installation.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELPA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelpa)
set(KELPA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  set(KELPA_INSTALL_DOCDIR doc)
  set(KELPA_INSTALL_STUBDIR ${CMAKE_INSTALL_BINDIR}/kelpa-dev-stubs)
  set(KELPA_INSTALL_EXAMPLEDIR examples/host)
else()
  set(KELPA_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(KELPA_INSTALL_STUBDIR ${CMAKE_INSTALL_LIBDIR}/kelpa-dev-stubs)
  set(KELPA_INSTALL_EXAMPLEDIR ${CMAKE_INSTALL_DATADIR}/kelpa/examples/host)
endif()

# The filter. On Windows the DLL goes to bin, its import library and .def to lib; on Linux the
# library with its version and SONAME links goes to lib.
install(TARGETS kelpa
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT filter
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT filter
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT filter)
if(WIN32)
  set(kelpa_filter_dir ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/src/interface/kelpa.def ${KELPA_MSVC_IMPORT_LIBRARY}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT filter)
else()
  set(kelpa_filter_dir ${CMAKE_INSTALL_LIBDIR})
endif()
if(KELPA_SPLIT_DEBUG)
  kelpa_debug_file(kelpa_debug kelpa)
  install(FILES ${kelpa_debug} DESTINATION ${kelpa_filter_dir} COMPONENT filter)
endif()

# The header, the CMake package and the pkg-config file.
install(FILES ${PROJECT_SOURCE_DIR}/include/kelpa/host_abi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelpa COMPONENT development)

# The development stubs and the sample host.
install(FILES $<TARGET_FILE:brisol_dev_stub> $<TARGET_FILE:ferrant_dev_stub>
        DESTINATION ${KELPA_INSTALL_STUBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host/sample_host.c
              ${PROJECT_SOURCE_DIR}/examples/host/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/host/dev-stubs/brisol_stub.c
              ${PROJECT_SOURCE_DIR}/host/dev-stubs/ferrant_stub.c
        DESTINATION ${KELPA_INSTALL_EXAMPLEDIR} COMPONENT dev)

# How a host's build links the filter: on Windows through the import library, on Linux by the
# SONAME that the link records.
if(WIN32)
  set(KELPA_FILTER_FILE ${kelpa_filter_dir}/kelpa.dll)
  # A host linked by MSVC's linker takes kelpa.lib, any other libkelpa.dll.a.
  set(KELPA_IMPORT_LIBRARY_CHOICE
      "if(MSVC)\n    set(_kelpa_import_library kelpa.lib)\n  else()\n    set(_kelpa_import_library libkelpa.dll.a)\n  endif()")
  set(KELPA_LINK_PROPERTY
      "IMPORTED_IMPLIB \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/\${_kelpa_import_library}\"")
else()
  set(KELPA_FILTER_FILE ${kelpa_filter_dir}/libkelpa.so.${PROJECT_VERSION})
  set(KELPA_IMPORT_LIBRARY_CHOICE "")
  set(KELPA_LINK_PROPERTY "IMPORTED_SONAME libkelpa.so.${PROJECT_VERSION_MAJOR}")
endif()
set(kelpa_package_dir ${CMAKE_BINARY_DIR}/package_config)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelpaConfig.cmake.in
                              ${kelpa_package_dir}/kelpaConfig.cmake
                              INSTALL_DESTINATION ${KELPA_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR KELPA_FILTER_FILE
                                        KELPA_INSTALL_STUBDIR)
# Before 1.0 a minor version may change the interface: only the same minor version matches.
write_basic_package_version_file(${kelpa_package_dir}/kelpaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${kelpa_package_dir}/kelpaConfig.cmake ${kelpa_package_dir}/kelpaConfigVersion.cmake
        DESTINATION ${KELPA_INSTALL_CMAKEDIR} COMPONENT development)

file(RELATIVE_PATH KELPA_PC_TO_PREFIX /${KELPA_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" KELPA_PC_TO_PREFIX "${KELPA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelpa.pc.in ${kelpa_package_dir}/kelpa.pc @ONLY)
install(FILES ${kelpa_package_dir}/kelpa.pc DESTINATION ${KELPA_INSTALL_PKGCONFIGDIR}
        COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
              ${PROJECT_SOURCE_DIR}/docs/reference.md ${PROJECT_SOURCE_DIR}/docs/formats.md
        DESTINATION ${KELPA_INSTALL_DOCDIR} COMPONENT docs)

# The tools: one flat folder, as in the build's bin folder, so that kelpa-host finds the filter
# beside itself and the filter finds the stand-ins beside itself. Windows takes the DLLs alone,
# without their import libraries; Linux also the filter's SONAME link and the libkelpa.so link
# that kelpa-host loads.
install(TARGETS kelpa-host RUNTIME DESTINATION . COMPONENT tools EXCLUDE_FROM_ALL)
if(WIN32)
  install(FILES $<TARGET_FILE:kelpa> $<TARGET_FILE:brisol> $<TARGET_FILE:ferrant>
          DESTINATION . COMPONENT tools EXCLUDE_FROM_ALL)
  if(KELPA_SPLIT_DEBUG)
    foreach(binary kelpa-host kelpa brisol ferrant)
      kelpa_debug_file(debug ${binary})
      install(FILES ${debug} DESTINATION . COMPONENT tools EXCLUDE_FROM_ALL)
    endforeach()
  endif()
else()
  install(TARGETS kelpa brisol ferrant
          LIBRARY DESTINATION . COMPONENT tools NAMELINK_COMPONENT tools EXCLUDE_FROM_ALL)
endif()
# The manual page, where man finds it for a program on PATH: share/man beside kelpa-host.
if(NOT WIN32)
  install(FILES ${KELPA_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools
          EXCLUDE_FROM_ALL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/tools-readme.txt DESTINATION . RENAME README.txt
        COMPONENT tools EXCLUDE_FROM_ALL)
