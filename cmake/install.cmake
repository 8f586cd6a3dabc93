# Installing Quorvel, and its Debian package.
#
#   cmake --install build --prefix P     programs in P/bin; on Linux also the manual
#                                        pages, the desktop entry, the AppStream
#                                        metainfo, the icons, the .ico, the polkit
#                                        action, the file managers' entry, the shell
#                                        completions, the copyright file and the
#                                        changelog under P/share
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
if(TARGET quorvel-lookup)
  # A program only ours start: not on PATH, in lib/quorvel/ beside bin/ (the
  # programs find it as ../lib/quorvel/quorvel-lookup from their own folder).
  install(TARGETS quorvel-lookup RUNTIME DESTINATION lib/quorvel)
endif()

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
    # Software centres' entry (AppStream), which names the desktop entry.
    install(FILES ${CMAKE_SOURCE_DIR}/resources/${QUORVEL_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()

  # Completion for quorvel-check where bash-completion and fish look (zsh's
  # folder, and the file managers' "What is using this?", depend on the
  # prefix: cmake/install_file_managers.cmake).
  install(FILES ${CMAKE_SOURCE_DIR}/resources/completion/quorvel-check.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvel-check)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/completion/quorvel-check.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  if(TARGET quorvel)
    set(_quorvel_with_window ON)
  else()
    set(_quorvel_with_window OFF)
  endif()
  install(CODE "
    set(QUORVEL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(QUORVEL_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
    set(QUORVEL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(QUORVEL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(QUORVEL_WITH_WINDOW ${_quorvel_with_window})
  ")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_file_managers.cmake)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/quorvel_icon.ico
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)

  # The polkit action under which the window's "Inspect as Administrator" runs
  # the installed quorvel-check (and nothing else) through pkexec. It names
  # that program by its full path, known only once the prefix is: the file is
  # written at install time (the package's prefix is /usr).
  install(CODE "
    set(QUORVEL_CHECK_INSTALLED \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvel-check\")
    configure_file(\"${CMAKE_SOURCE_DIR}/resources/${QUORVEL_APP_ID}.inspect.policy.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/${QUORVEL_APP_ID}.inspect.policy\"
                   @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions/${QUORVEL_APP_ID}.inspect.policy\")
  ")

  # Manual pages (doc/*.1.in, the version filled in) and the changelog, compressed
  # as Debian wants them: gzip -9n stores neither a file name nor a time, so the
  # same sources always give the same bytes. The pages are made with the programs,
  # so a build of only the programs can still be installed.
  find_program(QUORVEL_GZIP gzip REQUIRED)
  set(_quorvel_doc ${CMAKE_BINARY_DIR}/doc)
  set(_quorvel_compressed)
  foreach(page IN LISTS _quorvel_programs)
    configure_file(${CMAKE_SOURCE_DIR}/doc/${page}.1.in ${_quorvel_doc}/source/${page}.1 @ONLY)
    list(APPEND _quorvel_compressed ${page}.1)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/doc/changelog ${_quorvel_doc}/source/changelog COPYONLY)
  list(APPEND _quorvel_compressed changelog)
  set(_quorvel_compressed_outputs)
  foreach(name IN LISTS _quorvel_compressed)
    add_custom_command(OUTPUT ${_quorvel_doc}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy source/${name} ${name}
      COMMAND ${QUORVEL_GZIP} -9nf ${name}
      DEPENDS ${_quorvel_doc}/source/${name}
      WORKING_DIRECTORY ${_quorvel_doc}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND _quorvel_compressed_outputs ${_quorvel_doc}/${name}.gz)
  endforeach()
  add_custom_target(quorvel_docs ALL DEPENDS ${_quorvel_compressed_outputs})
  foreach(program IN LISTS _quorvel_programs)
    add_dependencies(${program} quorvel_docs)
    install(FILES ${_quorvel_doc}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # Debian's places, also outside a package: the doc folder is named after the
  # package, not the project (GNUInstallDirs would say share/doc/Quorvel).
  install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright ${_quorvel_doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel)

  # Full RELRO for the shipped programs, as Debian builds its packages: the
  # symbols are bound at start, so the linker can make the whole GOT read-only.
  foreach(program IN LISTS _quorvel_programs ITEMS quorvel-lookup)
    target_link_options(${program} PRIVATE LINKER:-z,now)
  endforeach()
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
