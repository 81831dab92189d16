#!/usr/bin/env bash
# The Debian package as a user gets it: built from this tree with CPack, accepted by lintian, holding
# the program and its desktop files only. Unpacked, the program starts in a real window with an empty
# home, makes its data folder there at the first start, imports a profile named on the command line
# into it and finds it again at the next start; a portable copy of the same program keeps its data
# beside itself and leaves the home alone; a file in the data folder's place stops the start with a
# message. Nothing is ever written beside the unpacked executable.
# Usage: package.sh BUILD-DIR MAKE-PROFILE
set -euo pipefail
build=$1 make_profile=$2
. "$(dirname "$0")/../smoke/lib.sh"
work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack did not build the package"; }
deb=$(ls "$work"/cpack/amoravia_*.deb)

# The package's files: the programs, their manual pages, the desktop entry, the file type, the icon
# in every size, the package's documents; nothing else, no build or test file.
expected="./usr/bin/amoravia
./usr/bin/amoravia-setup
./usr/share/applications/amoravia.desktop
./usr/share/doc/amoravia/changelog.gz
./usr/share/doc/amoravia/copyright"
for size in 128 16 22 24 256 32 48 64; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x$size/apps/amoravia.png"
done
expected+="
./usr/share/man/man1/amoravia-setup.1.gz
./usr/share/man/man1/amoravia.1.gz
./usr/share/mime/packages/amoravia-profile.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "the package holds other files than expected:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$files") || true)"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6sql6-sqlite libqt6sql6-psql libqt6widgets6 libqt6sql6; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian rejects the package"; }

root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  ! readelf -d "$program" | grep -Eq 'RPATH|RUNPATH' || fail "$program looks for libraries in a fixed path"
done
installed_before=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)

# The profile key comes from what the unpacked setup tool writes.
mkdir "$work/keys"
"$root/usr/bin/amoravia-setup" "$work/keys" >/dev/null || fail "the unpacked setup tool failed"
convert -size 60x40 gradient:red-blue "BMP3:$work/face.bmp"
"$make_profile" "$work/anna.xxp" "$work/keys/Amoravia.ini" anna.bmp "$work/face.bmp" Anna Berg
"$make_profile" "$work/eva.xxp" "$work/keys/Amoravia.ini" eva.bmp "$work/face.bmp" Eva Aal

start_display
unset XDG_DATA_HOME XDG_CONFIG_HOME

# run PROGRAM HOME PROFILE DATABASE EXPECTED-NAMES: starts the program with that home and a profile
# named on the command line, waits for the stored names, ends the program with Ctrl+X.
run() {
  local program=$1 home=$2 profile=$3 database=$4 names=$5 pid frame status
  mkdir -p "$home"
  HOME="$home" "$program" "$profile" >>"$work/program.log" 2>&1 &
  pid=$!
  frame=$(wait_window "Amoravia Services Client 1.0") || { cat "$work/program.log"; fail "no main window"; }
  for _ in $(seq 50); do
    [ "$(sqlite3 "$database" 'SELECT group_concat(FName, ",") FROM (SELECT FName FROM Contacts ORDER BY FName)' 2>/dev/null)" = "$names" ] && break
    sleep 0.2
  done
  [ "$(sqlite3 "$database" 'SELECT group_concat(FName, ",") FROM (SELECT FName FROM Contacts ORDER BY FName)')" = "$names" ] \
    || fail "$database does not hold $names"
  focus "$frame"
  xdotool key ctrl+x
  wait_exit "$pid" 10; status=$exit_status
  [ "$status" = 0 ] || fail "the program ended with status $status"
}

# Installed: the first start makes the data folder, private to the user, with the database and the
# settings; the import puts the contact and its picture there.
home="$work/home"
data="$home/.local/share/Amoravia"
run "$root/usr/bin/amoravia" "$home" "$work/anna.xxp" "$data/Vezedaz.mdb" Anna
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder has mode $(stat -c %a "$data"), not 700"
[ -f "$data/Amoravia.ini" ] || fail "the data folder has no settings"
[ "$(sqlite3 "$data/Vezedaz.mdb" "SELECT pic FROM Contacts WHERE FName = 'Anna'")" = "$data/anna.bmp" ] \
  || fail "the picture's path is not in the data folder"
cmp -s <(head -c -3 "$data/anna.bmp") "$work/face.bmp" || fail "the data folder does not hold the profile's picture"

# A later start opens the same database.
run "$root/usr/bin/amoravia" "$home" "$work/eva.xxp" "$data/Vezedaz.mdb" Anna,Eva
[ -f "$data/eva.bmp" ] || fail "the second picture is not in the data folder"

# A portable copy keeps its data beside itself, whatever the home.
portable="$work/portable"
mkdir -p "$portable"
cp "$root/usr/bin/amoravia" "$portable/"
"$root/usr/bin/amoravia-setup" "$portable" >/dev/null
run "$portable/amoravia" "$work/home2" "$work/anna.xxp" "$portable/Vezedaz.mdb" Anna
[ -f "$portable/anna.bmp" ] || fail "the portable copy did not keep the picture beside itself"
[ ! -e "$work/home2/.local/share/Amoravia" ] || fail "the portable copy made a data folder in the home"

# A file where the data folder belongs stops the start with a message, and stays as it was.
home3="$work/home3"
mkdir -p "$home3/.local/share"
echo "the user's own file" >"$home3/.local/share/Amoravia"
HOME="$home3" "$root/usr/bin/amoravia" >>"$work/program.log" 2>&1 &
pid=$!
box=$(wait_window "^Amoravia$") || fail "no message when the data folder is a file"
focus "$box"
xdotool key Return
wait_exit "$pid" 10; status=$exit_status
[ "$status" = 1 ] || fail "the start with a file for its data folder ended with status $status"
[ "$(cat "$home3/.local/share/Amoravia")" = "the user's own file" ] || fail "the file in the data folder's place changed"

[ "$(cd "$root" && find . -printf '%p %s %T@\n' | sort)" = "$installed_before" ] \
  || fail "something was written among the unpacked files"
echo "the package installs, starts, keeps each user's contacts in $data's place and passes lintian"
