# The release packages, made from the same compiled libraries as the normal build:
#   dist - the portable tarball: programs relinked against static libraries, stripped, debug info in
#          a separate archive (packaging/linux/make-dist.sh lays it out);
#   deb  - the Debian package (CPack) of the normal, shared-linked programs.
# Both land in ${CMAKE_BINARY_DIR}/release.

set(QM_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(QM_PROGRAMS qmfix qmsong qmpatch)

# Documentation installed with the programs: the AppStream record and the manual pages, gzipped as
# Debian expects.
configure_file(${PROJECT_SOURCE_DIR}/assets/org.qmfix.qmfix.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/share/metainfo/org.qmfix.qmfix.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/org.qmfix.qmfix.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(man_pages "")
foreach(program ${QM_PROGRAMS})
  set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
  set(gz ${CMAKE_BINARY_DIR}/share/man/man1/${program}.1.gz)
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9nc ${page} > ${gz} DEPENDS ${page} VERBATIM)
  list(APPEND man_pages ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return() # the Windows release is laid out by the cross build
endif()

set(portable_files "")
set(portable_targets "")
foreach(program ${QM_PROGRAMS})
  if(NOT TARGET ${program}_portable)
    message(FATAL_ERROR "${program} has no portable form: call qm_portable_executable(${program})")
  endif()
  list(APPEND portable_files $<TARGET_FILE:${program}_portable>)
  list(APPEND portable_targets ${program}_portable)
endforeach()

set(QM_DIST_NAME qmfix-${PROJECT_VERSION}-linux-x86_64)
if(QM_STATIC_MISSING)
  add_custom_target(dist COMMAND ${CMAKE_COMMAND} -E echo
                    "dist: static libraries not installed:${QM_STATIC_MISSING}" COMMAND false)
else()
  add_custom_target(dist
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/linux/make-dist.sh ${QM_RELEASE_DIR} ${QM_DIST_NAME}
            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/share ${portable_files}
    DEPENDS ${portable_targets} man_pages
    COMMENT "Making ${QM_RELEASE_DIR}/${QM_DIST_NAME}.tar.gz"
    VERBATIM)
endif()

# The Debian package: Depends come from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmfix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${QM_RELEASE_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Widescreen fix for the Steam version of Quillmoor")
set(CPACK_PACKAGE_DESCRIPTION
    "qmfix patches the aspect ratio in Quillmoor's qm.exe for ultrawide screens, from one window\n\
(qmfix) or from the command line (qmpatch), with a backup it can restore. While its window is\n\
open it plays a song rendered live by its own software synthesizer; qmsong inspects and renders\n\
such songs.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The qmfix developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(QM_DEB_NAME qmfix_${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (platform/sdl_runtime.cpp), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
