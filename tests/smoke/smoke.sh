#!/usr/bin/env bash
# The built program in a real window: it starts in a fresh program directory, shows its frame and
# contact list, and Ctrl+X ends it; without a database it says so and ends with a failure status.
# Usage: smoke.sh PROGRAM SETUP OUTPUT-DIR (screenshots are kept there).
set -euo pipefail
program=$1 setup=$2 out=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$out"
work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT
start_display

# A fresh program directory: the frame and the list come up, Ctrl+X ends the program at once.
make_program_dir "$work/app" "$program" "$setup"
(cd /tmp && exec "$work/app/amoravia") &
pid=$!
wid=$(wait_window "Amoravia Services Client 1.0") || fail "the main window did not appear"
sleep 1
import -window root "$out/frame.png"
share=$(colour_share "$out/frame.png" 128 255 255)
awk -v s="$share" 'BEGIN { exit !(s > 0.001) }' || fail "no contact list panel on the screen (light cyan share $share)"
focus "$wid"
xdotool key ctrl+x
wait_exit "$pid" 10; status=$exit_status
[ "$status" = 0 ] || fail "Ctrl+X ended the program with status $status"
echo "frame and list shown, Ctrl+X ended the program"

# No database: a message names the failure, and the program ends with a failure status without
# creating the file.
make_program_dir "$work/nodb" "$program" "$setup" without-database
"$work/nodb/amoravia" &
pid=$!
box=$(wait_window "^Amoravia$") || fail "no message about the missing database"
sleep 0.5
import -window root "$out/no-database.png"
focus "$box"
xdotool key Return
wait_exit "$pid" 10; status=$exit_status
[ "$status" != 0 ] || fail "a start without a database ended with status 0"
[ ! -e "$work/nodb/Vezedaz.mdb" ] || fail "the missing database was created"
echo "missing database reported, status $status"
