#!/bin/sh
# Checks what `cmake --install` lays down and what `cpack -G DEB` packs.
#
#   install_test.sh tree|deb BUILD_DIR SOURCE_DIR CMAKE CPACK GUI
#
# tree: installs into a scratch prefix; checks the programs, the desktop entry
#       (desktop-file-validate and its keys), the AppStream metainfo
#       (appstreamcli validate), the icons and the .ico, the manual pages
#       (against quorvel-check --help), the copyright file and the changelog,
#       the shell completions (each shell finds and runs the installed one) and
#       the file managers' entry (installed again under a prefix of awkward
#       characters, started as each file manager starts it:
#       file_managers_test.py), and runs the installed quorvel-check.
# deb:  builds the package into a scratch folder; checks its file list
#       (dpkg -c) and control fields (dpkg -I), extracts it (dpkg -x) and runs
#       the extracted quorvel-check; then lintian must report no error and no
#       warning.
# GUI is 1 when the window was built (then the desktop entry, icons and the
# window's manual page belong in the tree too). Exits 77 (skipped) when a tool
# it needs is missing; without lintian, only after every other check passed.
set -eu

stage=$1 build=$2 source=$3 cmake=$4 cpack=$5 gui=$6
app_id=org.quorvel.Quorvel
icon_sizes="16 24 32 48 64 128 256"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed" >&2; exit 77; }
  done
}
expect_file() { [ -f "$1" ] || fail "missing $1"; }

# The polkit action: well-formed XML (read without pkaction), its id, the
# administrator's password asked and kept, and the one program it may run.
check_policy() {
  policy=$1 program=$2
  expect_file "$policy"
  [ -f "$policy" ] || return 0
  python3 - "$policy" "$program" <<'PY' || fail "polkit action $policy is wrong (see above)"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
actions = root.findall("action")
assert len(actions) == 1 and actions[0].get("id") == "org.quorvel.Quorvel.inspect", "action id"
defaults = actions[0].find("defaults")
for key in ("allow_any", "allow_inactive", "allow_active"):
    assert defaults.find(key).text == "auth_admin_keep", key
paths = [a.text for a in actions[0].findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == [sys.argv[2]], "exec.path is %r" % paths
PY
}
expect_program() { [ -f "$1" ] && [ -x "$1" ] || fail "missing or not executable: $1"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

# A free file must report unlocked (0) and a missing path an error (2): the
# program answers rather than merely starting.
check_program_answers() {  # check_program_answers PROGRAM
  echo data > "$scratch/free.txt"
  status=0; "$1" "$scratch/free.txt" > "$scratch/check.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { fail "$1 on a free file exited $status, not 0"; cat "$scratch/check.out" >&2; }
  status=0; "$1" "$scratch/no such file" > "$scratch/check.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || { fail "$1 on a missing path exited $status, not 2"; cat "$scratch/check.out" >&2; }
}

# Compressed as Debian wants: gzip's header has no file name (FLG 0), no time
# (MTIME 0) and says maximum compression (XFL 2), as gzip -9n writes it.
check_gzip() {  # check_gzip FILE
  gzip -t "$1" 2>/dev/null || { fail "$1 is not a valid gzip file"; return; }
  header=$(od -An -tx1 -N9 "$1" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] || fail "$1 was not compressed with gzip -9n (header $header)"
}

# A manual page man reads without a warning (as lintian runs it) and with a
# NAME line that makes a whatis entry.
check_manpage() {  # check_manpage FILE
  expect_file "$1"
  [ -f "$1" ] || return 0
  check_gzip "$1"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $1: $warnings"
  lexgrog "$1" >/dev/null 2>&1 || fail "$1 has no whatis entry (NAME section)"
}

# The page as plain text on one line: no wrapping (one very long line length),
# no bold or underline, runs of blanks made one space.
rendered() {  # rendered FILE
  gzip -dc "$1" | groff -man -Tutf8 -rLL=2000n -P-cbou 2>/dev/null | tr -s '[:space:]' ' '
}

# quorvel-check's page says what its --help says, each in its own section:
# both usage lines under SYNOPSIS, every option under OPTIONS and every exit
# status with its meaning, word for word, under EXIT STATUS.
check_check_page() {  # check_check_page PROGRAM PAGE
  [ -f "$2" ] || return 0
  page=$(rendered "$2")
  synopsis=${page#* SYNOPSIS }; synopsis=${synopsis%% DESCRIPTION *}
  options=${page#* OPTIONS }; options=${options%% EXIT STATUS *}
  statuses=${page#* EXIT STATUS }; statuses=${statuses%% EXAMPLES *}
  "$1" --help > "$scratch/help"
  sed -n -e 's/^usage: //p' -e 's/^ \{7\}\(quorvel-check .*\)/\1/p' "$scratch/help" > "$scratch/usages"
  sed -n 's/^  \(--[^ ]*\) .*/\1/p' "$scratch/help" > "$scratch/options"
  sed -n '/^Exit status:/,$ s/^  \([0-9]\)  /\1 /p' "$scratch/help" > "$scratch/statuses"
  [ "$(wc -l < "$scratch/statuses")" -eq 5 ] || fail "--help lists $(wc -l < "$scratch/statuses") exit statuses, not 5"
  lacks() {  # lacks SECTION_TEXT LINES_FILE: the lines not in the section
    while IFS= read -r line; do
      case " $1 " in *" $line "*) ;; *) echo "$line" ;; esac
    done < "$2"
  }
  {
    lacks "$synopsis" "$scratch/usages"
    lacks "$options" "$scratch/options"
    lacks "$statuses" "$scratch/statuses"
  } > "$scratch/page-lacks"
  if [ -s "$scratch/page-lacks" ]; then
    fail "$2 lacks what --help says:"; cat "$scratch/page-lacks" >&2
  fi
}

# The changelog's latest entry is this version (the program's, which the
# package's Version comes from too).
changelog_version() {  # changelog_version CHANGELOG_GZ
  gzip -dc "$1" > "$scratch/changelog"
  dpkg-parsechangelog -l "$scratch/changelog" -S Version
}

check_docs() {  # check_docs ROOT (a prefix or /usr of an extracted package)
  doc=$1/share/doc/quorvel
  expect_file "$doc/copyright"
  [ "$(head -n 1 "$doc/copyright" 2>/dev/null)" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "$doc/copyright is not in the machine-readable format"
  expect_file "$doc/changelog.gz"
  if [ -f "$doc/changelog.gz" ]; then
    check_gzip "$doc/changelog.gz"
    version=$("$1/bin/quorvel-check" --version | head -n 1 | sed 's/^quorvel-check //')
    [ "$(changelog_version "$doc/changelog.gz")" = "$version" ] \
      || fail "the changelog's latest version is '$(changelog_version "$doc/changelog.gz")', the program's '$version'"
  fi
  check_manpage "$1/share/man/man1/quorvel-check.1.gz"
  check_check_page "$1/bin/quorvel-check" "$1/share/man/man1/quorvel-check.1.gz"
  if [ "$gui" = 1 ]; then
    window_page=$1/share/man/man1/quorvel.1.gz
    check_manpage "$window_page"
    if [ -f "$window_page" ]; then
      page=$(rendered "$window_page")
      for line in "quorvel [PATH]" "quorvel -- PATH"; do
        case "$page" in *" $line "*) ;; *) fail "$window_page lacks the synopsis $line" ;; esac
      done
    fi
  fi
}

# The AppStream metainfo: valid (no network: the screenshot's address is not
# fetched), naming the desktop entry it launches and this version's release.
check_metainfo() {  # check_metainfo FILE VERSION
  expect_file "$1"
  [ -f "$1" ] || return 0
  appstreamcli validate --no-net --pedantic "$1" > "$scratch/appstream.out" 2>&1 \
    || { fail "appstreamcli validate rejected $1"; cat "$scratch/appstream.out" >&2; }
  # Pedantic notes are shown; a warning or an error fails.
  if grep -q '^[EW]: ' "$scratch/appstream.out"; then
    fail "appstreamcli validate complained about $1:"; cat "$scratch/appstream.out" >&2
  fi
  grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$1" || fail "$1 does not launch $app_id.desktop"
  grep -qF "<release version=\"$2\"" "$1" || fail "$1 has no release $2"
}

# Each shell finds quorvel-check's completion where it was installed (DATA:
# a share folder) and completes its options, their values and paths.
check_completions() {  # check_completions DATA ZSH_FOLDER
  data=$1
  expect_file "$data/bash-completion/completions/quorvel-check"
  expect_file "$data/fish/vendor_completions.d/quorvel-check.fish"
  expect_file "$data/zsh/$2/_quorvel-check"
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    # bash-completion's loader, as on the first Tab; compopt is answered by
    # a stand-in outside a real completion.
    XDG_DATA_HOME=$data BASH_COMPLETION_USER_DIR= bash -c '
      source /usr/share/bash-completion/bash_completion
      __load_completion quorvel-check || exit 1
      compopt() { opts="$opts $*"; }
      try() { opts=; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _quorvel_check
              printf "%s|" "${COMPREPLY[@]}"; echo "$opts"; }
      try quorvel-check --js; try quorvel-check --release = c; try quorvel-check --json ./a
      try quorvel-check -- -x' > "$scratch/bash-completion.out" 2>&1 \
      || fail "bash-completion did not load quorvel-check's completion: $(cat "$scratch/bash-completion.out")"
    printf '%s\n' '--json|' 'close|' '| -o default' '| -o default' > "$scratch/bash-completion.want"
    cmp -s "$scratch/bash-completion.out" "$scratch/bash-completion.want" \
      || { fail "bash completes quorvel-check wrongly:"; cat "$scratch/bash-completion.out" >&2; }
  fi
  if command -v fish >/dev/null 2>&1; then
    mkdir -p "$scratch/fish-home/files"; touch "$scratch/fish-home/files/a b"
    # fish loads a command's completion once the command is found on PATH.
    got=$(cd "$scratch/fish-home" && PATH="$data/../bin:$PATH" HOME=$scratch/fish-home \
      XDG_CONFIG_HOME=$scratch/fish-home/config XDG_DATA_HOME=$data \
      fish -c 'complete -C"quorvel-check --rel"; complete -C"quorvel-check --release="; complete -C"quorvel-check --json files/"' \
      2>&1 | cut -f1 | tr '\n' '|')
    [ "$got" = "--release|--release=close|--release=end|files/a b|" ] || fail "fish completes quorvel-check as: $got"
  fi
  if command -v zsh >/dev/null 2>&1; then
    got=$(zsh -fc "fpath=('$data/zsh/$2' \$fpath); autoload -Uz compinit; compinit -D -u; print -r -- \${_comps[quorvel-check]}" 2>&1)
    [ "$got" = _quorvel-check ] || fail "zsh does not find quorvel-check's completion: $got"
  fi
}

check_tree() {
  need desktop-file-validate appstreamcli file gzip man groff lexgrog dpkg-parsechangelog python3
  prefix=$scratch/prefix
  "$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log" >&2; fail "cmake --install failed"; return; }

  expect_program "$prefix/bin/quorvel-check"
  expect_program "$prefix/lib/quorvel/quorvel-lookup"
  expect_file "$prefix/share/quorvel/quorvel_icon.ico"
  cmp -s "$source/resources/quorvel_icon.ico" "$prefix/share/quorvel/quorvel_icon.ico" \
    || fail "installed quorvel_icon.ico differs from resources/quorvel_icon.ico"
  check_program_answers "$prefix/bin/quorvel-check"
  check_docs "$prefix"
  check_policy "$prefix/share/polkit-1/actions/$app_id.inspect.policy" "$prefix/bin/quorvel-check"
  check_completions "$prefix/share" site-functions

  [ "$gui" = 1 ] || return 0
  expect_program "$prefix/bin/quorvel"
  version=$("$prefix/bin/quorvel-check" --version | head -n 1 | sed 's/^quorvel-check //')
  check_metainfo "$prefix/share/metainfo/$app_id.metainfo.xml" "$version"

  # The file managers' entry where each looks for it (Dolphin in the data
  # folders' kio/servicemenus, executable outside the system's folders;
  # Nautilus and Nemo in the user's own scripts folder, which a prefix of
  # ~/.local is), started on awkward names from a prefix of awkward characters.
  expect_program "$prefix/lib/quorvel/quorvel-open"
  expect_program "$prefix/share/kio/servicemenus/$app_id.desktop"
  expect_program "$prefix/share/nautilus/scripts/What is using this?"
  expect_program "$prefix/share/nemo/scripts/What is using this?"
  odd="$scratch/odd prefix 'q' \$x \`id\` %f"
  "$cmake" --install "$build" --prefix "$odd" > "$scratch/install-odd.log" 2>&1 \
    || { cat "$scratch/install-odd.log" >&2; fail "cmake --install under an awkward prefix failed"; }
  python3 "$source/tests/install/file_managers_test.py" "$odd" || fail "the file managers' entry (see above)"

  desktop=$prefix/share/applications/$app_id.desktop
  expect_file "$desktop"
  [ -f "$desktop" ] || return 0
  # Hints are advice; any warning or error (even one "fatal in the future",
  # which still exits 0) fails.
  if ! desktop-file-validate "$desktop" > "$scratch/validate.out" 2>&1; then
    fail "desktop-file-validate rejected $desktop"
  fi
  if grep -v ': hint: ' "$scratch/validate.out" | grep -q .; then
    fail "desktop-file-validate complained:"; cat "$scratch/validate.out" >&2
  fi
  for line in "Type=Application" "Exec=quorvel %f" "Icon=$app_id" "Terminal=false" \
              "Categories=Utility;System;"; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks the line $line"
  done
  mime=$(sed -n 's/^MimeType=//p' "$desktop")
  for type in application/octet-stream inode/directory; do
    case ";$mime" in *";$type;"*) ;; *) fail "desktop entry's MimeType lacks $type" ;; esac
  done
  # Exec names a program the tree installs.
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$prefix/bin/$exec_program" ] || fail "Exec program $exec_program is not in $prefix/bin"

  icons=$prefix/share/icons/hicolor
  svg=$icons/scalable/apps/$app_id.svg
  expect_file "$svg"
  [ -f "$svg" ] && { file -b "$svg" | grep -q 'SVG' || fail "$svg is not an SVG picture"; }
  for size in $icon_sizes; do
    png=$icons/${size}x$size/apps/$app_id.png
    expect_file "$png"
    [ -f "$png" ] || continue
    file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a $size x $size PNG: $(file -b "$png")"
  done
}

check_deb() {
  need dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file desktop-file-validate appstreamcli gzip python3
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" > "$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; return; }
  set -- "$scratch"/pkg/*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || { fail "cpack made no single .deb: $*"; return; }
  deb=$1
  arch=$(dpkg --print-architecture)
  case $(basename "$deb") in quorvel_*_"$arch".deb) ;; *) fail "unexpected package file name $(basename "$deb")" ;; esac

  # Contents: everything under /usr, the programs and (with the window) the
  # desktop entry and icons.
  dpkg -c "$deb" > "$scratch/contents"
  awk '{print $6}' "$scratch/contents" | sed 's|/$||' > "$scratch/paths"
  wanted="./usr/bin/quorvel-check ./usr/lib/quorvel/quorvel-lookup ./usr/share/quorvel/quorvel_icon.ico"
  wanted="$wanted ./usr/share/man/man1/quorvel-check.1.gz"
  wanted="$wanted ./usr/share/doc/quorvel/copyright ./usr/share/doc/quorvel/changelog.gz"
  wanted="$wanted ./usr/share/polkit-1/actions/$app_id.inspect.policy"
  wanted="$wanted ./usr/share/bash-completion/completions/quorvel-check"
  wanted="$wanted ./usr/share/zsh/vendor-completions/_quorvel-check"
  wanted="$wanted ./usr/share/fish/vendor_completions.d/quorvel-check.fish"
  if [ "$gui" = 1 ]; then
    wanted="$wanted ./usr/bin/quorvel ./usr/share/man/man1/quorvel.1.gz ./usr/share/applications/$app_id.desktop"
    wanted="$wanted ./usr/share/icons/hicolor/scalable/apps/$app_id.svg ./usr/share/metainfo/$app_id.metainfo.xml"
    wanted="$wanted ./usr/lib/quorvel/quorvel-open ./usr/share/kio/servicemenus/$app_id.desktop"
    wanted="$wanted ./usr/share/quorvel/what-is-using-this"
    for size in $icon_sizes; do wanted="$wanted ./usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
  fi
  for path in $wanted; do grep -qxF "$path" "$scratch/paths" || fail "package lacks $path"; done
  if grep -v -e '^\./usr$' -e '^\./usr/' -e '^\.$' "$scratch/paths" | grep -q .; then
    fail "package holds files outside /usr:"; grep -v -e '^\./usr' -e '^\.$' "$scratch/paths" >&2
  fi
  for program in usr/bin/quorvel-check usr/lib/quorvel/quorvel-lookup; do
    grep -q "^-rwxr-xr-x root/root .* \./$program\$" "$scratch/contents" \
      || fail "$program is not an executable owned by root: $(grep "$program\$" "$scratch/contents")"
  done

  # Control fields.
  dpkg -I "$deb" > "$scratch/info"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = quorvel ] || fail "Package is '$(field Package)'"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
  [ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
  [ -n "$(field Version)" ] || fail "no Version"
  field Maintainer | grep -q '^[^<]\+ <[^@>]\+@[^>]\+>$' || fail "Maintainer '$(field Maintainer)' is not 'name <address>'"
  # A one-line summary, then an extended text whose lines each start with one
  # space (dpkg-deb -f prints the continuation lines as they stand).
  field Description > "$scratch/description"
  [ "$(wc -l < "$scratch/description")" -ge 2 ] || fail "Description has no extended text"
  head -n 1 "$scratch/description" | grep -q '^[^ ].' || fail "Description has no summary line"
  if tail -n +2 "$scratch/description" | grep -v '^ [^ ]' | grep -q .; then
    fail "Description's extended lines must start with exactly one space:"; cat "$scratch/description" >&2
  fi
  [ "$(sort "$scratch/description" | uniq -d)" = "" ] || fail "Description repeats a line"
  depends=$(field Depends)
  # libc6 and libstdc++6 for both programs; Qt's for the window; versions as
  # dpkg-shlibdeps writes them.
  libs="libc6 libstdc++6"
  [ "$gui" = 1 ] && libs="$libs libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins"
  for lib in $libs; do
    case ", $depends," in *", $lib "*|*", $lib,"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
  done
  case $depends in *'(>= '*) ;; *) fail "Depends has no versions; dpkg-shlibdeps did not run? $depends" ;; esac

  # Extract into a scratch root and run the program from there.
  root=$scratch/root
  dpkg -x "$deb" "$root"
  expect_program "$root/usr/bin/quorvel-check"
  expect_program "$root/usr/lib/quorvel/quorvel-lookup"
  for program in "$root"/usr/bin/quorvel-check "$root"/usr/lib/quorvel/quorvel-lookup; do
    file -b "$program" | grep -q ', stripped' || fail "packaged $program is not stripped"
  done
  for program in "$root"/usr/bin/* "$root"/usr/lib/quorvel/*; do
    if ldd "$program" 2>&1 | grep -q 'not found'; then
      fail "$program needs libraries that are not found:"; ldd "$program" | grep 'not found' >&2
    fi
  done
  check_program_answers "$root/usr/bin/quorvel-check"
  check_policy "$root/usr/share/polkit-1/actions/$app_id.inspect.policy" /usr/bin/quorvel-check
  check_completions "$root/usr/share" vendor-completions
  if [ "$gui" = 1 ]; then
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop" > /dev/null 2>&1 \
      || fail "packaged desktop entry does not validate"
    check_metainfo "$root/usr/share/metainfo/$app_id.metainfo.xml" "$(field Version)"
    # The entries name the programs where the package puts them.
    grep -qxF 'Exec="/usr/lib/quorvel/quorvel-open" -- %F' "$root/usr/share/kio/servicemenus/$app_id.desktop" \
      || fail "the packaged service menu does not start /usr/lib/quorvel/quorvel-open"
    grep -qxF "quorvel='/usr/bin/quorvel'" "$root/usr/lib/quorvel/quorvel-open" \
      || fail "the packaged quorvel-open does not start /usr/bin/quorvel"
  fi
  changelog=$root/usr/share/doc/quorvel/changelog.gz
  if [ -f "$changelog" ] && [ "$(changelog_version "$changelog")" != "$(field Version)" ]; then
    fail "the changelog's latest version is '$(changelog_version "$changelog")', the package's '$(field Version)'"
  fi
  echo "--- dpkg -I"; cat "$scratch/info"

  # Debian's own judgement: any error or warning fails; info and pedantic
  # tags are shown but pass.
  if command -v lintian >/dev/null 2>&1; then
    status=0
    lintian --fail-on error,warning --display-info --pedantic "$deb" \
      > "$scratch/lintian.out" 2> "$scratch/lintian.err" || status=$?
    echo "--- lintian"; cat "$scratch/lintian.out"
    if [ "$status" -ne 0 ] || grep -q '^[EW]: ' "$scratch/lintian.out"; then
      fail "lintian exited $status or reported an error or warning"; cat "$scratch/lintian.err" >&2
    fi
  else
    lintian_missing=1
  fi
}

case $stage in
  tree) check_tree ;;
  deb) check_deb ;;
  *) echo "usage: $0 tree|deb BUILD_DIR SOURCE_DIR CMAKE CPACK GUI" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
if [ "${lintian_missing:-0}" = 1 ]; then
  echo "SKIP: lintian is not installed; every other check passed" >&2; exit 77
fi
echo "install $stage: all checks passed"
