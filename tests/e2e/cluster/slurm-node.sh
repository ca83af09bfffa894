#!/usr/bin/env bash
# A single-node batch cluster on this machine, for tests: munged, slurmctld and slurmd
# with a configuration of their own in FOLDER, listening on loopback ports only.
#
#   slurm-node.sh start FOLDER   starts the daemons; prints nothing on success. Exits 77
#                                with the reason on standard error when they cannot run
#                                here (no daemons installed, not root, a daemon that will
#                                not come up).
#   slurm-node.sh stop FOLDER    stops the daemons started in FOLDER (by their pid files).
#
# Commands run against the node need SLURM_CONF=FOLDER/slurm.conf in their environment.
set -uo pipefail

skip() { echo "slurm-node: $*" >&2; exit 77; }

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

stop_pid_file() {
  local file=$1
  [ -s "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

start() {
  local d=$1
  for p in munged slurmctld slurmd sbatch squeue; do
    command -v "$p" >/dev/null 2>&1 || [ -x "/usr/sbin/$p" ] || skip "$p is not installed (scripts/setup installs slurm-wlm and munge)"
  done
  [ "$(id -u)" -eq 0 ] || skip "the daemons need root here (munged and slurmd run as root with a private configuration)"
  export PATH="/usr/sbin:$PATH"
  mkdir -p "$d"/{munge,state,spool,log} "$d/spool/$(hostname -s)"
  chmod 0700 "$d/munge"
  dd if=/dev/urandom of="$d/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$d/munge/munge.key"
  munged --force --key-file="$d/munge/munge.key" --socket="$d/munge/munge.socket" \
    --pid-file="$d/munge/munged.pid" --log-file="$d/log/munged.log" --seed-file="$d/munge/munged.seed" \
    >"$d/log/munged.out" 2>&1 || skip "munged will not start: $(tail -n 3 "$d/log/munged.out" "$d/log/munged.log" 2>/dev/null | tr '\n' ' ')"

  local cpus memory host ctl_port node_port
  cpus=$(nproc)
  # Nine tenths of the memory, in MiB: slurmd refuses a node with less than configured.
  memory=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
  host=$(hostname -s)
  ctl_port=$(free_port)
  node_port=$(free_port)
  cat >"$d/slurm.conf" <<CONF
ClusterName=kadreltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool/%n
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=300
KillWait=5
Waittime=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$d/slurm.conf"
  slurmctld -i -f "$d/slurm.conf" >"$d/log/slurmctld.out" 2>&1 ||
    skip "slurmctld will not start: $(tail -n 5 "$d/log/slurmctld.log" "$d/log/slurmctld.out" 2>/dev/null | tr '\n' ' ')"
  slurmd -f "$d/slurm.conf" >"$d/log/slurmd.out" 2>&1 ||
    skip "slurmd will not start: $(tail -n 5 "$d/log/slurmd.log" "$d/log/slurmd.out" 2>/dev/null | tr '\n' ' ')"
  # Up once the node takes work.
  for _ in $(seq 1 150); do
    state=$(sinfo -h -n "$host" -o %t 2>/dev/null | head -n 1)
    case "$state" in idle|mix|alloc) return 0 ;; esac
    sleep 0.2
  done
  skip "the node did not come up (state: ${state:-none}): $(tail -n 5 "$d/log/slurmd.log" "$d/log/slurmctld.log" 2>/dev/null | tr '\n' ' ')"
}

stop() {
  local d=$1
  stop_pid_file "$d/slurmd.pid"
  stop_pid_file "$d/slurmctld.pid"
  stop_pid_file "$d/munge/munged.pid"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) echo "usage: slurm-node.sh start|stop FOLDER" >&2; exit 2 ;;
esac
