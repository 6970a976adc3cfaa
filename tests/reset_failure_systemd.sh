#!/usr/bin/env bash
# The daily reset's units under a real systemd (a user manager of the test's
# own, tests/support/user_manager.sh): guiche-zerar.service and its
# OnFailure= unit guiche-falha@.service as the package ships them, with the
# reset a stand-in that ends with a given code, logger a stand-in that
# records its arguments, and the 5-minute pause between tries cut to 1 s;
# the dynamic user and its group, which a user manager cannot apply, left
# out.
#  - a run that fails (codes 1, 2 and 3) is tried again up to the start
#    limit, and only then one line at error priority names the unit,
#    systemd's result and the code;
#  - codes 0 and 4 end it at once, with no line.
#   tests/reset_failure_systemd.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$source_dir/tests/support/user_manager.sh"
user_manager_check

work=$(mktemp -d)
trap 'user_manager_stop; rm -rf "$work"' EXIT
home="$work/home"
units="$home/.config/systemd/user"
mkdir -p "$units" "$work/bin"
cat >"$work/bin/guiche-zerar" <<EOF
#!/bin/sh
echo run >>"$work/runs"
exit \$(cat "$work/code")
EOF
cat >"$work/bin/logger" <<EOF
#!/bin/sh
echo "\$*" >>"$work/logged"
EOF
chmod 755 "$work/bin/guiche-zerar" "$work/bin/logger"
reset_unit="$source_dir/packaging/systemd/guiche-zerar.service"
sed -E -e '/^(DynamicUser|SupplementaryGroups)=/d' -e 's/^RestartSec=.*/RestartSec=1s/' \
  -e "s|^ExecStart=/usr/bin/guiche-zerar|ExecStart=$work/bin/guiche-zerar|" "$reset_unit" >"$units/guiche-zerar.service"
sed "s|^ExecStart=/usr/bin/logger |ExecStart=$work/bin/logger |" "$source_dir/packaging/systemd/guiche-falha@.service" \
  >"$units/guiche-falha@.service"
burst=$(sed -n 's/^StartLimitBurst=//p' "$reset_unit")
[ -n "$burst" ] || fail "the reset's unit has no StartLimitBurst"

user_manager_start "$work" "$home"
show() { ctl show -P "$1" guiche-zerar.service; }
lines() { cat "$work/$1" 2>/dev/null | wc -l; }

for code in 0 1 2 3 4; do
  echo "$code" >"$work/code"
  rm -f "$work/runs" "$work/logged"
  # A new day: the failed state and the start limit of the case before go.
  ctl reset-failed guiche-zerar.service 2>/dev/null || true
  ctl start --no-block guiche-zerar.service
  case $code in
    0 | 4)
      for _ in $(seq 100); do
        [ "$(lines runs)" -ge 1 ] && [ "$(show ActiveState)" = inactive ] && break
        sleep 0.1
      done
      [ "$(show ActiveState)" = inactive ] && [ "$(show Result)" = success ] \
        || fail "code $code: $(show ActiveState), result $(show Result)"
      sleep 2 # a retry would have come by now
      [ "$(lines runs)" = 1 ] || fail "code $code: run $(lines runs) times"
      [ ! -e "$work/logged" ] || fail "code $code logged: $(cat "$work/logged")"
      ;;
    *)
      for _ in $(seq 300); do [ -s "$work/logged" ] && break; sleep 0.1; done
      [ -s "$work/logged" ] || fail "code $code: no line after $(lines runs) run(s); state $(show ActiveState)"
      sleep 1
      expected="-t guiche -p user.err guiche-zerar.service falhou (exit-code, código $code) e não será tentado de novo até a próxima partida; o que houve: journalctl -u guiche-zerar.service"
      [ "$(cat "$work/logged")" = "$expected" ] || fail "code $code logged: $(cat "$work/logged")"
      # Only once every try allowed was spent.
      [ "$(lines runs)" = "$burst" ] || fail "code $code: the line came after $(lines runs) run(s), not $burst"
      [ "$(show ActiveState)" = failed ] || fail "code $code: $(show ActiveState)"
      ;;
  esac
  echo "code $code: $(lines runs) run(s), logged: $(cat "$work/logged" 2>/dev/null || echo nothing)"
done
echo "reset units under systemd: OK"
