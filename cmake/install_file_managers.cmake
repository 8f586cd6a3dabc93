# Run by `cmake --install` (and by cpack): the file managers' entry
# "What is using this?", written once the prefix is known, since each names
# the installed programs by their full paths. Set before it: QUORVEL_SOURCE_DIR,
# QUORVEL_BUILD_DIR, QUORVEL_BINDIR, QUORVEL_DATADIR, and QUORVEL_WITH_WINDOW (the
# file managers' entry only where there is a window to open).
#
#   lib/quorvel/quorvel-open                    starts one window per path (at most a few)
#   share/kio/servicemenus/<id>.desktop         Dolphin's service menu
#   share/nautilus/scripts/What is using this?  Nautilus's and Nemo's Scripts menu; they
#   share/nemo/scripts/What is using this?      read only the user's own folder, so a
#                                               package (prefix /usr) puts the script in
#                                               share/quorvel/what-is-using-this instead
#   share/zsh/vendor-completions/_quorvel-check zsh's completion (site-functions outside /usr)

set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_package_prefix OFF)
if(_prefix STREQUAL "/usr")
  set(_package_prefix ON)
endif()
set(_data "${_prefix}/${QUORVEL_DATADIR}")
set(_open "${_prefix}/lib/quorvel/quorvel-open")

# For sh: in single quotes, each ' written as '\''.
function(_quorvel_sh_quote out text)
  string(REPLACE "'" "'\\''" quoted "${text}")
  set(${out} "'${quoted}'" PARENT_SCOPE)
endfunction()
# For a desktop entry's Exec: in double quotes with \ " ` $ escaped by a
# backslash, then the key file's own escapes (each backslash doubled) and
# '%' doubled, so that no part of the path is read as a field code.
function(_quorvel_desktop_quote out text)
  string(REPLACE "\\" "\\\\" quoted "${text}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  set(quoted "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

_quorvel_sh_quote(QUORVEL_WINDOW_SH "${_prefix}/${QUORVEL_BINDIR}/quorvel")
_quorvel_sh_quote(QUORVEL_OPEN_SH "${_open}")
_quorvel_desktop_quote(QUORVEL_OPEN_DESKTOP "${_open}")

if(_package_prefix)
  set(_zsh_folder vendor-completions)
else()
  set(_zsh_folder site-functions)
endif()
file(INSTALL "${QUORVEL_SOURCE_DIR}/resources/completion/_quorvel-check" DESTINATION "${_data}/zsh/${_zsh_folder}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(NOT QUORVEL_WITH_WINDOW)
  return()
endif()

set(_out "${QUORVEL_BUILD_DIR}/file-managers")
set(_in "${QUORVEL_SOURCE_DIR}/resources/linux")
configure_file("${_in}/quorvel-open.in" "${_out}/quorvel-open" @ONLY)
configure_file("${_in}/what-is-using-this.in" "${_out}/What is using this?" @ONLY)
configure_file("${_in}/org.quorvel.Quorvel.servicemenu.desktop.in" "${_out}/org.quorvel.Quorvel.desktop" @ONLY)

set(_program OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_data_file OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${_out}/quorvel-open" DESTINATION "${_prefix}/lib/quorvel" PERMISSIONS ${_program})
# Dolphin runs a service menu from the user's own folder only when it may be
# executed; one in the system's folders needs no such mark.
if(_package_prefix)
  set(_menu_permissions ${_data_file})
else()
  set(_menu_permissions ${_program})
endif()
file(INSTALL "${_out}/org.quorvel.Quorvel.desktop" DESTINATION "${_data}/kio/servicemenus"
     PERMISSIONS ${_menu_permissions})
if(_package_prefix)
  file(INSTALL "${_out}/What is using this?" DESTINATION "${_data}/quorvel" PERMISSIONS ${_program}
       RENAME what-is-using-this)
else()
  file(INSTALL "${_out}/What is using this?" DESTINATION "${_data}/nautilus/scripts" PERMISSIONS ${_program})
  file(INSTALL "${_out}/What is using this?" DESTINATION "${_data}/nemo/scripts" PERMISSIONS ${_program})
endif()
