#!/usr/bin/env bash
# Without a display the client is served over VNC on the loopback interface only, and only to the
# user who started it: the VNC server asks for the password printed at start and refuses a client
# that does not know it; the X display refuses a client without the run's cookie; the password
# file and the server's log lie in a folder only that user can open.
# Usage: vnc-binding.sh PROGRAM SETUP RUN-HEADLESS
set -euo pipefail
program=$1 setup=$2 headless=$3
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
make_program_dir "$work/app" "$program" "$setup"
env -u DISPLAY -u XAUTHORITY VNC_PORT=$port "$headless" "$work/app/amoravia" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "VNC password" "$work/out.txt" && break; sleep 0.1; done
listening=$(ss -ltnH "sport = :$port" | awk '{print $4}')
echo "listening on: $listening"
[ -n "$listening" ] || fail "nothing listens on port $port"
echo "$listening" | grep -vqE '^(127\.0\.0\.1|\[::1\]):' && fail "VNC listens beyond the loopback interface"
grep -q "127.0.0.1:$port" "$work/out.txt" || fail "run-headless did not say where to connect"
password=$(sed -n 's/^VNC password for this run: \([^ ]*\).*/\1/p' "$work/out.txt")
[ -n "$password" ] || fail "run-headless did not print the password"
sleep 1
kill -0 "$pid" || fail "the client did not keep running"

# The server's own command line names its display, its password file and its log.
args=$(ps -o args= -C x11vnc | grep -- "-rfbport $port " | head -n 1)
option() { echo "$args" | sed -n "s/.* $1 \([^ ]*\).*/\1/p"; }
display=$(option -display) passwd=$(option -rfbauth) log=$(option -o)
[ -n "$passwd" ] || fail "x11vnc runs without a password file: $args"
grep -qF "$password" <<<"$args" && fail "the password stands on x11vnc's command line"
for file in "$passwd" "$log"; do
  folder=$(dirname "$file")
  [ "$(stat -c '%a %u' "$folder")" = "700 $(id -u)" ] || fail "$file lies in a folder others can open"
done
env -u XAUTHORITY DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && fail "the X display takes a client without the cookie"

# A VNC client of our own: the security types on offer, the wrong answer and the right one.
python3 - "$port" "$password" <<'PY'
import os, socket, subprocess, sys

port, password = int(sys.argv[1]), sys.argv[2]
NONE, VNC_AUTH = 1, 2

def fail(why):
    sys.exit("FAIL: " + why)

def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            fail(f"the server closed the connection after {len(data)} of {n} bytes")
        data += chunk
    return data

def connect(version):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    if not recv_exact(s, 12).startswith(b"RFB "):
        fail("the server does not speak RFB")
    s.sendall(version)
    return s

def des_answer(challenge, secret):
    # VNC authentication: the challenge enciphered with DES, the password (8 bytes, zero-padded)
    # as the key with the bits of each byte reversed.
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in secret.encode()[:8].ljust(8, b"\0"))
    return subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy",
                           "-provider", "default"], input=challenge, capture_output=True, check=True).stdout

def authenticate(answer):
    s = connect(b"RFB 003.008\n")
    types = recv_exact(s, recv_exact(s, 1)[0])
    if NONE in types:
        fail(f"the server offers no authentication among {list(types)}")
    if VNC_AUTH not in types:
        fail(f"the server offers no password authentication: {list(types)}")
    s.sendall(bytes([VNC_AUTH]))
    challenge = recv_exact(s, 16)
    s.sendall(answer(challenge))
    result = int.from_bytes(recv_exact(s, 4), "big")
    s.close()
    return result == 0

# An old client is told the security type: password, never none.
s = connect(b"RFB 003.003\n")
chosen = int.from_bytes(recv_exact(s, 4), "big")
s.close()
if chosen != VNC_AUTH:
    fail(f"an RFB 3.3 client is given security type {chosen}")
if not authenticate(lambda challenge: des_answer(challenge, password)):
    fail("the printed password is refused")
if authenticate(lambda challenge: os.urandom(16)):
    fail("a client that does not know the password is let in")
if authenticate(lambda challenge: des_answer(challenge, password[::-1] + "x")):
    fail("a wrong password is let in")
print("password asked for; the printed one let in, others refused")
PY
kill "$pid"
wait "$pid" 2>/dev/null || true
for _ in $(seq 50); do pgrep -f "$work/app/amoravia" >/dev/null || break; sleep 0.1; done
pgrep -f "$work/app/amoravia" >/dev/null && fail "the client outlived run-headless"
ss -ltnH "sport = :$port" | grep -q . && fail "the VNC server outlived run-headless"
echo "VNC served on loopback only, to the holder of this run's password"
