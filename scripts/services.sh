# Starting and stopping the services the tests use. Only what was started here
# is stopped again.
# shellcheck shell=bash

RUN_DIR=${RUN_DIR:-$BUILD/run}
STARTED_FIREBIRD=""
STARTED_CUPS=""
STARTED_LISTENERS=()
STARTED_QUEUES=()
LABEL_QUEUE=TermicaTeste
ESCPOS_QUEUE=ReciboEscPosTeste

firebird_password() {
  # The package writes a random SYSDBA password at install time.
  sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_firebird_server() {
  mkdir -p "$RUN_DIR"
  FIREBIRD_PASSWORD=$(firebird_password)
  export FIREBIRD_PASSWORD
  if port_open 3050; then
    echo "Firebird server already listening on 127.0.0.1:3050"
    return 0
  fi
  as_root /usr/sbin/fbguard -daemon -forever -pidfile "$RUN_DIR/fbguard.pid"
  STARTED_FIREBIRD=1
  for _ in $(seq 1 100); do port_open 3050 && return 0; sleep 0.1; done
  echo "Firebird server did not start" >&2
  return 1
}

# The server that the guardian started here runs, whose pid fbguard writes
# to its pidfile (again after every restart); nothing when there is none.
# Only that process is ever stopped: a Firebird server that was running
# before, on an administrator's machine, is left alone.
started_firebird_pid() {
  local pid
  pid=$(cat "$RUN_DIR/fbguard.pid" 2>/dev/null) || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = firebird ] || return 1
  [ "$(cat "/proc/$(ps -o ppid= -p "$pid" | tr -d ' ')/comm" 2>/dev/null)" = fbguard ] || return 1
  echo "$pid"
}

stop_firebird_server() {
  [ -n "$STARTED_FIREBIRD" ] || return 0
  local server guard
  if server=$(started_firebird_pid); then
    guard=$(ps -o ppid= -p "$server" | tr -d ' ')
    # The guardian first, or it would start the server again.
    as_root kill "$guard" 2>/dev/null || true
    as_root kill "$server" 2>/dev/null || true
  fi
  for _ in $(seq 1 50); do port_open 3050 || break; sleep 0.1; done
  STARTED_FIREBIRD=""
}

cups_answers() { LC_ALL=C lpstat -r 2>/dev/null | grep -q 'is running'; }

start_cups_with_pdf_printer() {
  if ! cups_answers; then
    mkdir -p "$RUN_DIR"
    # The foreground scheduler of a background process that execs it: the
    # pid file names cupsd itself (a function run in the background would
    # leave $! naming a subshell, and cupsd running after stop_cups).
    as_root sh -c 'echo $$ >"$1"; exec cupsd -f' sh "$RUN_DIR/cupsd.pid" </dev/null >/dev/null 2>&1 &
    STARTED_CUPS=1
    for _ in $(seq 1 100); do cups_answers && break; sleep 0.1; done
    # The tests may find the scheduler these scripts started, and only that one.
    export GUICHE_CUPSD_PID_FILE=$RUN_DIR/cupsd.pid
  fi
  if ! lpstat -p Recibo >/dev/null 2>&1; then
    as_root lpadmin -p Recibo -E -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
  fi
  as_root lpadmin -d Recibo
}

# The scheduler started here, by the pid it wrote; nothing when there is none.
started_cups_pid() {
  local pid
  pid=$(cat "$RUN_DIR/cupsd.pid" 2>/dev/null) || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cupsd ] || return 1
  echo "$pid"
}

stop_cups() {
  [ -n "$STARTED_CUPS" ] || return 0
  local pid
  if pid=$(started_cups_pid); then
    as_root kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
  fi
  rm -f "$RUN_DIR/cupsd.pid"
  STARTED_CUPS=""
}

# A printer queue of the tests on socket://127.0.0.1:PORT, where
# tests/port_listener.cpp (built as $BUILD/tests/port-listener) records every
# job's bytes in $RUN_DIR/RECORDS; the port is a free one, so another
# session's listener never answers for this one. Leaves the folder in
# PORT_DIR. start_port_printer QUEUE RECORDS LPADMIN-DRIVER-ARGUMENTS...
start_port_printer() {
  local queue=$1 records=$2 listener=$BUILD/tests/port-listener port="" out
  shift 2
  PORT_DIR=""
  if [ ! -x "$listener" ]; then
    echo "no $listener: the printer queue $queue is not set up"
    return 0
  fi
  PORT_DIR=$RUN_DIR/$records
  out=$RUN_DIR/$records.out
  mkdir -p "$PORT_DIR"
  "$listener" 0 "$PORT_DIR" >"$out" 2>&1 &
  STARTED_LISTENERS+=("$!")
  for _ in $(seq 1 50); do
    port=$(head -n1 "$out" 2>/dev/null | tr -dc 0-9)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "port-listener did not start: $(cat "$out")" >&2
    PORT_DIR=""
    return 1
  fi
  # lpadmin warns that printer drivers and raw queues are deprecated; CUPS
  # 2.4 runs both.
  as_root lpadmin -p "$queue" -E -v "socket://127.0.0.1:$port" "$@" 2>/dev/null
  STARTED_QUEUES+=("$queue")
}

# A thermal label printer as a hospital hall has one: CUPS's sample Zebra ZPL
# raster driver. The tests find it through GUICHE_LABEL_QUEUE and
# GUICHE_LABEL_DIR.
start_label_printer() {
  start_port_printer "$LABEL_QUEUE" label-port -m drv:///sample.drv/zebra.ppd || return 1
  [ -n "$PORT_DIR" ] || return 0
  export GUICHE_LABEL_QUEUE=$LABEL_QUEUE GUICHE_LABEL_DIR=$PORT_DIR
}

# An 80 mm receipt printer that reads ESC/POS, as Debian leaves it: a raw
# queue. The tests find it through GUICHE_ESCPOS_QUEUE and GUICHE_ESCPOS_DIR.
start_escpos_printer() {
  start_port_printer "$ESCPOS_QUEUE" escpos-port -m raw || return 1
  [ -n "$PORT_DIR" ] || return 0
  export GUICHE_ESCPOS_QUEUE=$ESCPOS_QUEUE GUICHE_ESCPOS_DIR=$PORT_DIR
}

stop_port_printers() {
  local queue pid
  for queue in "${STARTED_QUEUES[@]}"; do
    as_root cancel -a "$queue" 2>/dev/null || true
    as_root lpadmin -x "$queue" 2>/dev/null || true
  done
  for pid in "${STARTED_LISTENERS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  STARTED_QUEUES=()
  STARTED_LISTENERS=()
}

stop_services() {
  stop_port_printers
  stop_firebird_server
  stop_cups
}
