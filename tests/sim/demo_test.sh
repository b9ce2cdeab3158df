#!/usr/bin/env bash
# scripts/demo without rebuilding: "no-display" checks the advice it gives without a display; "xvfb"
# runs it under a virtual display for a few seconds and checks that both simulated stations started,
# the window stayed open, and that nothing of the demo is left once the window has closed.
set -uo pipefail
mode=$1 root=$2 build=$3
fail() { echo "FAIL: $*" >&2; echo "--- demo said:" >&2; cat "$out" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

case $mode in
no-display)
  env -u DISPLAY -u WAYLAND_DISPLAY KRV_DEMO_NO_BUILD=1 BUILD_DIR="$build" \
    timeout 30 "$root/scripts/demo" >"$out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "exit status $status, not 2"
  grep -q "No display: .*xvfb-run -a .*scripts/demo" "$out" || fail "no advice to use xvfb-run"
  ;;
xvfb)
  KRV_DEMO_NO_BUILD=1 BUILD_DIR="$build" KRV_DEMO_SECONDS=4 KRV_DEMO_TCP_PORT=0 KRV_DEMO_RTU_TCP_PORT=0 \
    timeout 90 xvfb-run -a "$root/scripts/demo" >"$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -q '^krv-sim: slave 1 on pty /dev/pts/[0-9]*, link .*/com1' "$out" || fail "no simulator on a pty"
  grep -q '^krv-sim: slave 1 on tcp 127\.0\.0\.1:[0-9]*$' "$out" || fail "no simulator on TCP"
  grep -q '^krv-sim: slave 1 on rtu-tcp 127\.0\.0\.1:[0-9]* 9600 8N1$' "$out" || fail "no simulator on RTU over TCP"
  grep -q '^demo: or type 5 into "COM" .*(MODBUSSRV_COM5=tcp://127\.0\.0\.1:[1-9][0-9]*)\.$' "$out" ||
    fail "no instructions for COM 5"
  grep -q '^demo: press "Start" (COM 1 is .*/com1), or type 127\.0\.0\.1 and [0-9]* and press "TCP Server"\.$' \
    "$out" || fail "no instructions"
  grep -q '^demo: window open after 4 s; closing it$' "$out" || fail "the window did not stay open"
  link=$(sed -n 's/^demo: press "Start" (COM 1 is \(.*\)), or.*/\1/p' "$out")
  [ -n "$link" ] || fail "no link named"
  [ ! -e "$(dirname "$link")" ] || fail "the demo's folder $(dirname "$link") is left"
  for pid in $(sed -n 's/^demo: simulators //p' "$out"); do
    ! kill -0 "$pid" 2>/dev/null || fail "simulator $pid still runs"
  done
  ;;
*)
  echo "usage: $0 no-display|xvfb ROOT BUILD" >&2
  exit 2
  ;;
esac
echo "ok: $mode"
