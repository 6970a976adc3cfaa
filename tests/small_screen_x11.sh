#!/usr/bin/env bash
# The kiosk on a 1366 x 768 X11 screen with a window manager (openbox) whose
# panel takes the bottom 40 pixels, as an operator meets it: the window with
# its frame lies in the work area, a finger on "Imprimir" at its place issues
# a ticket, a tap on the bare strip locks the window, and SIGTERM ends it
# with exit code 0.
#   tests/small_screen_x11.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: small_screen_x11.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

db="$work/guiche.fdb"
{
  echo "SET NAMES UTF8; CREATE DATABASE '$db' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1;"
  cat "$source_dir/db/faturamento.sql" "$source_dir/db/guiche.sql"
  echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, 'Recepção', 1, 'REC', 0, 'S'); COMMIT;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
cp "$build/guiche" "$work/guiche"
printf '[sgbd]\nusuario=\ncripto=\nfatura=%s\n' "$db" > "$work/config.ini"
mkdir -p "$work/xdg/openbox"
sed '/<margins>/,/<\/margins>/s|<bottom>0</bottom>|<bottom>40</bottom>|' /etc/xdg/openbox/rc.xml > "$work/xdg/openbox/rc.xml"

# Runs inside the X server: prints "key value" lines for the checks below.
cat > "$work/session" <<'EOF'
set -u
cd "$1"
XDG_CONFIG_HOME="$1/xdg" openbox >/dev/null 2>&1 &
for _ in $(seq 50); do xprop -root _NET_WORKAREA 2>/dev/null | grep -q 1366 && break; sleep 0.1; done
# The ticket goes to the test session's virtual printer: without a printer
# the kiosk would refuse it with a box.
QT_QPA_PLATFORM=xcb LANG=C.UTF-8 ./guiche >/dev/null 2>&1 &
kiosk=$!
w=""
for _ in $(seq 100); do w=$(xdotool search --onlyvisible --name 'Selecionar Guiche' 2>/dev/null | head -1); [ -n "$w" ] && break; sleep 0.1; done
sleep 1.5 # framed and fitted
geometry() { xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{wd=$NF} /Height/{h=$NF} END{print x, y, wd, h}'; }
echo "workarea $(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | cut -d' ' -f1-4)"
echo "frame $(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
read -r x y width height < <(geometry)
echo "client $x $y $width $height"
xdotool mousemove $((x + 60)) $((y + height - 37)) click 1   # "Imprimir": left 8, 105 wide; 6 below the strip's top, 60 high
sleep 1.5
xdotool mousemove $((x + 240)) $((y + height - 37)) click 1  # the bare strip
sleep 1.5
echo "locked $(geometry)"
echo "lockedframe $(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
kill -TERM $kiosk
for _ in $(seq 100); do kill -0 $kiosk 2>/dev/null || break; sleep 0.1; done
if kill -0 $kiosk 2>/dev/null; then kill -KILL $kiosk; echo "exit still running 10 s after SIGTERM"; else wait $kiosk; echo "exit $?"; fi
EOF
out=$(xvfb-run -a -s "-screen 0 1366x768x24" bash "$work/session" "$work") || fail "session: $out"
echo "$out"
value() { sed -n "s/^$1 //p" <<<"$out"; }
read -r ax ay aw ah <<<"$(value workarea)"
# The client area and its frame (left, right, top, bottom) within the work area.
check_inside() {
  local x y w h fl fr ft fb; read -r x y w h <<<"$2"; read -r fl fr ft fb <<<"$3"
  (( x - fl >= ax && y - ft >= ay && x + w + fr <= ax + aw && y + h + fb <= ay + ah )) \
    || fail "$1 window $2 (frame $3) not within the work area $ax $ay $aw $ah"
}
[ "$ah" = 728 ] || fail "the panel took no room: work area $ax $ay $aw $ah"
check_inside unlocked "$(value client)" "$(value frame)"
check_inside locked "$(value locked)" "$(value lockedframe)"
read -r _ _ lw _ <<<"$(value locked)"
[ "$lw" -gt 1000 ] || fail "the tap on the strip did not lock (maximise) the window"
[ "$(value exit)" = 0 ] || fail "exit code $(value exit) after SIGTERM"
tickets=$(echo "SET HEADING OFF; SELECT COUNT(*) FROM GUICHELISTA;" | isql-fb -q "$db" | tr -d ' \n')
[ "$tickets" = 1 ] || fail "\"Imprimir\" at its place issued $tickets tickets"
echo "small screen under X11: OK"
