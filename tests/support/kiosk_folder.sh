# shellcheck shell=bash
# A kiosk's folder for the tests' scripts: the program built in BUILD and a
# config.ini that reaches the billing database FATURA (host[/port]:path) as
# SYSDBA with PASSWORD, locked in the hall (travado=S).
kiosk_folder() { # DIR BUILD PASSWORD FATURA
  mkdir -p "$1"
  cp "$2/guiche" "$1/guiche"
  cat >"$1/config.ini" <<EOF
[sgbd]
usuario=SYSDBA
senha=$3
cripto=N
fatura=$4
[quiosque]
travado=S
EOF
}
