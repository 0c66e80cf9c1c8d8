# The shipped binaries as released: each carries the project's version (and each is stripped, its
# debug information in a file beside it, by kelpa_split_debug() where the target is made); then
# what installs them and what packs them.

kelpa_version_resource(kelpa DESCRIPTION "kelpa archive filter for TAR and UNIX-compress files")
kelpa_version_resource(kelpa-host
  DESCRIPTION "kelpa-host: lists and extracts archives through the kelpa filter")
# The stand-ins say what they are wherever a Windows user looks at a file's details.
kelpa_version_resource(brisol
  DESCRIPTION "STAND-IN for the host engine's utility library, for kelpa's tests and tools only")
kelpa_version_resource(ferrant
  DESCRIPTION "STAND-IN for the host engine's core library, for kelpa's tests and tools only")
kelpa_version_resource(brisol_dev_stub
  DESCRIPTION "DEVELOPMENT STUB of the host engine's utility library: never to ship")
kelpa_version_resource(ferrant_dev_stub
  DESCRIPTION "DEVELOPMENT STUB of the host engine's core library: never to ship")
if(NOT WIN32)
  # libkelpa.so.MAJOR.MINOR.PATCH, with the SONAME libkelpa.so.MAJOR and the libkelpa.so link
  # that hosts load by.
  set_target_properties(kelpa PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

include(KelpaInstall)
include(KelpaPackaging)
