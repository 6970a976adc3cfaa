#!/usr/bin/env bash
# The locked kiosk's printer as a patient meets it: the real program under
# X11 (openbox), travado=S, its default printer a queue on a CUPS scheduler of
# the test's own.
#  - the queue stopped (cupsdisable) while the kiosk stands idle: a banner
#    over the list, in its colour, within the watch's period;
#  - a press meanwhile shows one box that closes by itself and writes nothing;
#  - the queue enabled again: the banner goes by itself, and the next press
#    issues.
#   tests/kiosk_printer_x11.sh BUILD_DIR [SCREENSHOT_DIR]
# Needs the Firebird server on 127.0.0.1:3050 (GUICHE_TEST_PASSWORD) and root.
set -euo pipefail
build=$(realpath "${1:?usage: kiosk_printer_x11.sh BUILD_DIR [SCREENSHOT_DIR]}")
shots=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/tests/support/kiosk_folder.sh"
password=${GUICHE_TEST_PASSWORD:-}
[ -n "$password" ] || { echo "SKIP: no Firebird server (GUICHE_TEST_PASSWORD)"; exit 0; }
[ "$(id -u)" = 0 ] || { echo "SKIP: the test's own CUPS scheduler needs root"; exit 0; }
work=$(mktemp -d /tmp/guiche-impressora-XXXXXX)
chmod 755 "$work"
listener_pid=""
cleanup() {
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  "$source_dir/scripts/private-cups" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

db="$work/guiche.fdb"
{
  echo "SET NAMES UTF8; CREATE DATABASE '127.0.0.1:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET ISO8859_1;"
  cat "$source_dir/db/faturamento.sql" "$source_dir/db/guiche.sql"
  i=0
  for counter in "Recepção:REC" "Laboratório:LAB" "Radiologia:RAD" "Faturamento:FAT" "Internação:INT"; do
    i=$((i + 1))
    echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES ($i, '${counter%%:*}', $i, '${counter##*:}', 0, 'S');"
  done
  echo "COMMIT;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
entries() { echo "SET HEADING OFF; SELECT COUNT(*) FROM GUICHELISTA;" |
  isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$db" | tr -d ' \n'; }

"$source_dir/scripts/private-cups" start "$work/cups" >/dev/null
export CUPS_SERVER="$work/cups/cups.sock"
mkdir "$work/port"
"$build/tests/port-listener" 0 "$work/port" >"$work/port.out" 2>&1 &
listener_pid=$!
for _ in $(seq 50); do [ -s "$work/port.out" ] && break; sleep 0.1; done
lpadmin -p Recibo -E -v "socket://127.0.0.1:$(head -1 "$work/port.out")" -m drv:///sample.drv/zebra.ppd 2>/dev/null
export LPDEST=Recibo

kiosk_folder "$work" "$build" "$password" "127.0.0.1:$db"

cat > "$work/session" <<'EOF'
set -u
cd "$1"
shots=$2 grab=$3
openbox >/dev/null 2>&1 &
sleep 1
QT_QPA_PLATFORM=xcb LANG=C.UTF-8 ./guiche >/dev/null 2>&1 &
kiosk=$!
w=""
for _ in $(seq 100); do w=$(xdotool search --onlyvisible --name 'Selecionar Guiche' 2>/dev/null | head -1); [ -n "$w" ] && break; sleep 0.1; done
sleep 2
geometry() { xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{wd=$NF} /Height/{h=$NF} END{print x, y, wd, h}'; }
press() { read -r x y _ h < <(geometry); xdotool mousemove $((x + 60)) $((y + h - 37)) click 1; }
boxes() { xdotool search --onlyvisible --name '^Aviso$' 2>/dev/null | wc -l; }
# The colour at the left end of the banner's place, over the list.
banner_pixel() { read -r x y _ _ < <(geometry); QT_QPA_PLATFORM=xcb "$grab" $((x + 6)) $((y + 60)) 2>/dev/null; }
shot() { [ -n "$shots" ] && QT_QPA_PLATFORM=xcb "$grab" "$shots/$1.png" 2>/dev/null; }

echo "pixel_before $(banner_pixel)"
touch disable; while [ ! -f disable.done ]; do sleep 0.1; done
sleep 7 # the watch looks every 5 s
echo "pixel_stopped $(banner_pixel)"
shot quiosque-impressora
press; sleep 1.5
echo "box_while_stopped $(boxes)"
shot quiosque-impressora-recusa
sleep 10 # the box closes by itself
echo "box_after_wait $(boxes)"
touch enable; while [ ! -f enable.done ]; do sleep 0.1; done
sleep 7
echo "pixel_enabled $(banner_pixel)"
press; sleep 3
echo "box_after_press $(boxes)"
kill -TERM $kiosk
for _ in $(seq 100); do kill -0 $kiosk 2>/dev/null || break; sleep 0.1; done
kill -0 $kiosk 2>/dev/null && { kill -KILL $kiosk; echo "exit still running"; } || { wait $kiosk; echo "exit $?"; }
EOF

mkdir -p "$work/shots"
xvfb-run -a -s "-screen 0 1366x768x24" bash "$work/session" "$work" "$work/shots" "$build/tests/screen-grab" > "$work/out" 2>&1 &
session=$!
while kill -0 $session 2>/dev/null; do
  if [ -f "$work/disable" ] && [ ! -f "$work/disable.done" ]; then
    entries > "$work/entries.before"; cupsdisable Recibo; touch "$work/disable.done"
  fi
  if [ -f "$work/enable" ] && [ ! -f "$work/enable.done" ]; then
    entries > "$work/entries.stopped"; cupsenable Recibo; touch "$work/enable.done"
  fi
  sleep 0.2
done
wait $session || fail "session: $(cat "$work/out")"
out=$(cat "$work/out")
echo "$out"
value() { sed -n "s/^$1 //p" <<<"$out"; }
banner='#b35900'
[ "$(value pixel_before)" != "$banner" ] || fail "a banner before the printer stopped"
[ "$(value pixel_stopped)" = "$banner" ] || fail "no printer banner over the list: $(value pixel_stopped)"
[ "$(value box_while_stopped)" = 1 ] || fail "a press with the printer stopped showed $(value box_while_stopped) boxes"
[ "$(value box_after_wait)" = 0 ] || fail "the refusal box did not close by itself"
[ "$(cat "$work/entries.stopped")" = "$(cat "$work/entries.before")" ] || fail "a press with the printer stopped wrote a ticket"
[ "$(value pixel_enabled)" != "$banner" ] || fail "the banner stayed after the printer came back"
[ "$(value box_after_press)" = 0 ] || fail "the press after the printer came back showed a box"
[ "$(entries)" = 1 ] || fail "expected 1 ticket after the printer came back, found $(entries)"
[ "$(value exit)" = 0 ] || fail "exit code $(value exit) after SIGTERM"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$work"/shots/*.png "$shots/"
fi
echo "kiosk printer under X11: OK"
