#!/usr/bin/env bash
# Packages the already built tree (nothing is rebuilt) and checks the .deb:
# the files and links of the layout, the folders' modes, the dependencies the
# linker cannot see, that the tools extracted from it run, and, when lintian
# is installed, that it finds no error and no warning.
#   tests/package_contents.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: package_contents.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree's "preinstall" step builds nothing (packaging/CMakeLists.txt).
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/guiche_*.deb 2>/dev/null) || fail "no guiche_*.deb in $(ls "$work")"

dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' >"$work/contents"

expect_entry() { grep -qxF -- "$1" "$work/contents" || fail "missing in package: $1"; }
for entry in \
  ./usr/lib/guiche/guiche \
  './usr/bin/guiche -> ../lib/guiche/guiche' \
  ./usr/bin/guiche-cripto \
  ./usr/lib/guiche/guiche-zerar \
  './usr/bin/guiche-zerar -> ../lib/guiche/guiche-zerar' \
  ./usr/lib/systemd/system/guiche-zerar.service \
  ./usr/lib/systemd/system/guiche-zerar.timer \
  ./usr/lib/systemd/system/guiche-falha@.service \
  ./usr/share/doc/guiche/examples/guiche-zerar.cron \
  ./usr/share/doc/guiche/examples/guiche-log-envio.conf \
  ./usr/share/doc/guiche/examples/guiche-log-central.conf \
  ./usr/share/man/man1/guiche-zerar.1.gz \
  ./usr/lib/guiche/guiche-teste-impressora \
  './usr/bin/guiche-teste-impressora -> ../lib/guiche/guiche-teste-impressora' \
  ./usr/share/man/man1/guiche-teste-impressora.1.gz \
  ./usr/bin/sqlmonitor \
  ./usr/bin/guiche-estado \
  ./usr/share/man/man1/guiche-estado.1.gz \
  ./usr/share/guiche/sql/usuario-monitor.sql \
  ./usr/share/doc/guiche/examples/estado.ini \
  ./usr/share/doc/guiche/examples/guiche-estado-nagios.cfg \
  ./usr/share/doc/guiche/examples/guiche-estado-icinga.conf \
  ./usr/share/doc/guiche/examples/guiche-estado-zabbix.conf \
  ./usr/share/doc/guiche/quiosque-impressora.png \
  './usr/lib/guiche/config.ini -> /etc/guiche/config.ini' \
  './usr/lib/guiche/user.ini -> /etc/guiche/user.ini' \
  ./etc/guiche/ \
  ./usr/share/applications/guiche.desktop \
  ./usr/share/doc/guiche/examples/config.ini \
  ./usr/share/doc/guiche/examples/user.ini \
  ./usr/share/doc/guiche/examples/guiche-quiosque.desktop \
  ./usr/share/doc/guiche/examples/guiche-quiosque.service \
  ./usr/share/doc/guiche/guia-operador.md \
  ./usr/share/doc/guiche/guia-administrador.md \
  ./usr/share/doc/guiche/quiosque.md \
  ./usr/share/doc/guiche/screenshot-guiche.png \
  ./usr/share/doc/guiche/quiosque-escala-1.5.png \
  ./usr/share/doc/guiche/quiosque-reconectando.png \
  ./usr/share/doc/guiche/copyright \
  ./usr/share/doc/guiche/changelog.gz \
  ./usr/share/man/man1/guiche.1.gz \
  ./usr/share/man/man1/guiche-cripto.1.gz \
  ./usr/share/man/man1/sqlmonitor.1.gz \
  ./usr/share/guiche/sql/guiche.sql \
  ./usr/share/guiche/sql/faturamento.sql \
  ./usr/share/guiche/sql/usuario-quiosque.sql \
  ./usr/share/icons/hicolor/scalable/apps/guiche.svg; do
  expect_entry "$entry"
done
# The configuration is the administrator's: no file of it ships in /etc.
if grep -qE '^\./etc/guiche/.+' "$work/contents"; then fail "package ships files in /etc/guiche"; fi

# Folders are root's and 0755, whatever the builder's umask; /etc/guiche is
# written by root alone.
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print; bad = 1 } END { exit bad }' \
  || fail "folders above are not root's with mode 0755"

[ "$(dpkg-deb -f "$deb" Package)" = guiche ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libfbclient2 qt6-translations-l10n fonts-liberation fonts-dejavu-core libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q 'cups-client' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks cups-client"

root="$work/root"
dpkg-deb -x "$deb" "$root"
kind=$(file -L "$root/usr/lib/guiche/guiche")
grep -q 'ELF 64-bit' <<<"$kind" && ! grep -q 'not stripped' <<<"$kind" || fail "kiosk binary: $kind"
grep -qxF 'Name[pt_BR]=Guichê' "$root/usr/share/applications/guiche.desktop" || fail "desktop entry lacks its pt_BR name"
for f in "$root/usr/share/applications/guiche.desktop" "$root/usr/share/doc/guiche/examples/guiche-quiosque.desktop"; do
  desktop-file-validate "$f" || fail "invalid desktop entry $f"
  grep -qxF 'Icon=guiche' "$f" || fail "desktop entry without the guiche icon: $f"
done
# The changelog's latest entry is this version.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/guiche/changelog.gz" | head -1 | grep -qF "guiche ($version)" || fail "changelog does not start at $version"

# The commented sample names every key the kiosk reads.
sample="$root/usr/share/doc/guiche/examples/config.ini"
for key in usuario senha cripto chave fatura almoxa patrim imagens financeiro contabil telefonia cep pacsdb \
  travado prazo_retidas impressao escpos_dpi escpos_pontos escpos_imagem escpos_corte; do
  grep -qE "^;?$key=" "$sample" || fail "config.ini sample lacks $key"
done
grep -qxF '[SQLDialect]' "$sample" || fail "config.ini sample lacks [SQLDialect]"
grep -qxF 'traceflag=0' "$root/usr/share/doc/guiche/examples/user.ini" || fail "user.ini sample"

# The extracted tool runs and enciphers as the built one does.
cripto="$root/usr/bin/guiche-cripto"
"$cripto" --help | grep -q -- '--chave' || fail "guiche-cripto --help"
[ "$("$cripto" --chave segredo)" = "$("$build/guiche-cripto" --chave segredo)" ] || fail "guiche-cripto --chave differs"
[ "$("$cripto" segredo SYSDBA)" = "$("$build/guiche-cripto" segredo SYSDBA)" ] || fail "guiche-cripto value differs"
"$root/usr/bin/sqlmonitor" --help | grep -q '^Uso:' || fail "sqlmonitor --help"
"$root/usr/bin/guiche-teste-impressora" --help | grep -qF 'TESTE' || fail "guiche-teste-impressora --help"
# The monitoring's tool: its help, and without its configuration an UNKNOWN
# line in the plugin convention naming the file (exit code 3).
"$root/usr/bin/guiche-estado" --help | grep -q -- '--check' || fail "guiche-estado --help"
set +e; "$root/usr/bin/guiche-estado" --check --config "$work/nenhum.ini" >"$work/estado.out" 2>&1; rc=$?; set -e
[ "$rc" -eq 3 ] && grep -q "^GUICHE UNKNOWN - .*$work/nenhum.ini não existe" "$work/estado.out" \
  || { cat "$work/estado.out" >&2; fail "guiche-estado without its configuration: exit $rc"; }

# The reset companion: through its /usr/bin link it finds the kiosk's
# config.ini link, which leads to /etc/guiche (when this machine has none:
# a configuration failure naming that file, exit code 3).
zerar="$root/usr/bin/guiche-zerar"
"$zerar" --help | grep -q -- '--todos' || fail "guiche-zerar --help"
if [ ! -e /etc/guiche/config.ini ]; then
  set +e; "$zerar" >"$work/zerar.out" 2>&1; rc=$?; set -e
  [ "$rc" -eq 3 ] && grep -qF 'o arquivo de configuração /etc/guiche/config.ini não existe' "$work/zerar.out" \
    || { cat "$work/zerar.out" >&2; fail "guiche-zerar without /etc/guiche/config.ini: exit $rc"; }
fi
# The timer, its service and the unit of its final failure as systemd reads
# them (copies whose command is the extracted program), and the kiosk
# session's example unit (with cage where this machine has none): a warning
# about a key systemd cannot use fails too, as systemd would ignore the key.
# The time is in the timer only; all off until enabled (no [Install] makes
# the service start alone).
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in guiche-zerar.timer guiche-zerar.service guiche-falha@.service; do
    sed "s|^ExecStart=/usr/bin/guiche-zerar|ExecStart=$zerar|" "$root/usr/lib/systemd/system/$unit" >"$work/units/$unit"
  done
  cage=$(command -v cage || echo /bin/true)
  sed "s|^ExecStart=/usr/bin/cage |ExecStart=$cage |" "$root/usr/share/doc/guiche/examples/guiche-quiosque.service" \
    >"$work/units/guiche-quiosque.service"
  for unit in guiche-zerar.timer guiche-zerar.service guiche-falha@.service guiche-quiosque.service; do
    (cd "$work/units" && systemd-analyze verify --man=no "$unit") >"$work/units.log" 2>&1 && [ ! -s "$work/units.log" ] \
      || { cat "$work/units.log" >&2; fail "systemd-analyze verify $unit"; }
  done
fi
grep -qE '^OnCalendar=' "$root/usr/lib/systemd/system/guiche-zerar.timer" || fail "timer without its time"
! grep -qE '^(OnCalendar|WantedBy)=' "$root/usr/lib/systemd/system/guiche-zerar.service" || fail "service starts alone"
# The reset retries every failure, and its final one reaches the journal at
# error priority through a unit that the package ships.
grep -qxF 'OnFailure=guiche-falha@%n.service' "$root/usr/lib/systemd/system/guiche-zerar.service" \
  || fail "the reset's service has no OnFailure= unit"
! grep -qE '^RestartPrevent' "$root/usr/lib/systemd/system/guiche-zerar.service" || fail "a failure is not retried"
grep -qE '^ExecStart=/usr/bin/logger -t guiche -p user\.err ' "$root/usr/lib/systemd/system/guiche-falha@.service" \
  || fail "the failure unit does not log at error priority"
# The kiosk session: started when the kiosk says so, restarted when it stops
# answering, its messages taken from cage's child.
session="$root/usr/share/doc/guiche/examples/guiche-quiosque.service"
for line in Type=notify NotifyAccess=all WatchdogSec=30; do
  grep -qxF "$line" "$session" || fail "session unit lacks $line"
done

# The reset by cron mails nothing (a kiosk has no mail) and leaves a line in
# the journal for a failed run: a warning before the day's last try, an
# error at it; codes 0 and 4 leave none. Each line's command runs here with
# a stand-in reset that ends with the code, and logger recorded.
cron="$root/usr/share/doc/guiche/examples/guiche-zerar.cron"
grep -qxF 'MAILTO=""' "$cron" || fail "the cron example mails"
mkdir "$work/cronbin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/logger.args" >"$work/cronbin/logger"
chmod 755 "$work/cronbin/logger"
grep -E '^[0-9]' "$cron" >"$work/cron.lines"
lasttry=no
while read -r minute hour _ _ _ user command; do
  [ "$user" = quiosque ] || fail "cron line runs as $user"
  last=no; [ "$hour" = 6 ] && { last=yes; lasttry=yes; }
  for code in 0 1 2 3 4; do
    rm -f "$work/logger.args"
    printf '#!/bin/sh\nexit %s\n' "$code" >"$work/cronbin/guiche-zerar"
    chmod 755 "$work/cronbin/guiche-zerar"
    out=$(PATH="$work/cronbin:$PATH" sh -c "${command//\/usr\/bin\/guiche-zerar/$work/cronbin/guiche-zerar}" 2>&1)
    [ -z "$out" ] || fail "cron $minute $hour, code $code: output (cron would mail it): $out"
    logged=$(cat "$work/logger.args" 2>/dev/null || true)
    case "$code:$last" in
      0:* | 4:*) [ -z "$logged" ] || fail "cron $minute $hour, code $code logged: $logged" ;;
      *:yes) grep -qE "^-t guiche -p user\.err .*código $code" <<<"$logged" || fail "cron $hour, code $code: $logged" ;;
      *:no) grep -qE "^-t guiche -p user\.warning .*código $code" <<<"$logged" || fail "cron $hour, code $code: $logged" ;;
    esac
  done
done <"$work/cron.lines"
[ "$lasttry" = yes ] || fail "the cron example has no last try at 06:00"

# The daily reset's table, on a database in use: the block of the shipped
# guiche.sql, taken out with the administrator's guide's command, runs on a
# database that has the kiosk's tables without it (an earlier install) and
# on one that has it already; the shipped grants give it to the kiosks' user.
sql="$root/usr/share/guiche/sql"
grep -qxF 'GRANT SELECT, INSERT ON GUICHE_ZERAMENTO TO USER GUICHE_QUIOSQUE;' "$sql/usuario-quiosque.sql" \
  || fail "usuario-quiosque.sql does not grant GUICHE_ZERAMENTO"
grep -qxF 'GRANT SELECT, INSERT, UPDATE ON GUICHEQUIOSQUE TO USER GUICHE_QUIOSQUE;' "$sql/usuario-quiosque.sql" \
  || fail "usuario-quiosque.sql does not grant GUICHEQUIOSQUE"
# The monitoring user reads the kiosks' rows and is granted nothing else.
[ "$(grep -c '^GRANT' "$sql/usuario-monitor.sql")" = 1 ] \
  && grep -qxF 'GRANT SELECT ON GUICHEQUIOSQUE TO USER GUICHE_MONITOR;' "$sql/usuario-monitor.sql" \
  || fail "usuario-monitor.sql grants other than SELECT on GUICHEQUIOSQUE"
# Each table added after the first release has a block of its own that only
# creates what is missing, in the order the script has them.
blocks=(GUICHE_ZERAMENTO GUICHEQUIOSQUE)
declare -A block_key=([GUICHE_ZERAMENTO]='Primary key (INDICE_GUICHE, DIA)' [GUICHEQUIOSQUE]='Primary key (QUIOSQUE)')
if command -v isql-fb >/dev/null; then
  for block in "${blocks[@]}"; do
    sed -n "/^-- >>> $block/,/^-- <<< $block/p" "$sql/guiche.sql" >"$work/block-$block.sql"
    [ -s "$work/block-$block.sql" ] || fail "guiche.sql has no block $block"
  done
  for tables in earlier-install full-script; do
    db="$work/fatura-$tables.fdb"
    {
      echo "CREATE DATABASE '$db' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1;"
      cat "$sql/faturamento.sql"
      if [ "$tables" = full-script ]; then cat "$sql/guiche.sql"; else sed "/^-- >>> ${blocks[0]}/,\$d" "$sql/guiche.sql"; fi
    } >"$work/create.sql"
    isql-fb -q -b -i "$work/create.sql" >"$work/isql.log" 2>&1 || { cat "$work/isql.log" >&2; fail "creating $db"; }
    for block in "${blocks[@]}"; do
      isql-fb -q -b -user SYSDBA -i "$work/block-$block.sql" "$db" >"$work/isql.log" 2>&1 \
        || { cat "$work/isql.log" >&2; fail "the $block block of guiche.sql on a database ($tables)"; }
      echo "SHOW TABLE $block;" | isql-fb -q -user SYSDBA "$db" 2>&1 | grep -q "${block_key[$block]}" \
        || fail "$block without its key ($tables)"
    done
  done
fi

if command -v lintian >/dev/null; then
  # Any warning kept would carry an override with its reason.
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
  echo "lintian: no error, no warning"
else
  echo "lintian not installed: skipped"
fi
echo "package ok: $(basename "$deb")"
