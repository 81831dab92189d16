#!/usr/bin/env bash
# A user's round trip in a real window: import a profile through the file dialog, open it with a
# double-click, look at its three pages, edit the notes, "Update database", reopen and find the edit;
# then start with a profile named on the command line.
# Usage: details.sh PROGRAM SETUP MAKE-PROFILE OUTPUT-DIR (screenshots are kept there).
set -euo pipefail
program=$1 setup=$2 make_profile=$3 out=$4
. "$(dirname "$0")/lib.sh"
mkdir -p "$out"
work=$(mktemp -d)
trap 'stop_display; rm -rf "$work"' EXIT
start_display

app="$work/app"
# stored SQL VALUE: waits until the database answers the query with the value.
stored() {
  for _ in $(seq 50); do
    [ "$(sqlite3 "$app/Vezedaz.mdb" "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

make_program_dir "$app" "$program" "$setup"
convert -size 120x90 gradient:red-blue "BMP3:$work/face.bmp"
"$make_profile" "$work/anna.xxp" "$app/Amoravia.ini" anna.bmp "$work/face.bmp" \
  Anna Berg 555-1 555-2 "Main St 1" Oslo "likes cats" anna@example.org www.example.org - \
  1.1.1990 red Norway rain MSc brown 170 chess pilot sun pasta jazz "carpe diem" 60

"$app/amoravia" >"$work/program.log" 2>&1 &
pid=$!
frame=$(wait_window "Amoravia Services Client 1.0") || fail "the main window did not appear"

# Ctrl+I, then the file name typed into the dialog.
focus "$frame"
xdotool key ctrl+i
dialog=$(wait_window "^Import a profile$") || fail "no import dialog"
focus "$dialog"
xdotool type --delay 10 "$work/anna.xxp"
xdotool key Return
stored 'SELECT FName || LName || Weight FROM Contacts' AnnaBerg60 || fail "the profile was not stored"
cmp -s <(head -c -3 "$app/anna.bmp") "$work/face.bmp" || fail "the picture file is not the profile's picture"

# The list's title strip tells where the entries are; a double-click on the first opens it.
sleep 0.5
import -window root "$out/list.png"
read -r sx sy < <(convert "$out/list.png" -fill black +opaque "rgb(0,0,192)" -trim -format '%X %Y\n' info:)
open_first_entry() {
  xdotool mousemove $((sx + 40)) $((sy + 21)) click --repeat 2 --delay 80 1
  # The detail window's client area is the only light grey one.
  for _ in $(seq 40); do
    sleep 0.25
    import -window root "$work/shot.png"
    read -r cw ch cx cy < <(convert "$work/shot.png" -fill black +opaque "rgb(224,224,224)" -trim -format '%w %h %X %Y\n' info:)
    [ "$cw" = 581 ] && [ "$ch" = 429 ] && return 0
  done
  fail "no detail window of 581x429 pixels (found ${cw}x$ch)"
}
open_first_entry
cp "$work/shot.png" "$out/page-general.png"
tab_x=$(( cx + 98 )) tab_y=$(( cy + 16 ))
xdotool mousemove "$tab_x" "$tab_y" click 1; sleep 0.5; import -window root "$out/page-picture.png"
share=$(colour_share "$out/page-picture.png" 255 0 0)
awk -v s="$share" 'BEGIN { exit !(s > 0) }' || fail "the Picture page does not show the profile's picture"
xdotool mousemove $(( cx + 160 )) "$tab_y" click 1; sleep 0.5; import -window root "$out/page-details.png"
xdotool mousemove $(( cx + 33 )) "$tab_y" click 1; sleep 0.3

# The notes box has the focus when the window opens: replace its text and save.
xdotool mousemove $(( cx + 200 )) $(( cy + 330 )) click 1
xdotool key ctrl+a
xdotool type --delay 10 "edited in a real window"
xdotool mousemove $(( cx + 208 )) $(( cy + 408 )) click 1
stored 'SELECT Notes FROM Contacts' "edited in a real window" || fail "Update database did not store the notes"

# Reopened from the list, the window shows the edit.
open_first_entry
cp "$work/shot.png" "$out/reopened.png"
xdotool mousemove $(( cx + 200 )) $(( cy + 330 )) click 1
xdotool key ctrl+a ctrl+c
[ "$(xclip -o -selection clipboard)" = "edited in a real window" ] || fail "the reopened window does not show the edit"

focus "$frame"
xdotool key ctrl+x
wait_exit "$pid" 10; status=$exit_status
[ "$status" = 0 ] || fail "Ctrl+X ended the program with status $status"

# A profile named on the command line (as the file manager hands it over) is imported at start.
"$make_profile" "$work/eva.xxp" "$app/Amoravia.ini" "" "$work/face.bmp" Eva Aal
"$app/amoravia" "$work/eva.xxp" >>"$work/program.log" 2>&1 &
pid=$!
stored "SELECT FName || LName || pic FROM Contacts WHERE FName = 'Eva'" "EvaAal " \
  || fail "the profile named on the command line was not imported"
frame=$(wait_window "Amoravia Services Client 1.0") || fail "the main window did not appear"
focus "$frame"
xdotool key ctrl+x
wait_exit "$pid" 10
echo "imported, opened, edited, saved and reopened in a real window; screenshots in $out"
