#!/usr/bin/env bash
# Builds msp430-elf-gdb from Debian's gdb-source tarball into a cache folder and
# prints the binary's path. A gdb built earlier is reused. The gdb reads the
# settings for Corvane's server (tools/corvane.gdb) at every start, from its
# system gdbinit folder, which is brought up to date each time.
#   tools/build-gdb.sh [--check]   --check only reports whether one is built
#                                  (and leaves the settings file as it is)
# Environment: CORVANE_GDB_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/corvane/gdb),
#              GDB_SOURCE (default /usr/src/gdb.tar.xz), JOBS (default nproc).
set -euo pipefail

cache=${CORVANE_GDB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/gdb}
src=${GDB_SOURCE:-/usr/src/gdb.tar.xz}
jobs=${JOBS:-$(nproc)}
gdb_bin=$cache/bin/msp430-elf-gdb
init_dir=$cache/etc/gdbinit.d
settings=$(cd "$(dirname "$0")" && pwd)/corvane.gdb

# A gdb that starts, knows the MSP430 and reads the system gdbinit folder.
built() {
  [ -x "$gdb_bin" ] && "$gdb_bin" --batch -ex 'set architecture MSP430' >/dev/null 2>&1 || return 1
  # Read whole: a reader that stops early would fail the pipe.
  local configuration
  configuration=$("$gdb_bin" --configuration 2>/dev/null) || return 1
  [[ $configuration == *"--with-system-gdbinit-dir=$init_dir"* ]]
}
# The settings file, replaced at once when it differs (runs may overlap).
install_settings() {
  mkdir -p "$init_dir"
  cmp -s "$settings" "$init_dir/corvane.gdb" && return 0
  local tmp
  tmp=$(mktemp "$init_dir/.corvane.gdb.XXXXXX")
  cp "$settings" "$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$init_dir/corvane.gdb"
}

if built; then
  [ "${1:-}" = --check ] || install_settings
  echo "$gdb_bin"
  exit 0
fi
if [ "${1:-}" = --check ]; then
  echo "no msp430-elf-gdb built in $cache" >&2
  exit 1
fi
if [ ! -r "$src" ]; then
  echo "build-gdb: $src not found (Debian package gdb-source)" >&2
  exit 1
fi
# One build at a time; a second caller waits and then reuses it.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if built; then
  install_settings
  echo "$gdb_bin"
  exit 0
fi
# The distribution's python, not one from a user's environment manager.
python=/usr/bin/python3
[ -x "$python" ] || python=no

work=$cache/work
rm -rf "$work"
mkdir -p "$work/build"
echo "build-gdb: unpacking $src" >&2
tar -xJf "$src" -C "$work"
cd "$work/build"
echo "build-gdb: configuring" >&2
# No -g: the binary is stripped anyway, and compiling without it is faster.
CFLAGS=-O2 CXXFLAGS=-O2 ../gdb/configure --prefix="$cache" --target=msp430-elf \
  --disable-nls --disable-werror --disable-sim --disable-binutils --disable-ld \
  --disable-gas --disable-gprof --disable-gold --disable-gdbserver \
  --without-guile --with-python="$python" --with-expat --with-system-zlib \
  --with-system-gdbinit-dir="$init_dir" \
  >"$work/configure.log" 2>&1 || { echo "build-gdb: configure failed, see $work/configure.log" >&2; exit 1; }
echo "build-gdb: compiling with $jobs jobs" >&2
make -j "$jobs" all-gdb >"$work/make.log" 2>&1 || { echo "build-gdb: make failed, see $work/make.log" >&2; exit 1; }
# gdb finds its python modules under its data directory; the binary comes
# last, so that a gdb that is there is complete.
rm -rf "$cache/share/gdb"
mkdir -p "$cache/share/gdb" "$cache/bin"
cp -rL gdb/data-directory/. "$cache/share/gdb/"
install_settings
strip -o "$gdb_bin.tmp" gdb/gdb
mv "$gdb_bin.tmp" "$gdb_bin"
cd /
rm -rf "$work"
echo "$gdb_bin"
