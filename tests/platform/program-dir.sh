#!/usr/bin/env bash
# The program directory that the build prepares holds the program and its data only: no file that
# a build tool reads or runs, so no picture an import writes there can be taken for one.
# Usage: program-dir.sh PROGRAM-DIR SETUP-DIR BUILD-DIR
set -euo pipefail
dir=$(realpath "$1") setupdir=$(realpath "$2") build=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$dir" != "$build" ] || fail "the program directory is the build tree"
[ "$setupdir" = "$dir" ] || fail "the setup tool is in $setupdir, not beside the program"
for f in amoravia amoravia-setup Vezedaz.mdb Amoravia.ini; do
  [ -f "$dir/$f" ] || fail "the build did not put $f into $dir"
done

# Names that make, CMake and CTest read in a folder, and whatever else the build tree holds.
tool_files=(Makefile makefile GNUmakefile build.ninja CMakeLists.txt CMakeCache.txt cmake_install.cmake
            CTestTestfile.cmake CTestCustom.cmake CTestCustom.ctest DartConfiguration.tcl compile_commands.json)
mapfile -t build_files < <(find "$build" -mindepth 1 -maxdepth 1 ! -path "$dir" -printf '%f\n')
for entry in "$dir"/* "$dir"/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=$(basename "$entry")
  [ -d "$entry" ] && fail "the program directory holds a folder: $name"
  case "$name" in amoravia|amoravia-setup|Vezedaz.mdb|Amoravia.ini) continue ;; esac
  for f in "${tool_files[@]}" "${build_files[@]}"; do
    [ "$name" = "$f" ] && fail "the program directory holds a build file: $name"
  done
done
echo "$dir holds the program and its data only"
