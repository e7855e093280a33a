#!/usr/bin/env bash
# Makes docs/waveform.png, the README's picture: GTKWave's view of the first pair's exchange in
# orvane's RS-232 test (key 1, the rs232-12 plug) on the emulated PC, with the UARTs' interrupt
# outputs, the card's IRQ line, the interrupt controllers' INTR and the handler's span. GTKWave
# runs on a virtual X display (Xvfb); ImageMagick's import takes the picture.
#
#   scripts/waveform-picture.sh [BUILD_DIR] [OUT_PNG]     (defaults: build, docs/waveform.png)
#
# Needs Debian's gtkwave, xvfb and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/waveform.png}
for tool in gtkwave Xvfb import; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: apt-get install -y gtkwave xvfb imagemagick" >&2
    exit 1
  }
done
work=$(mktemp -d)
xvfb_pid=
gtkwave_pid=
cleanup() {
  [ -n "$gtkwave_pid" ] && kill "$gtkwave_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Six exchanges of the pair, a good way into the test (the first bytes go out at the hook-up).
"$build/bin/benchsim" --plug rs232-12 --keys 1 --time-limit 0.02 \
  --vcd "$work/pair.vcd" --vcd-window 10:10.55 orvane 300 5 >/dev/null || true

cat >"$work/view.tcl" <<'TCL'
gtkwave::addSignalsFromList [list com1.com1_tx com2.com2_rx com2.com2_intr com2.com2_tx \
  com1.com1_rx com1.com1_intr card.card_irq pic.pic_intr cpu.handler]
gtkwave::/Time/Zoom/Zoom_Full
TCL

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x380x24 -nolisten tcp &
xvfb_pid=$!
sleep 1
DISPLAY=$display gtkwave --rcvar 'splash_disable on' --rcvar 'hide_sst on' \
  -S "$work/view.tcl" "$work/pair.vcd" >/dev/null 2>&1 &
gtkwave_pid=$!
sleep 4
DISPLAY=$display import -window root "$work/screen.png"
mkdir -p "$(dirname "$out")"
# The screen holds GTKWave's window alone; keep it whole, in few colours (a small file).
/usr/bin/convert "$work/screen.png" -trim +repage -colors 32 "$out" 2>/dev/null ||
  cp "$work/screen.png" "$out"
echo "wrote $out"
