#!/usr/bin/env bash
# The kiosk as it stands in a hall, nobody at its screen: the real program
# under X11 (openbox), its config.ini with [quiosque] travado=S, its server
# reached through a relay that stands for the Firebird server going away.
#  - it comes up locked (maximised; Escape and Alt+F do nothing), and again
#    after a SIGKILL and a new start;
#  - the lock is read-only: a tap on a counter's Ativo box, the space bar
#    there, digits typed into the grid and a tap on "Somente Ativos" change
#    no counter in the database, and the list stays as it was: a tap where
#    the inactive counter would be listed leaves the active one chosen, and
#    the next press issues its next number;
#  - the server goes away for OUTAGE seconds: a press meanwhile shows one box
#    that closes by itself and writes nothing; once the server is back the
#    kiosk reconnects by itself, no box is left open and the next press
#    issues;
#  - SIGTERM ends it with exit code 0.
#   tests/kiosk_unattended_x11.sh BUILD_DIR [OUTAGE_SECONDS] [SCREENSHOT_DIR]
# Needs the Firebird server on 127.0.0.1:3050 and GUICHE_TEST_PASSWORD.
set -euo pipefail
build=${1:?usage: kiosk_unattended_x11.sh BUILD_DIR [OUTAGE_SECONDS] [SCREENSHOT_DIR]}
outage=${2:-20}
shots=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/tests/support/kiosk_folder.sh"
password=${GUICHE_TEST_PASSWORD:-}
[ -n "$password" ] || { echo "SKIP: no Firebird server (GUICHE_TEST_PASSWORD)"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
relay_pid=""
trap '[ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

db="$work/guiche.fdb"
{
  echo "SET NAMES UTF8; CREATE DATABASE '127.0.0.1:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET ISO8859_1;"
  cat "$source_dir/db/faturamento.sql" "$source_dir/db/guiche.sql"
  echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, 'Recepção', 1, 'REC', 0, 'S');"
  echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (2, 'Laboratório', 2, 'LAB', 0, 'N'); COMMIT;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
entries() { echo "SET HEADING OFF; SELECT COUNT(*) FROM GUICHELISTA;" |
  isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$db" | tr -d ' \n'; }
counters() { echo "SET HEADING OFF; SELECT INDICE, NUMERO, ATIVO FROM GUICHE ORDER BY INDICE;" |
  isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$db" | xargs; }
queue() { echo "SET HEADING OFF; SELECT GUICHE, SENHA FROM GUICHELISTA ORDER BY INDICE;" |
  isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$db" | xargs; }

# The relay: a free port on loopback, relayed to the server while it runs.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 20000))
while port_open "$port"; do port=$((port + 1)); done
server_up() {
  socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" TCP:127.0.0.1:3050 &
  relay_pid=$!
  for _ in $(seq 50); do port_open "$port" && return 0; sleep 0.1; done
  fail "the relay did not start"
}
# Every relayed connection goes with it: the kiosk's attachment is dead.
server_down() { pkill -P "$relay_pid" socat 2>/dev/null || true; kill "$relay_pid"; wait "$relay_pid" 2>/dev/null || true; relay_pid=""; }
server_up

kiosk_folder "$work" "$build" "$password" "127.0.0.1/$port:$db"

# The X session's own steps, run inside xvfb-run; they print "key value"
# lines, and the relay is driven from here through files.
cat > "$work/session" <<'EOF'
set -u
cd "$1"
outage=$2 shots=$3
openbox >/dev/null 2>&1 &
sleep 1
start_kiosk() {
  QT_QPA_PLATFORM=xcb LANG=C.UTF-8 ./guiche >/dev/null 2>&1 &
  kiosk=$!
  w=""
  for _ in $(seq 100); do w=$(xdotool search --onlyvisible --name 'Selecionar Guiche' 2>/dev/null | head -1); [ -n "$w" ] && break; sleep 0.1; done
  sleep 1.5
}
width() { xwininfo -id "$w" | awk '/Width/{print $NF}'; }
geometry() { xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{wd=$NF} /Height/{h=$NF} END{print x, y, wd, h}'; }
press() { read -r x y _ h < <(geometry); xdotool mousemove $((x + 60)) $((y + h - 37)) click 1; }
boxes() { xdotool search --onlyvisible --name '^Aviso$' 2>/dev/null | wc -l; }
shot() { [ -n "$shots" ] && xwd -root -silent > "$shots/$1.xwd"; }
# A click at a point of the window. The grid's columns: the indicator 12
# wide, then 336, 141, 101 and 67 with their lines; its rows about 39 high
# below a title row of about 41 (measured on this screen).
at() { read -r x y _ _ < <(geometry); xdotool mousemove $((x + $1)) $((y + $2)) click 1; sleep 0.5; }
row0=60 row1=99 nome=179 senha=539 ativo=623
wait_for() { touch "$1"; while [ ! -f "$1.done" ]; do sleep 0.1; done; }

start_kiosk
echo "first_width $(width)"
xdotool key --window "$w" Escape; sleep 0.5; xdotool key --window "$w" alt+f; sleep 1
kill -0 $kiosk 2>/dev/null && echo "keys_ignored yes" || echo "keys_ignored no"
shot locked
kill -KILL $kiosk; wait $kiosk 2>/dev/null
start_kiosk
echo "restart_width $(width)"
at $nome $row0 # a patient chooses the first counter
echo "counters_before $(cat counters)"
at $ativo $row0
xdotool key space; sleep 0.5
at $senha $row0
xdotool type --delay 100 77; xdotool key Return; sleep 0.5
read -r x y _ h < <(geometry); xdotool mousemove $((x + 272)) $((y + h - 32)) click 1; sleep 1 # "Somente Ativos"
shot hall
# Unticked, the list would show the inactive counter in the second row.
at $nome $row1
sleep 1
echo "counters_after $(cat counters)"
press; sleep 2
echo "queue_first $(cat queue)"
echo "entries_before $(cat entries)"

wait_for down
sleep 7 # the idle check notices within its period
shot reconnecting
press; sleep 1.5
echo "box_while_down $(boxes)"
sleep 1.5; shot refused
sleep 8.5 # the box closes by itself
echo "box_after_wait $(boxes)"
rest=$((outage - 19)); [ $rest -gt 0 ] && sleep $rest
wait_for up
sleep 16 # back within the longest pause between attempts
echo "box_after_return $(boxes)"
press; sleep 2
echo "box_after_press $(boxes)"
kill -TERM $kiosk
for _ in $(seq 100); do kill -0 $kiosk 2>/dev/null || break; sleep 0.1; done
if kill -0 $kiosk 2>/dev/null; then kill -KILL $kiosk; echo "exit still running"; else wait $kiosk; echo "exit $?"; fi
EOF

mkdir -p "$work/shots"
xvfb-run -a -s "-screen 0 1366x768x24" bash "$work/session" "$work" "$outage" "$work/shots" > "$work/out" 2>&1 &
session=$!
# The session asks for the relay to go down and up, and reads the queue.
while kill -0 $session 2>/dev/null; do
  if [ -f "$work/down" ] && [ ! -f "$work/down.done" ]; then server_down; touch "$work/down.done"; fi
  if [ -f "$work/up" ] && [ ! -f "$work/up.done" ]; then server_up; touch "$work/up.done"; fi
  entries > "$work/entries.new" 2>/dev/null && mv "$work/entries.new" "$work/entries"
  counters > "$work/counters.new" 2>/dev/null && mv "$work/counters.new" "$work/counters"
  queue > "$work/queue.new" 2>/dev/null && mv "$work/queue.new" "$work/queue"
  sleep 0.3
done
wait $session || fail "session: $(cat "$work/out")"
out=$(cat "$work/out")
echo "$out"
value() { sed -n "s/^$1 //p" <<<"$out"; }
[ "$(value first_width)" -ge 1300 ] || fail "not locked (maximised) at start: width $(value first_width)"
[ "$(value keys_ignored)" = yes ] || fail "Escape or Alt+F closed the locked kiosk"
[ "$(value restart_width)" -ge 1300 ] || fail "not locked after SIGKILL and a new start"
[ -n "$(value counters_before)" ] && [ "$(value counters_after)" = "$(value counters_before)" ] \
  || fail "taps and keys in the lock changed the counters: $(value counters_before) -> $(value counters_after)"
[ "$(value queue_first)" = "1 1" ] \
  || fail "after the taps and keys the press issued (counter, number) $(value queue_first), not the first counter's 1"
[ "$(value entries_before)" = 1 ] || fail "the first press issued $(value entries_before) tickets"
[ "$(value box_while_down)" = 1 ] || fail "a press while the server was away showed $(value box_while_down) boxes"
[ "$(value box_after_wait)" = 0 ] || fail "the refusal box did not close by itself"
[ "$(value box_after_return)" = 0 ] || fail "a box was left open after the server returned"
[ "$(value box_after_press)" = 0 ] || fail "the press after the server returned showed a box"
[ "$(entries)" = 2 ] || fail "expected 2 tickets (one before, one after the outage), found $(entries)"
[ "$(value exit)" = 0 ] || fail "exit code $(value exit) after SIGTERM"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  for f in "$work"/shots/*.xwd; do convert "$f" "$shots/$(basename "${f%.xwd}").png"; done
fi
echo "unattended kiosk under X11: OK"
