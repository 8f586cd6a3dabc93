#!/usr/bin/env bash
# Installs what building, running and testing Quorvel needs on Debian 12,
# and only what is missing. Usage: scripts/setup-deps.sh [linux|windows|format|bench|all]
#   linux    build, run and test on Linux
#   windows  cross-build for Windows and run the tests under wine
#   format   clang-format, for scripts/check-format.sh
#   bench    the benchmark's counters: perf, strace, /usr/bin/time
set -euo pipefail
what=${1:-linux}

# adwaita-qt6: a real dark desktop style (Adwaita-Dark) for the window's theme test.
# samba, smbclient: the tests start a Samba server of their own and hold a file
# open through it; the check asks smbstatus who a server process serves.
# nlohmann-json3-dev: the tests read the check's JSON with it (header-only; the
# Windows cross build takes its headers from the host).
# clang, llvm, bpftool, libbpf-dev: the kernel scan's BPF program is compiled
# and embedded at build time (without them the build scans /proc only).
# appstream, bash-completion, zsh, fish: the install test validates the
# metainfo and has each shell complete quorvel-check.
linux_packages=(build-essential cmake googletest qt6-base-dev libgl-dev clang llvm bpftool libbpf-dev
                fonts-dejavu-core fonts-noto-color-emoji xvfb xauth x11-apps x11-utils imagemagick
                psmisc lsof desktop-file-utils dpkg-dev file lintian man-db adwaita-qt6
                nlohmann-json3-dev samba smbclient appstream bash-completion zsh fish)
windows_packages=(g++-mingw-w64-x86-64 mingw-w64-tools wine64 wine xvfb xauth nlohmann-json3-dev)
format_packages=(clang-format)
bench_packages=(linux-perf strace time)

wanted=()
case "$what" in
  linux) wanted=("${linux_packages[@]}") ;;
  windows) wanted=(cmake googletest "${windows_packages[@]}") ;;
  format) wanted=("${format_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  all) wanted=("${linux_packages[@]}" "${windows_packages[@]}" "${format_packages[@]}") ;;
  *) echo "usage: $0 [linux|windows|format|bench|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
