# Shared steps of the real-window tests: a private X display, a fresh program directory, waiting.

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_display: starts Xvfb on a free display and exports DISPLAY. Xvfb picks the number itself and
# writes it once it accepts clients, so displays started at the same time never collide; -noreset
# keeps it from resetting (and refusing clients for a moment) when the first client leaves.
start_display() {
  local answer
  answer=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1280x900x24 -nolisten tcp 3>"$answer" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$answer" ] && break; sleep 0.1; done
  DISPLAY=":$(head -n 1 "$answer")"
  rm -f "$answer"
  [ "$DISPLAY" != ":" ] || fail "Xvfb did not start"
  export DISPLAY
  setxkbmap -layout us
}

stop_display() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null || true
}

# make_program_dir DIR PROGRAM SETUP [with-database|without-database]
make_program_dir() {
  mkdir -p "$1"
  cp "$2" "$1/amoravia"
  "$3" "$1" >/dev/null || fail "setup step failed"
  [ "${4:-with-database}" = with-database ] || rm -f "$1/Vezedaz.mdb"
}

# wait_window NAME-PATTERN [SECONDS]: prints the id of the first visible window so named.
wait_window() {
  local id
  for _ in $(seq $((${2:-15} * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# focus WINDOW-ID: gives the window the keyboard focus and waits until X says it has it.
focus() {
  xdotool mousemove --window "$1" 5 5 windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  for _ in $(seq 50); do [ "$(xdotool getwindowfocus)" = "$1" ] && return 0; sleep 0.1; done
  fail "window $1 never got the focus"
}

# wait_exit PID SECONDS: waits for the process and sets exit_status to its exit status. Called in
# this shell, never in $(...): only the shell that started a process can collect its status.
wait_exit() {
  for _ in $(seq $(($2 * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then kill "$1"; fail "the program did not end"; fi
  exit_status=0
  wait "$1" || exit_status=$?
}

# colour_share PNG R G B: the share (0..1) of the picture's pixels with exactly that colour.
colour_share() {
  convert "$1" -alpha off -fill black +opaque "rgb($2,$3,$4)" -fill white -opaque "rgb($2,$3,$4)" \
    -format '%[fx:mean]' info:
}
