#!/usr/bin/env bash
# Installs the Debian packages that Corvane needs for the given purposes,
# only those that are missing.
#
#   tools/prereqs.sh PURPOSE...        install what is missing
#   tools/prereqs.sh --list PURPOSE... print the packages, one line
#
# PURPOSE: build (compilers, CMake, GoogleTest, the firmware tools), demo,
# tests (tmux, the fuzzer runtime, the VCD reader), gdb (what building
# msp430-elf-gdb takes), windows (mingw-w64, wine, xbyak), devices (the chips'
# headers and linker scripts), or all. As root it runs apt-get itself, as
# another user through sudo when sudo needs no password; otherwise it prints
# the apt-get line and fails. With everything present it starts only dpkg.
set -u

prog=prereqs

packages() {  # PURPOSE: its packages
  case "$1" in
    build) echo g++ cmake make clang lld llvm libgtest-dev libbenchmark-dev libxbyak-dev ;;
    demo) echo clang lld llvm ;;
    tests) echo tmux libclang-rt-dev gtkwave ;;
    gdb) echo gdb-source build-essential texinfo bison flex libgmp-dev libmpfr-dev libexpat1-dev \
              zlib1g-dev libncurses-dev python3-dev libzstd-dev liblzma-dev pkg-config ;;
    windows) echo g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest libxbyak-dev ;;
    devices) echo msp430mcu ;;
    all) local p; for p in build demo tests gdb windows devices; do packages "$p"; done ;;
    *) return 1 ;;
  esac
}

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
if [ $# -eq 0 ]; then
  echo "usage: $prog [--list] PURPOSE... (build demo tests gdb windows devices all)" >&2
  exit 2
fi

wanted=()
declare -A seen=()
for purpose in "$@"; do
  if ! names=$(packages "$purpose"); then
    echo "$prog: unknown purpose '$purpose' (build demo tests gdb windows devices all)" >&2
    exit 2
  fi
  for pkg in $names; do
    [ -n "${seen[$pkg]:-}" ] && continue
    seen[$pkg]=1
    wanted+=("$pkg")
  done
done
if [ $list -eq 1 ]; then
  echo "${wanted[*]}"
  exit 0
fi

# One dpkg call for all: it prints a stanza for each package it knows.
declare -A installed=()
if command -v dpkg >/dev/null 2>&1; then
  pkg=""
  while IFS= read -r line; do
    case "$line" in
      "Package: "*) pkg=${line#Package: } ;;
      "Status: "*" ok installed") [ -n "$pkg" ] && installed[$pkg]=1 ;;
    esac
  done < <(dpkg -s "${wanted[@]}" 2>/dev/null)
fi
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
  echo "$prog: no apt-get here; install these packages (Debian names) with your system's package manager:" >&2
  echo "  ${missing[*]}" >&2
  exit 1
fi

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  echo "$prog: missing packages, and installing them needs root (sudo asks for a password or is not there). Run:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "$prog: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q || { echo "$prog: apt-get update failed" >&2; exit 1; }
"${as_root[@]}" apt-get install -y -q "${missing[@]}" ||
  { echo "$prog: apt-get install failed; the line was: apt-get install ${missing[*]}" >&2; exit 1; }
