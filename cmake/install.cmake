# Installing Quorvel, and its Debian package.
#
#   cmake --install build --prefix P     programs in P/bin; on Linux also the desktop
#                                        entry, the icons and the .ico under P/share
#   cd build && cpack -G DEB             quorvel_<version>_<arch>.deb, installed in /usr
#
# The PNG icons in resources/icons are rendered from quorvel.svg and committed, so a
# build needs no SVG renderer. After changing the drawing, render them again:
#   for s in 16 24 32 48 64 128 256; do
#     rsvg-convert -w $s -h $s quorvel.svg -o quorvel-$s.png; done

include(GNUInstallDirs)

set(QUORVEL_APP_ID org.quorvel.Quorvel)
set(QUORVEL_ICON_SIZES 16 24 32 48 64 128 256)

set(_quorvel_programs quorvel-check)
if(TARGET quorvel)
  list(APPEND _quorvel_programs quorvel)
endif()
install(TARGETS ${_quorvel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  # The programs are linked statically; the icon ships beside them, as in the build.
  install(FILES ${CMAKE_SOURCE_DIR}/resources/quorvel_icon.ico DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  # The desktop entry and the icons only where there is a window to open.
  if(TARGET quorvel)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/${QUORVEL_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/quorvel.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${QUORVEL_APP_ID}.svg)
    foreach(size IN LISTS QUORVEL_ICON_SIZES)
      install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/quorvel-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME ${QUORVEL_APP_ID}.png)
    endforeach()
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/resources/quorvel_icon.ico
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)
endif()

# --- Debian package -----------------------------------------------------------
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUORVEL_PACKAGE_MAINTAINER "Quorvel developers <maintainers@quorvel.invalid>"
      CACHE STRING "Maintainer field of the Debian package: name and e-mail address")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quorvel)
  set(CPACK_PACKAGE_VENDOR "Quorvel developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find which processes hold a file or folder open")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The control file's description: CPack puts the summary above on its first
  # line and indents this text beneath it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quorvel answers one question about a file or folder: can it be opened
exclusively right now, and if not, which processes hold it? A window shows
the answer and can free the target by ending the processes that hold it,
after asking. quorvel-check gives the same answer in a terminal, with an
exit status scripts can test.")
  # Library dependencies come from dpkg-shlibdeps. Qt loads its platform plugin
  # at run time, which no ELF dependency shows: without it the window cannot open.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET quorvel)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-color-emoji")
  endif()

  include(CPack)
endif()

# A sanitizer build is for finding faults, not for shipping: its package is not tested.
if(QUORVEL_BUILD_TESTS AND NOT WIN32 AND NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
  include(${CMAKE_SOURCE_DIR}/tests/install/install_tests.cmake)
endif()
