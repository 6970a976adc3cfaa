#!/usr/bin/env bash
# The kiosk session unit's watchdog under a real systemd: the example unit
# packaging/examples/guiche-quiosque.service, run by a systemd user manager
# of the test's own (tests/support/user_manager.sh), with cage on wlroots'
# headless backend and the kiosk built here.
#  - READY=1 from the kiosk, cage's child, starts the unit (NotifyAccess=all),
#    and its pings keep it running past WatchdogSec;
#  - with the kiosk's event loop held (the test hook GUICHE_TEST_BLOCK_LOOP)
#    systemd ends the session at WatchdogSec (result "watchdog") and starts
#    it again.
# What a user manager cannot apply is left out of the copy: the user, the PAM
# session, the tty and utmp, the getty ordering; cage runs as "nobody" (it
# refuses root) through setpriv, which execs it: still the main process.
#   tests/kiosk_watchdog_systemd.sh BUILD_DIR
# Needs root, the Firebird server on 127.0.0.1:3050 and GUICHE_TEST_PASSWORD.
set -euo pipefail
build=${1:?usage: kiosk_watchdog_systemd.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/tests/support/kiosk_folder.sh"
unit_source="$source_dir/packaging/examples/guiche-quiosque.service"
password=${GUICHE_TEST_PASSWORD:-}
skip() { echo "SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$password" ] || skip "no Firebird server (GUICHE_TEST_PASSWORD)"
source "$source_dir/tests/support/user_manager.sh"
user_manager_check
for tool in cage setpriv; do command -v "$tool" >/dev/null || skip "no $tool"; done

work=$(mktemp -d)
chmod 755 "$work"
trap 'user_manager_stop; rm -rf "$work"' EXIT

# The kiosk's database on the server, and the kiosk in a folder of its own.
db="$work/guiche.fdb"
{
  echo "SET NAMES UTF8; CREATE DATABASE '127.0.0.1:$db' USER 'SYSDBA' PASSWORD '$password' DEFAULT CHARACTER SET ISO8859_1;"
  cat "$source_dir/db/faturamento.sql" "$source_dir/db/guiche.sql"
  echo "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, 'Recepção', 1, 'REC', 0, 'S'); COMMIT;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
kiosk_folder "$work/kiosk" "$build" "$password" "127.0.0.1:$db"
chmod -R a+rX "$work/kiosk"
runtime="$work/runtime"
install -d -m 700 -o nobody -g nogroup "$runtime"
: >"$work/hook.env"
chmod 644 "$work/hook.env"

# The unit as the package ships it, less what a user manager cannot apply.
home="$work/home"
units="$home/.config/systemd/user"
mkdir -p "$units"
# Here: cage headless, its output and the kiosk's in a file, the test hook
# read from a file.
cat >"$work/service.extra" <<EOF
Environment=HOME=$runtime XDG_RUNTIME_DIR=$runtime WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1
Environment=WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
EnvironmentFile=$work/hook.env
StandardOutput=append:$work/session.log
StandardError=append:$work/session.log
EOF
sed -E -e '/^(User|PAMName|TTYPath|TTYReset|TTYVHangup|TTYVTDisallocate|StandardInput|StandardOutput|StandardError|UtmpIdentifier|UtmpMode|Conflicts|After|Wants|WantedBy)=/d' \
  -e '/^\[Install\]/,$d' -e "/^\[Service\]/r $work/service.extra" \
  -e "s|^ExecStart=/usr/bin/cage |ExecStart=/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups $(command -v cage) |" \
  -e "s| /usr/bin/guiche$| $work/kiosk/guiche|" "$unit_source" >"$units/guiche-quiosque.service"
for line in Type=notify NotifyAccess=all WatchdogSec=30; do
  grep -qxF "$line" "$units/guiche-quiosque.service" || fail "the unit lacks $line"
done
watchdog=30

user_manager_start "$work" "$home"
# The kiosk runs as nobody and speaks to the manager's notify socket (a
# system manager's is open to all).
chmod 755 "$user_manager_runtime" "$user_manager_runtime/systemd"
chmod 777 "$user_manager_runtime/systemd/notify"
show() { ctl show -P "$1" guiche-quiosque.service; }
kiosk_of() { pgrep -P "$1" -x guiche || true; }

# 1. Started by READY=1 from cage's child, kept by its pings.
ctl start --no-block guiche-quiosque.service
for _ in $(seq 300); do [ "$(show SubState)" = running ] && break; sleep 0.1; done
[ "$(show SubState)" = running ] \
  || { cat "$work/manager.log" "$work/session.log" >&2; fail "not running: $(show ActiveState)/$(show SubState)"; }
main=$(show MainPID)
[ "$(cat "/proc/$main/comm")" = cage ] || fail "the main process is $(cat "/proc/$main/comm"), not cage"
kiosk=$(kiosk_of "$main")
[ -n "$kiosk" ] || fail "no kiosk under cage"
echo "running: cage $main, kiosk $kiosk; waiting $((watchdog + 10)) s"
sleep $((watchdog + 10))
[ "$(show MainPID)" = "$main" ] && [ "$(show NRestarts)" = 0 ] \
  || { cat "$work/manager.log" >&2; fail "restarted although the kiosk pinged: $(show NRestarts) restart(s)"; }
echo "still running after $((watchdog + 10)) s"

# 2. The kiosk's loop held 5 s into its start: the watchdog ends the session
# and systemd starts it again.
echo "GUICHE_TEST_BLOCK_LOOP=5000:3600000" >"$work/hook.env"
ctl restart guiche-quiosque.service
for _ in $(seq 300); do [ "$(show SubState)" = running ] && break; sleep 0.1; done
held=$(show MainPID)
started=$(date +%s)
# Between the end and the new start (RestartSec=2) systemd says why it ended
# the session, and how its main process died.
reason="" status=""
for _ in $(seq $(((watchdog + 30) * 10))); do
  result=$(show Result)
  if [ "$result" != success ] && [ -z "$reason" ]; then
    reason=$result ended=$(($(date +%s) - started)) status=$(show ExecMainStatus)
  fi
  [ "$(show NRestarts)" -ge 1 ] && [ "$(show SubState)" = running ] && break
  sleep 0.1
done
[ "$(show NRestarts)" -ge 1 ] || { cat "$work/session.log" >&2; fail "not restarted within $((watchdog + 30)) s"; }
[ "$reason" = watchdog ] || fail "the session ended with result '$reason', not by the watchdog"
[ "$(show MainPID)" != "$held" ] || fail "the same session still runs"
[ "$ended" -ge $((watchdog - 2)) ] || fail "ended after $ended s, before the watchdog's $watchdog s"
[ -n "$(kiosk_of "$(show MainPID)")" ] || fail "no kiosk in the new session"
kill -0 "$held" 2>/dev/null && fail "the held session's cage still runs"
echo "held kiosk ended by the watchdog (result $reason, main process status $status) $ended s after the start, and started again"
ctl stop guiche-quiosque.service
echo "kiosk watchdog under systemd: OK"
