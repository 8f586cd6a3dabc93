#!/bin/sh
# Checks what `cmake --install` lays down and what `cpack -G DEB` packs.
#
#   install_test.sh tree|deb BUILD_DIR SOURCE_DIR CMAKE CPACK GUI
#
# tree: installs into a scratch prefix; checks the programs, the desktop entry
#       (desktop-file-validate and its keys), the icons and the .ico, and runs
#       the installed quorvel-check.
# deb:  builds the package into a scratch folder; checks its file list
#       (dpkg -c) and control fields (dpkg -I), extracts it (dpkg -x) and runs
#       the extracted quorvel-check.
# GUI is 1 when the window was built (then the desktop entry and icons belong
# in the tree too). Exits 77 (skipped) when a tool it needs is missing.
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

check_tree() {
  need desktop-file-validate file
  prefix=$scratch/prefix
  "$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log" >&2; fail "cmake --install failed"; return; }

  expect_program "$prefix/bin/quorvel-check"
  expect_file "$prefix/share/quorvel/quorvel_icon.ico"
  cmp -s "$source/resources/quorvel_icon.ico" "$prefix/share/quorvel/quorvel_icon.ico" \
    || fail "installed quorvel_icon.ico differs from resources/quorvel_icon.ico"
  check_program_answers "$prefix/bin/quorvel-check"

  [ "$gui" = 1 ] || return 0
  expect_program "$prefix/bin/quorvel"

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
  need dpkg dpkg-deb dpkg-shlibdeps file desktop-file-validate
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
  wanted="./usr/bin/quorvel-check ./usr/share/quorvel/quorvel_icon.ico"
  if [ "$gui" = 1 ]; then
    wanted="$wanted ./usr/bin/quorvel ./usr/share/applications/$app_id.desktop"
    wanted="$wanted ./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    for size in $icon_sizes; do wanted="$wanted ./usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
  fi
  for path in $wanted; do grep -qxF "$path" "$scratch/paths" || fail "package lacks $path"; done
  if grep -v -e '^\./usr$' -e '^\./usr/' -e '^\.$' "$scratch/paths" | grep -q .; then
    fail "package holds files outside /usr:"; grep -v -e '^\./usr' -e '^\.$' "$scratch/paths" >&2
  fi
  grep -q '^-rwxr-xr-x root/root .* \./usr/bin/quorvel-check$' "$scratch/contents" \
    || fail "quorvel-check is not an executable owned by root: $(grep 'usr/bin/quorvel-check$' "$scratch/contents")"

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
  file -b "$root/usr/bin/quorvel-check" | grep -q ', stripped' || fail "packaged quorvel-check is not stripped"
  for program in "$root"/usr/bin/*; do
    if ldd "$program" 2>&1 | grep -q 'not found'; then
      fail "$program needs libraries that are not found:"; ldd "$program" | grep 'not found' >&2
    fi
  done
  check_program_answers "$root/usr/bin/quorvel-check"
  if [ "$gui" = 1 ]; then
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop" > /dev/null 2>&1 \
      || fail "packaged desktop entry does not validate"
  fi
  echo "--- dpkg -I"; cat "$scratch/info"
}

case $stage in
  tree) check_tree ;;
  deb) check_deb ;;
  *) echo "usage: $0 tree|deb BUILD_DIR SOURCE_DIR CMAKE CPACK GUI" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install $stage: all checks passed"
