# Starting and stopping the services the tests use. Only what was started here
# is stopped again.
# shellcheck shell=bash

RUN_DIR=${RUN_DIR:-$BUILD/run}
STARTED_FIREBIRD=""
STARTED_CUPS=""
STARTED_LISTENER=""
LABEL_QUEUE=TermicaTeste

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

# A thermal label printer as a hospital hall has one: CUPS's sample Zebra ZPL
# raster driver on socket://127.0.0.1:PORT, where tests/port_listener.cpp
# (built as $BUILD/tests/port-listener) records every job's bytes in
# $RUN_DIR/label-port. The tests find both through GUICHE_LABEL_QUEUE and
# GUICHE_LABEL_DIR. The port is a free one, so another session's listener
# never answers for this one.
start_label_printer() {
  local listener=$BUILD/tests/port-listener port=""
  if [ ! -x "$listener" ]; then
    echo "no $listener: the label printer queue is not set up"
    return 0
  fi
  LABEL_DIR=$RUN_DIR/label-port
  mkdir -p "$LABEL_DIR"
  "$listener" 0 "$LABEL_DIR" >"$RUN_DIR/label-port.out" 2>&1 &
  STARTED_LISTENER=$!
  for _ in $(seq 1 50); do
    port=$(head -n1 "$RUN_DIR/label-port.out" 2>/dev/null | tr -dc 0-9)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "port-listener did not start: $(cat "$RUN_DIR/label-port.out")" >&2
    return 1
  fi
  # lpadmin warns that printer drivers are deprecated; CUPS 2.4 runs them.
  as_root lpadmin -p "$LABEL_QUEUE" -E -v "socket://127.0.0.1:$port" -m drv:///sample.drv/zebra.ppd 2>/dev/null
  export GUICHE_LABEL_QUEUE=$LABEL_QUEUE GUICHE_LABEL_DIR=$LABEL_DIR
}

stop_label_printer() {
  [ -n "$STARTED_LISTENER" ] || return 0
  as_root cancel -a "$LABEL_QUEUE" 2>/dev/null || true
  as_root lpadmin -x "$LABEL_QUEUE" 2>/dev/null || true
  kill "$STARTED_LISTENER" 2>/dev/null || true
  wait "$STARTED_LISTENER" 2>/dev/null || true
  STARTED_LISTENER=""
}

stop_services() {
  stop_label_printer
  stop_firebird_server
  stop_cups
}
