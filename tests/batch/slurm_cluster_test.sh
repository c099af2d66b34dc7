#!/usr/bin/env bash
# A batch through Slurm on a single-node cluster of its own: munged, slurmctld and slurmd
# from Debian's packages, with configuration, state, sockets and logs in a temporary folder
# and ports of their own, so that nothing of the machine's own Slurm or munge is touched.
# Three generated volumes go through "glialink-batch slurm" and "sbatch --wait"; the gathered
# tables must equal those of "glialink-batch run" on the same volumes. A resubmission with
# --submit must print a job id and skip the complete volumes. Then a chunked run (over the
# tests' own passes, FAKE_GLIALINK standing for glialink) goes through "chunked slurm
# --submit" and must give the console and results of "chunked run"; a second one has a task
# killed with SIGKILL, and its resubmission must run only the tasks left, with the same
# results. Only the daemons started here are stopped, by their process ids. Every wait is
# bounded.
#
# Usage: slurm_cluster_test.sh GLIALINK_BATCH MAKE_EXAMPLE FAKE_GLIALINK
# Exit status 77 (skipped) when not root, when the Slurm or munge programs are missing, or when
# the daemons cannot start; the message says why.
set -uo pipefail

batch_tool="$1"
make_example="$2"
fake_glialink="$3"
skip_status=77

skip() {
  echo "SKIPPED: $*"
  exit "$skip_status"
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "the cluster test runs Slurm's daemons and needs root"
for program in munged slurmctld slurmd sbatch squeue sinfo scontrol; do
  command -v "$program" >/dev/null 2>&1 ||
    skip "$program is not installed (scripts/install-deps test installs munge, slurmctld, slurmd, slurm-client)"
done

work="$(mktemp -d /tmp/glialink-slurm-XXXXXX)" || fail "cannot create a temporary folder"
chmod 755 "$work"
pids=()

stop_daemons() {
  # The daemons of this test only, newest first, by their process ids.
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=()
}
show_logs() {
  for log in "$work"/log/*; do
    [ -f "$log" ] || continue
    echo "--- $log (last lines)" >&2
    tail -n 20 "$log" >&2
  done
}
cleanup() {
  [ -n "${watchdog:-}" ] && kill -KILL "$watchdog" 2>/dev/null
  # Jobs still in the queue of this cluster (it runs none but this test's).
  [ -n "${SLURM_CONF:-}" ] && timeout 10 scancel --user=root >/dev/null 2>&1
  stop_daemons
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Polls `condition` (a command) every 0.2 s for at most `seconds`.
wait_for() {
  local seconds="$1"
  shift
  local tries=$((seconds * 5))
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Two free TCP ports next to each other, away from Slurm's 6817/6818.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ctld_port=""
for attempt in $(seq 20); do
  candidate=$((20000 + (RANDOM % 20000) * 2))
  if ! port_in_use "$candidate" && ! port_in_use $((candidate + 1)); then
    ctld_port="$candidate"
    break
  fi
done
[ -n "$ctld_port" ] || skip "no free pair of ports found"
slurmd_port=$((ctld_port + 1))

mkdir -p "$work"/{etc,munge,state,spool,run,log}
chmod 700 "$work/munge"

# munge, with its own key and socket.
socket="$work/munge/munge.socket"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/run/munged.pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/munge/munged.seed" </dev/null >"$work/log/munged.out" 2>&1 &
pids+=($!)
if ! wait_for 15 test -S "$socket"; then
  show_logs
  skip "munged did not start"
fi

# Slurm: one node described from nproc and the machine's memory.
node="$(hostname -s)"
cpus="$(nproc)"
memory_mib=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024 * 9 / 10))
conf="$work/etc/slurm.conf"
cat >"$conf" <<EOF
ClusterName=glialinktest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory_mib State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$conf"

slurmctld -D -c -f "$conf" </dev/null >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$conf" -N "$node" </dev/null >"$work/log/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n "$node" -o %T 2>/dev/null)" = "idle" ]; }
if ! wait_for 60 node_idle; then
  show_logs
  sinfo 2>&1 | head -5
  skip "the Slurm daemons did not start (node not idle within 60 s)"
fi
# Should this script be killed outright, a watchdog stops the daemons all the same.
(
  trap '' INT TERM
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  kill -TERM "${pids[@]}" 2>/dev/null
) </dev/null >/dev/null 2>&1 &
watchdog=$!
echo "cluster up: node $node, $cpus CPUs, $memory_mib MiB, ports $ctld_port and $slurmd_port"

# Three volumes, a batch folder with a blank in its name.
for seed in 1 2 3; do
  "$make_example" --size 12x620x620 --seed "$seed" --cells 2 --volume "$work/cell-$seed.tif" \
    --params "$work/params.txt" >/dev/null || fail "make_example failed"
done
volumes=("$work/cell-1.tif" "$work/cell-2.tif" "$work/cell-3.tif")
cluster="$work/on the cluster"
local_dir="$work/local"
"$batch_tool" plan --template "$work/params.txt" --out "$cluster" "${volumes[@]}" || fail "plan"
"$batch_tool" plan --template "$work/params.txt" --out "$local_dir" "${volumes[@]}" || fail "plan"

"$batch_tool" slurm "$cluster" --partition test --time 10:00 --max-running 2 || fail "slurm"
grep -q '^#SBATCH --array=1-3%2$' "$cluster/batch.sbatch" || fail "no job array of 3 in batch.sbatch"
if ! timeout 300 sbatch --wait "$cluster/batch.sbatch"; then
  show_logs
  cat "$cluster"/slurm-logs/* 2>/dev/null >&2
  fail "sbatch --wait did not end with success within 300 s"
fi
for log in "$cluster"/slurm-logs/*.out; do
  grep -q ': complete (' "$log" || fail "task log $log shows no complete volume: $(cat "$log")"
done

"$batch_tool" run "$local_dir" || fail "glialink-batch run"
"$batch_tool" gather "$cluster" >/dev/null || fail "gather (cluster)"
"$batch_tool" gather "$local_dir" >/dev/null || fail "gather (local)"
for table in somas.csv extensions.csv; do
  cmp -s "$cluster/$table" "$local_dir/$table" ||
    fail "$table differs between the cluster and the local run: $(diff "$cluster/$table" "$local_dir/$table" | head)"
  [ "$(wc -l <"$cluster/$table")" -gt 3 ] || fail "$table holds too few rows"
done
statuses() { cut -f1,2 "$1/batch-summary.tsv"; }
[ "$(statuses "$cluster")" = "$(statuses "$local_dir")" ] || fail "batch summaries differ"
[ "$(cut -f2 "$cluster/batch-summary.tsv" | grep -c '^complete$')" -eq 3 ] ||
  fail "not all three volumes complete: $(cat "$cluster/batch-summary.tsv")"

# Resubmitting: a job id, and every task skips its complete volume.
before="$(stat -c %Y "$cluster/cell-2/summary.json")"
job="$("$batch_tool" slurm "$cluster" --submit)" || fail "slurm --submit"
[[ "$job" =~ ^[0-9]+$ ]] || fail "slurm --submit printed '$job', not a job id"
job_done() { [ -z "$(squeue -h -j "$job" 2>/dev/null)" ]; }
wait_for 120 job_done || fail "job $job did not end within 120 s"
for task in 1 2 3; do
  log="$cluster/slurm-logs/${job}_$task.out"
  wait_for 10 test -s "$log" || fail "no log of task $task of job $job: $(ls "$cluster/slurm-logs")"
  grep -q '^0 volumes to run (1 already complete)' "$log" || fail "task $task did not skip: $(cat "$log")"
done
[ "$(stat -c %Y "$cluster/cell-2/summary.json")" = "$before" ] || fail "a complete volume was run again"

# A chunked run as a chain of jobs, against the same run on this machine.
queue_empty() { [ -z "$(squeue -h 2>/dev/null)" ]; }
cat >"$work/chunked.txt" <<EOF
data_path = '$work/cell-1.tif'
soma_low_c = 0.35
soma_high_c = 0.6
ext_low_c = 100.0
ext_high_c = 0.1
soma_selem_c = [[0, 1, 0], [1, 1, 1], [0, 1, 0]]
max_straight_sq_dist_c = 100
max_weighted_length_c = 0.05
min_area_c = 100
chunk_shape = [4, 64, 64]
EOF
export GLIALINK="$fake_glialink"
for name in chunked-local chunked-cluster chunked-killed; do
  "$batch_tool" chunked plan "$work/chunked.txt" --out "$work/$name" >/dev/null ||
    fail "chunked plan $name"
done
"$batch_tool" chunked run "$work/chunked-local" >"$work/chunked-local.out" 2>/dev/null ||
  fail "chunked run"
job="$("$batch_tool" chunked slurm "$work/chunked-cluster" --partition test --time 10:00 --submit)" ||
  fail "chunked slurm --submit"
[[ "$job" =~ ^[0-9]+$ ]] || fail "chunked slurm --submit printed '$job', not a job id"
if ! wait_for 300 queue_empty; then
  squeue >&2
  fail "the chunked jobs did not end within 300 s"
fi
cmp -s "$work/chunked-cluster/console.txt" "$work/chunked-local.out" ||
  fail "the console of the chunked jobs differs: $(cat "$work/chunked-cluster/console.txt" "$work"/chunked-cluster/slurm/logs/* 2>&1 | head -20)"
cmp -s "$work/chunked-cluster/results/results.txt" "$work/chunked-local/results/results.txt" ||
  fail "the results of the chunked jobs differ from those of chunked run"

# A task killed on the node: the chain stops; submitted again, only the tasks left run.
killed="$work/chunked-killed"
GLIALINK_TEST_SLOW_TASK="spread 2" "$batch_tool" chunked slurm "$killed" --partition test \
  --time 10:00 --submit >/dev/null || fail "chunked slurm --submit (to be killed)"
started="$killed/scratch/started/spread-2"
wait_for 120 test -s "$started" || fail "task 2 of pass spread did not start"
kill -KILL "$(cat "$started")" || fail "cannot kill task 2 of pass spread"
if ! wait_for 120 queue_empty; then
  squeue >&2
  fail "the chain did not end after its task was killed"
fi
[ -e "$killed/console.txt" ] && fail "the chain went on after a task was killed"
[ -e "$killed/scratch/done/spread/2" ] && fail "the killed task has a done marker"
before="$(sort "$killed/scratch/executions.log")"
left=""
for task in 0 1 2 3 4 5 6; do
  [ -e "$killed/scratch/done/spread/$task" ] || left+="spread $task"$'\n'
done
"$batch_tool" chunked slurm "$killed" --partition test --time 10:00 --submit >/dev/null ||
  fail "chunked slurm --submit (again)"
if ! wait_for 300 queue_empty; then
  squeue >&2
  fail "the resubmitted chain did not end within 300 s"
fi
expected="$(printf '%s\n%s%s\n' "$before" "$left" "finish" | grep -v '^$' | sort)"
[ "$(sort "$killed/scratch/executions.log")" = "$expected" ] ||
  fail "the resubmission ran other tasks than those left: $(diff <(echo "$expected") <(sort "$killed/scratch/executions.log"))"
cmp -s "$killed/console.txt" "$work/chunked-local.out" ||
  fail "the console after the resubmission differs"
cmp -s "$killed/results/results.txt" "$work/chunked-local/results/results.txt" ||
  fail "the results after the resubmission differ"

echo "PASSED: the Slurm job array gave the same tables as the local run, and the chunked jobs the same results as chunked run, after a killed task too"
