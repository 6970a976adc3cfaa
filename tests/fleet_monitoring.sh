#!/usr/bin/env bash
# Two kiosks and guiche-estado, as the IT desk would try them: the real
# program twice (its own folder, config.ini with travado=S, a printer queue
# of its own on a CUPS scheduler of the test's own, offscreen), and the check
# run every second with the monitoring user made by the shipped script.
#  - both well: OK;
#  - the first kiosk's queue disabled (cupsdisable): CRITICAL naming it;
#  - then the second kiosk killed (SIGKILL): CRITICAL naming both, once its
#    row is older than sem_sinal;
#  - the queue enabled and the second kiosk started again: OK.
# Prints the time each step took (from the fault to the check's answer).
#   tests/fleet_monitoring.sh BUILD_DIR [SEM_SINAL_SECONDS]
# Needs the Firebird server on 127.0.0.1:3050 (GUICHE_TEST_PASSWORD) and root
# (the CUPS scheduler runs its backends as lp).
set -euo pipefail
build=$(realpath "${1:?usage: fleet_monitoring.sh BUILD_DIR [SEM_SINAL_SECONDS]}")
silent=${2:-20}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/tests/support/kiosk_folder.sh"
password=${GUICHE_TEST_PASSWORD:-}
[ -n "$password" ] || { echo "SKIP: no Firebird server (GUICHE_TEST_PASSWORD)"; exit 0; }
[ "$(id -u)" = 0 ] || { echo "SKIP: the test's own CUPS scheduler needs root"; exit 0; }
work=$(mktemp -d /tmp/guiche-frota-XXXXXX)
chmod 755 "$work"
monitor="GUICHE_MONITOR_F$$"
declare -A kiosk_pid=()
listener_pid=""
cleanup() {
  for pid in "${kiosk_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  "$source_dir/scripts/private-cups" stop "$work/cups" >/dev/null 2>&1 || true
  echo "DROP USER $monitor; COMMIT;" | isql-fb -q -user SYSDBA -password "$password" "127.0.0.1:$work/guiche.fdb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The database, with the kiosks' tables and the monitoring user.
db="$work/guiche.fdb"
{
  echo "SET NAMES UTF8; CREATE DATABASE '127.0.0.1:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET ISO8859_1;"
  cat "$source_dir/db/faturamento.sql" "$source_dir/db/guiche.sql"
  echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, 'Recepção', 1, 'REC', 0, 'S'); COMMIT;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
sed "s/GUICHE_MONITOR/$monitor/g; s/troque-esta-senha/monitor-$$/" "$source_dir/db/usuario-monitor.sql" >"$work/monitor.sql"
isql-fb -q -b -user SYSDBA -password "$password" -i "$work/monitor.sql" "127.0.0.1:$db" >/dev/null

# The printers: two queues on a scheduler of the test's own, each sending to
# a network port that takes the connection (the kiosk's watch tries it).
"$source_dir/scripts/private-cups" start "$work/cups" >/dev/null
export CUPS_SERVER="$work/cups/cups.sock"
mkdir "$work/port"
"$build/tests/port-listener" 0 "$work/port" >"$work/port.out" 2>&1 &
listener_pid=$!
for _ in $(seq 50); do [ -s "$work/port.out" ] && break; sleep 0.1; done
port=$(head -1 "$work/port.out")
for queue in Fila1 Fila2; do
  lpadmin -p "$queue" -E -v "socket://127.0.0.1:$port" -m drv:///sample.drv/zebra.ppd 2>/dev/null
done

machine=$(cat /etc/machine-id)
start_kiosk() { # name queue
  local dir="$work/$1"
  kiosk_folder "$dir" "$build" "$password" "127.0.0.1:$db"
  (cd "$dir" && exec env GUICHE_QUIOSQUE="$1" LPDEST="$2" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 ./guiche >>"$dir/out.log" 2>&1) &
  kiosk_pid[$1]=$!
}

cat >"$work/estado.ini" <<EOF
[banco]
banco = 127.0.0.1:$db
usuario = $monitor
senha = monitor-$$

[regras]
sem_sinal = $silent
horario = 00:00-24:00
travado = S

[quiosque $machine/quiosque-1]
nome = Quiosque 1

[quiosque $machine/quiosque-2]
nome = Quiosque 2
EOF
check() { "$build/guiche-estado" --check --config "$work/estado.ini" || true; }
# Waits until the check's line matches; prints the seconds it took from $1.
wait_check() { # start pattern limit description
  local line
  while :; do
    line=$(check)
    if grep -qE "$2" <<<"$line"; then since "$1"; return 0; fi
    if awk -v s="$(since "$1")" -v l="$3" 'BEGIN { exit !(s > l) }'; then
      fail "$4: not within $3 s; last: $line"
    fi
    sleep 1
  done
}

t=$(now)
start_kiosk quiosque-1 Fila1
start_kiosk quiosque-2 Fila2
up=$(wait_check "$t" '^GUICHE OK - 2 quiosque\(s\) esperado\(s\), 2 em serviço' 60 "both kiosks seen")
echo "both kiosks started and seen: OK after ${up} s"
echo "  $(check)"

t=$(now)
cupsdisable Fila1
printer=$(wait_check "$t" '^GUICHE CRITICAL - Quiosque 1: impressora não imprime: A impressora Fila1 está parada\.' 30 "printer disabled")
echo "Fila1 disabled: CRITICAL after ${printer} s"
echo "  $(check)"

t=$(now)
kill -KILL "${kiosk_pid[quiosque-2]}"
wait "${kiosk_pid[quiosque-2]}" 2>/dev/null || true
unset 'kiosk_pid[quiosque-2]'
killed=$(wait_check "$t" 'Quiosque 1: impressora não imprime.*Quiosque 2: sem sinal há' $((silent + 30)) "kiosk killed")
echo "quiosque-2 killed (SIGKILL): CRITICAL naming both after ${killed} s (sem_sinal = $silent s)"
echo "  $(check)"

t=$(now)
cupsenable Fila1
start_kiosk quiosque-2 Fila2
back=$(wait_check "$t" '^GUICHE OK - ' 60 "both well again")
echo "Fila1 enabled and quiosque-2 started again: OK after ${back} s"
echo "  $(check)"
echo
"$build/guiche-estado" --config "$work/estado.ini" || true
echo "fleet monitoring: OK"
