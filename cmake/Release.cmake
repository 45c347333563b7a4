# What a release needs from the build of the tovrast target: the man page with
# the version in its footer, the Windows icon, version information and
# manifest, and binaries that come out the same byte for byte from any folder.
# Included once the target exists.

set(TOVRAST_DESCRIPTION "Grows an EarthBound or Mother 2 cartridge image to 4 MiB")
set(TOVRAST_COPYRIGHT "Copyright (c) 2026 The tovrast developers. MIT License.")

# The page names the version in its footer (.Os); the text is the source's.
set(TOVRAST_MAN_PAGE ${PROJECT_BINARY_DIR}/tovrast.1)
file(READ ${PROJECT_SOURCE_DIR}/doc/tovrast.1 page)
if(NOT page MATCHES "\n\\.Os[^\n]*\n")
  message(FATAL_ERROR "doc/tovrast.1 has no .Os line to put the version in")
endif()
string(REGEX REPLACE "\n\\.Os[^\n]*\n" "\n.Os tovrast ${TOVRAST_VERSION}\n" page "${page}")
# Written only when it changes, so that its time stamp moves only then.
if(EXISTS ${TOVRAST_MAN_PAGE})
  file(READ ${TOVRAST_MAN_PAGE} old_page)
endif()
if(NOT "${old_page}" STREQUAL "${page}")
  file(WRITE ${TOVRAST_MAN_PAGE} "${page}")
endif()
# Earlier builds wrote the page through this file.
file(REMOVE ${TOVRAST_MAN_PAGE}.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/tovrast.1)

# For scripts/release, which packages what this build made.
file(WRITE ${PROJECT_BINARY_DIR}/tovrast-version.txt "${TOVRAST_VERSION}\n")

if(NOT MSVC)
  # No build folder in the binary, so that any checkout gives the same bytes.
  target_compile_options(tovrast PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=;-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()

if(WIN32)
  enable_language(RC)
  set(windows ${PROJECT_SOURCE_DIR}/packaging/windows)
  # Made by scripts/make-icon from tovrast.svg, and committed.
  set(TOVRAST_ICON ${windows}/tovrast.ico)
  set(TOVRAST_MANIFEST ${PROJECT_BINARY_DIR}/tovrast.manifest)
  configure_file(${windows}/tovrast.manifest.in ${TOVRAST_MANIFEST} @ONLY)
  configure_file(${windows}/tovrast.rc.in ${PROJECT_BINARY_DIR}/tovrast.rc @ONLY)
  target_sources(tovrast PRIVATE ${PROJECT_BINARY_DIR}/tovrast.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/tovrast.rc APPEND PROPERTY OBJECT_DEPENDS ${TOVRAST_ICON} ${TOVRAST_MANIFEST})
  if(MINGW)
    # The PE header's link time would make every build differ.
    target_link_options(tovrast PRIVATE -Wl,--no-insert-timestamp)
  elseif(MSVC)
    # The manifest comes from the .rc; the linker's own would clash with it.
    target_link_options(tovrast PRIVATE /MANIFEST:NO /Brepro)
  endif()
endif()
