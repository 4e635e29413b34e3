#!/usr/bin/env bash
# Measures how long GET /metrics takes while the console polls many simulated kiosks: starts
# the kiosk simulator (KIOSKS, default 1000, a tenth of them refusing connections) and the
# console from a build (offscreen, [metrics] listen on a free loopback port), lets polling run
# for a few seconds, then scrapes SCRAPES times (default 500) and prints the median, the 99th
# percentile and the slowest, in milliseconds. Loopback only.
# Usage: bench/metrics_scrape.sh [build dir, default build/plain]
set -euo pipefail
BUILD=$(realpath "${1:-build/plain}")
KIOSKS=${KIOSKS:-1000}
SCRAPES=${SCRAPES:-500}
WORK=$(mktemp -d)
trap 'kill $CONSOLE $SIM 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cp "$BUILD/src/console/tolmar_facematch" "$WORK/"
printf '[kiosks]\r\npoll_pause_ms=250\r\n[metrics]\r\nlisten=127.0.0.1:%s\r\n' "$PORT" \
    > "$WORK/tolmar_facematch.ini"
REFUSING=()
for ((I = 0; I < KIOSKS / 10; I++)); do REFUSING+=(--kiosk refuse=1); done
"$BUILD/tools/kiosk_sim" --kiosks $((KIOSKS - KIOSKS / 10)) "${REFUSING[@]}" \
    --all interval=300 --write-kiosks-xml "$WORK/kiosks.xml" > "$WORK/sim.out" 2>&1 &
SIM=$!
for _ in $(seq 100); do grep -q '\bready\b' "$WORK/sim.out" 2>/dev/null && break; sleep 0.2; done
(cd "$WORK" && QT_QPA_PLATFORM=offscreen TOLMAR_TEST_INSTANCE="bench-$$" ./tolmar_facematch \
    > "$WORK/console.out" 2>&1) &
CONSOLE=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$PORT/metrics" && break; sleep 0.2; done
sleep 5
for ((I = 0; I < SCRAPES; I++)); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$PORT/metrics"
done | sort -n | awk '{ t[NR] = $1 * 1000 } END {
    printf "scrapes %d  median %.2f ms  p99 %.2f ms  slowest %.2f ms\n",
        NR, t[int(NR / 2) + 1], t[int(NR * 0.99)], t[NR] }'
curl -s "http://127.0.0.1:$PORT/metrics" | grep -E '^tolmar_(kiosks|kiosk_poll|tasks)' || tail -5 "$WORK/console.out" "$WORK/sim.out"
