#!/usr/bin/env bash
# Without a display the client is served over VNC on the loopback interface only.
# Usage: vnc-binding.sh PROGRAM SETUP RUN-HEADLESS
set -euo pipefail
program=$1 setup=$2 headless=$3
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
trap 'kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
make_program_dir "$work/app" "$program" "$setup"
env -u DISPLAY VNC_PORT=$port "$headless" "$work/app/amoravia" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "127.0.0.1:$port" "$work/out.txt" && break; sleep 0.1; done
listening=$(ss -ltnH "sport = :$port" | awk '{print $4}')
echo "listening on: $listening"
[ -n "$listening" ] || fail "nothing listens on port $port"
echo "$listening" | grep -vqE '^(127\.0\.0\.1|\[::1\]):' && fail "VNC listens beyond the loopback interface"
grep -q "127.0.0.1:$port" "$work/out.txt" || fail "run-headless did not say where to connect"
sleep 1
kill -0 "$pid" || fail "the client did not keep running"
pkill -f "$work/app/amoravia" || true
echo "VNC served on loopback only"
