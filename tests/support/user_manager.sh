# shellcheck shell=bash
# A systemd user manager of a test's own, to run the package's units under
# a real systemd where none runs as PID 1 (these machines are containers):
# it runs in a mount namespace of its own, where a tmpfs on /run/systemd
# holds /run/systemd/system ("booted with systemd"), and in a cgroup of its
# own in each hierarchy, removed afterwards with whatever is left in it.
# Needs root. Sourced by tests; they call, in order:
#   user_manager_check               skips the test (exit 0) when it cannot run
#   user_manager_start WORK HOME     HOME/.config/systemd/user holds the units
#   ctl ARGS...                      systemctl --user on that manager
#   user_manager_stop                (in the test's EXIT trap)

user_manager_check() {
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root (a mount namespace and a cgroup of the test's own)"; exit 0; }
  command -v unshare >/dev/null || { echo "SKIP: no unshare"; exit 0; }
  [ -x /lib/systemd/systemd ] || { echo "SKIP: no /lib/systemd/systemd"; exit 0; }
  [ -f /sys/fs/cgroup/systemd/cgroup.procs ] || [ -f /sys/fs/cgroup/cgroup.procs ] \
    || { echo "SKIP: no cgroup hierarchy to make a cgroup in"; exit 0; }
}

user_manager_pid=""
user_manager_cgroups=()
user_manager_runtime=""

user_manager_start() {
  local work=$1 home=$2 hierarchy name="guiche-test-manager-$$"
  for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    [ -f "$hierarchy/cgroup.procs" ] || continue
    mkdir "$hierarchy/$name" 2>/dev/null || continue
    user_manager_cgroups+=("$hierarchy/$name")
    # A unified hierarchy of its own (no name=systemd beside it) is the only one.
    [ "$hierarchy" = /sys/fs/cgroup/systemd ] || [ "$hierarchy" = /sys/fs/cgroup/unified ] || break
  done
  [ ${#user_manager_cgroups[@]} -gt 0 ] || { echo "FAIL: cannot make a cgroup" >&2; return 1; }
  user_manager_runtime="$work/manager-runtime"
  install -d -m 700 "$user_manager_runtime"
  cat >"$work/manager.sh" <<SH
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs /run/systemd
mkdir -p /run/systemd/system
for group in ${user_manager_cgroups[*]}; do echo \$\$ > "\$group/cgroup.procs"; done
exec env HOME="$home" XDG_RUNTIME_DIR="$user_manager_runtime" /lib/systemd/systemd --user
SH
  unshare -m bash "$work/manager.sh" >"$work/manager.log" 2>&1 &
  user_manager_pid=$!
  for _ in $(seq 100); do [ -S "$user_manager_runtime/systemd/private" ] && break; sleep 0.1; done
  [ -S "$user_manager_runtime/systemd/private" ] || { cat "$work/manager.log" >&2; echo "FAIL: the manager did not start" >&2; return 1; }
  for _ in $(seq 100); do ctl is-system-running >/dev/null 2>&1 && break; sleep 0.1; done
}

# systemctl talks to the manager through its private socket.
ctl() { XDG_RUNTIME_DIR="$user_manager_runtime" systemctl --user "$@"; }

user_manager_stop() {
  local group
  if [ -n "$user_manager_pid" ] && kill -0 "$user_manager_pid" 2>/dev/null; then
    kill "$user_manager_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$user_manager_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  for group in "${user_manager_cgroups[@]}"; do
    find "$group" -name cgroup.procs -exec cat {} + 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  done
  sleep 0.2
  for group in "${user_manager_cgroups[@]}"; do
    find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}
