#!/usr/bin/env bash
# Makes docs/waveform.png, the README's picture: GTKWave's view of the first pair's exchange in
# orvane's RS-232 test (key 1, the rs232-12 plug) on the emulated PC, with the bytes on the
# transmit wires (sampled by a small decoder here and added to a copy of the file), the UARTs'
# interrupt outputs, the card's IRQ line, the interrupt controllers' INTR and the handler's span.
# GTKWave runs on a virtual X display (Xvfb); ImageMagick's import takes the picture.
#
#   scripts/waveform-picture.sh [BUILD_DIR] [OUT_PNG]     (defaults: build, docs/waveform.png)
#
# Needs Debian's gtkwave, xvfb, imagemagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/waveform.png}
for tool in gtkwave Xvfb import python3; do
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
  --vcd "$work/run.vcd" --vcd-window 10:10.55 orvane 300 5 >/dev/null || true

# The bytes beside the frames: each transmit wire sampled as a receiver would (8N1, 115200
# bit/s), written into a copy of the file as an 8-bit variable that holds the byte for its frame.
python3 - "$work/run.vcd" "$work/pair.vcd" <<'PY'
import sys
src, dst = sys.argv[1], sys.argv[2]
header, body, ids = [], [], {}
with open(src) as f:
    lines = f.read().splitlines()
end = lines.index("$enddefinitions $end")
for line in lines[:end]:
    words = line.split()
    if words[:1] == ["$var"]:
        ids[words[4]] = words[3]
header = lines[:end]
time, changes = 0, []  # (time, order, text)
for n, line in enumerate(lines[end + 1:]):
    if line.startswith("#"):
        time = int(line[1:])
    elif line and not line.startswith("$"):
        changes.append((time, n, line))
first, last = changes[0][0], changes[-1][0]  # the window's start (its values) and end
bit = 1e9 / 115200
extra = []
for k, wire in enumerate(["com1_tx", "com2_tx"]):
    wid = ids[wire]
    edges = [(t, text[0]) for t, _, text in changes if text[1:] == wid]
    # Only characters wholly in the window: none in its first character time (one may have
    # started before it), none cut by its end.
    def level(at):
        value = "1"
        for t, v in edges:
            if t > at:
                break
            value = v
        return value == "1"
    new_id = "byte%d" % k
    header.append("$scope module %s_bytes $end" % wire)
    header.append("$var wire 8 %s %s_byte [7:0] $end" % (new_id, wire))
    header.append("$upscope $end")
    extra.append((first, -1, "bzzzzzzzz " + new_id))
    busy_until = -1
    for t, v in edges:
        if v != "0" or t < busy_until or not level(t - 1) or level(t + bit / 2):
            continue
        if t < first + 10 * bit:  # maybe a character's later bit: let it pass unnamed
            busy_until = t + 9.5 * bit
            continue
        if t + 10 * bit > last:
            break
        data = sum(1 << b for b in range(8) if level(t + (1.5 + b) * bit))
        extra.append((t, 0, "b{:08b} {}".format(data, new_id)))
        busy_until = t + 9.5 * bit
        extra.append((int(t + 10 * bit), 0, "bzzzzzzzz " + new_id))
out = header + ["$enddefinitions $end"]
last = None
for t, _, text in sorted(changes + extra, key=lambda c: (c[0], c[1])):
    if t != last:
        out.append("#%d" % t)
        last = t
    out.append(text)
with open(dst, "w") as f:
    f.write("\n".join(out) + "\n")
PY

cat >"$work/view.tcl" <<'TCL'
gtkwave::addSignalsFromList [list com1_tx_bytes.com1_tx_byte com1.com1_tx com2.com2_rx \
  com2.com2_intr com2_tx_bytes.com2_tx_byte com2.com2_tx com1.com1_rx com1.com1_intr \
  card.card_irq pic.pic_intr cpu.cpu_handler]
gtkwave::/Time/Zoom/Zoom_Full
TCL

display=:$((90 + RANDOM % 100))
# Wide enough that a few microseconds' pulse shows, tall enough for every row.
Xvfb "$display" -screen 0 1600x480x24 -nolisten tcp &
xvfb_pid=$!
sleep 1
# From the file's own folder, by its bare name: the window's title names no temporary path.
(cd "$work" && DISPLAY=$display exec gtkwave --rcvar 'splash_disable on' --rcvar 'hide_sst on' \
  --rcvar 'initial_window_x 1600' --rcvar 'initial_window_y 470' \
  -S view.tcl pair.vcd >/dev/null 2>&1) &
gtkwave_pid=$!
sleep 4
DISPLAY=$display import -window root "$work/screen.png"
mkdir -p "$(dirname "$out")"
# The screen holds GTKWave's window alone; keep it whole, in few colours (a small file).
/usr/bin/convert "$work/screen.png" -trim +repage -colors 32 "$out" 2>/dev/null ||
  cp "$work/screen.png" "$out"
echo "wrote $out"
