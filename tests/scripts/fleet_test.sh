#!/usr/bin/env bash
# Three hosts, one measurement: three loop devices read by three randread
# processes started together by GNU parallel, by pdsh, and by the Ansible
# playbook (contrib/ansible) over an inventory of three local hosts, one
# device each, all at one --start-at. Every host's first interval starts
# within 20 ms of the moment, their interval ends line up within 20 ms, the
# fleet's per-second sums are the sums of the hosts' lines, and its merged
# percentiles are those of one histogram of all their reads. Then what
# scripts/fleet-figures.py refuses and what it lists as left out.
#
#   bash fleet_test.sh RANDREAD SOURCE_DIR
#
# Needs root (loop devices), python3, GNU parallel and ansible-playbook;
# skips without them, except in CI, which installs them.
set -euo pipefail
randread=$1
source_dir=$2
fleet=$source_dir/scripts/fleet-figures.py
merge=$source_dir/scripts/merge-latencies.py

skip() {
  echo "SKIP: $*"
  # CI installs them: there a missing tool is a failure, not a skip.
  [ "${CI:-}" == true ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root for loop devices"
for tool in losetup:util-linux python3:python3 parallel:parallel ansible-playbook:ansible; do
  command -v "${tool%%:*}" >/dev/null ||
    skip "${tool%%:*} is missing (Debian package ${tool#*:}; bash scripts/install-deps.sh installs it)"
done

# Images on a disk file system: direct I/O is refused on tmpfs.
work=$(mktemp -d /var/tmp/randread-fleet-test.XXXXXX)
devices=()
cleanup() {
  for device in "${devices[@]}"; do losetup -d "$device" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
for host in 1 2 3; do
  head -c $((32 << 20)) /dev/urandom >"$work/image$host"
  devices+=("$(losetup --find --show --direct-io=on "$work/image$host")")
done

status=0
fail() { echo "FAIL: $*"; status=1; }

# The checks of one three-host run, its files in $1, each host's the same
# moment: the starts, the alignment, and the fleet's figures against the
# hosts' own lines and one histogram of all their reads.
check_run() {
  local dir=$1 how=$2
  python3 "$fleet" --json "$dir"/h?.jsonl >"$dir/fleet.jsonl" ||
    { fail "$how: fleet-figures.py exited $?"; return; }
  for second in 1 2 3; do
    # Every host's interval of that second under one start line: what
    # merge-latencies.py reads as one histogram of all their reads.
    { head -n1 "$dir/h1.jsonl"
      for host in 1 2 3; do
        grep "\"event\":\"interval\",\"index\":$second," "$dir/h$host.jsonl" || true
      done; } >"$dir/second$second.jsonl"
    python3 "$merge" "$dir/second$second.jsonl" >"$dir/merged-second$second.json"
  done
  python3 "$merge" --summaries "$dir"/h?.jsonl >"$dir/merged-summaries.json"
  python3 - "$dir" "$how" <<'EOF' || status=1
import json, sys
from datetime import datetime, timezone
directory, how = sys.argv[1], sys.argv[2]
failed = []
def check(good, what):
    if not good:
        failed.append(what)
def ms(text):
    moment = datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    return round(moment.timestamp() * 1000)
def lines(path):
    return [json.loads(line) for line in open(path)]
hosts = [lines("%s/h%d.jsonl" % (directory, n)) for n in (1, 2, 3)]
starts = [run[0] for run in hosts]
intervals = [[r for r in run if r["event"] == "interval"] for run in hosts]
check(len({start["start_at"] for start in starts}) == 1, "one moment for all: %s"
      % [start["start_at"] for start in starts])
moment = ms(starts[0]["start_at"])
seen = {"late": 0, "first": 0, "ends": 0}
for n, (start, run) in enumerate(zip(starts, intervals), 1):
    late = ms(start["started_at"]) - moment
    seen["late"] = max(seen["late"], late)
    seen["first"] = max(seen["first"],
                        abs(ms(run[0]["ended_at"]) - round(run[0]["seconds"] * 1000) - moment))
    check(0 <= late <= 20, "host %d started %d ms after the moment" % (n, late))
    check(len(run) == 3, "host %d: %d intervals" % (n, len(run)))
    first = ms(run[0]["ended_at"]) - round(run[0]["seconds"] * 1000)
    check(abs(first - moment) <= 20, "host %d: first interval starts %d ms from the moment"
          % (n, first - moment))
for index in range(3):
    ends = [ms(run[index]["ended_at"]) for run in intervals]
    check(max(ends) - min(ends) <= 20, "interval %d ends %s ms apart" % (index + 1, ends))
    seen["ends"] = max(seen["ends"], max(ends) - min(ends))
print("%s: started at most %d ms after the moment, first intervals within %d ms of it, "
      "interval ends within %d ms" % (how, seen["late"], seen["first"], seen["ends"]))
fleet = lines(directory + "/fleet.jsonl")
seconds = [r for r in fleet if r["event"] == "fleet_second"]
check([r["second"] for r in seconds] == [1, 2, 3], "seconds %s" % [r["second"] for r in seconds])
for row in seconds:
    own = [run[row["second"] - 1] for run in intervals]
    check(row["hosts"] == 3, "second %d: %d hosts" % (row["second"], row["hosts"]))
    # Each host's line is rounded to 6 decimals (MiB/s) and 3 (IOPS).
    check(abs(row["mib_per_s"] - sum(r["mib_per_s"] for r in own)) <= 2e-6,
          "second %d: %r MiB/s, the hosts' lines add up to %r"
          % (row["second"], row["mib_per_s"], sum(r["mib_per_s"] for r in own)))
    check(abs(row["iops"] - sum(r["iops"] for r in own)) <= 2e-3,
          "second %d: %r IOPS, the hosts' %r" % (row["second"], row["iops"],
                                                 sum(r["iops"] for r in own)))
    one = json.loads(open("%s/merged-second%d.json" % (directory, row["second"])).read())
    check(row["reads"] == one["reads"] == sum(r["latency_histogram"]["reads"] for r in own),
          "second %d: %d reads merged" % (row["second"], row["reads"]))
    check(row["latency_ms"] == one["latency_ms"], "second %d: percentiles %s, one histogram's %s"
          % (row["second"], row["latency_ms"], one["latency_ms"]))
summary = [r for r in fleet if r["event"] == "fleet_summary"]
check(len(summary) == 1, "one summary")
summaries = [[r for r in run if r["event"] == "summary"][0] for run in hosts]
one = json.loads(open(directory + "/merged-summaries.json").read())
check(summary[0]["latency_ms"] == one["latency_ms"], "the run's percentiles %s, one histogram's %s"
      % (summary[0]["latency_ms"], one["latency_ms"]))
check(abs(summary[0]["mib_per_s"] - sum(s["mib_per_s"] for s in summaries)) <= 2e-6,
      "the fleet's average is the sum of the hosts'")
slowest = min(range(3), key=lambda n: summaries[n]["mib_per_s"])
check(summary[0]["slowest_mib_per_s"] == summaries[slowest]["mib_per_s"], "the slowest host")
for what in failed:
    print("FAIL: %s: %s" % (how, what))
sys.exit(1 if failed else 0)
EOF
}

# --- GNU parallel: the README's recipe, with the shell in place of ssh ---
mkdir "$work/parallel"
moment=$(date -u -d '+3 seconds' +%Y-%m-%dT%H:%M:%S.000Z)
started=$SECONDS
parallel -j0 --link "$randread --json -t 3 --start-at $moment {2} > $work/parallel/{1}.jsonl" \
  ::: h1 h2 h3 ::: "${devices[@]}" || fail "parallel: a run exited $?"
echo "parallel: three hosts in $((SECONDS - started)) s"
check_run "$work/parallel" parallel
grep -q "\"start_at\": *\"$moment\"\|\"start_at\":\"$moment\"" "$work/parallel/h1.jsonl" ||
  fail "parallel: the start_at asked for, $moment, is not the start's"

# One host's own summary is what the fleet of it says.
python3 - "$fleet" "$work/parallel/h2.jsonl" <<'EOF' || fail "a fleet of one host is that host"
import json, subprocess, sys
summary = [json.loads(l) for l in open(sys.argv[2]) if '"summary"' in l][0]
fleet = [json.loads(l) for l in subprocess.run(["python3", sys.argv[1], "--json", sys.argv[2]],
         check=True, capture_output=True, text=True).stdout.splitlines()]
mine = [r for r in fleet if r["event"] == "fleet_summary"][0]
own = dict(summary["latency_ms"])
sys.exit(0 if mine["latency_ms"] == own and mine["mib_per_s"] == summary["mib_per_s"] else 1)
EOF

# --- pdsh: the README's recipe, its exec module in place of ssh, each
# host's device in a file of its own ---
if command -v pdsh >/dev/null; then
  mkdir "$work/pdsh"
  for host in 1 2 3; do echo "${devices[host - 1]}" >"$work/device-h$host"; done
  moment=$(date -u -d '+3 seconds' +%Y-%m-%dT%H:%M:%S.000Z)
  pdsh -R exec -f 3 -w 'h[1-3]' bash -c \
    "$randread --json -t 3 --start-at $moment \$(cat $work/device-%h) > $work/pdsh/%h.jsonl" ||
    fail "pdsh: a run exited $?"
  check_run "$work/pdsh" pdsh
else
  echo "pdsh is missing (Debian package pdsh): its recipe is not run"
  [ "${CI:-}" == true ] && fail "pdsh is missing"
fi

# --- Ansible: the playbook over three local hosts ---
mkdir "$work/ansible"
{
  echo "[readers]"
  for host in 1 2 3; do
    echo "h$host ansible_connection=local randread_device=${devices[host - 1]}"
  done
  echo "[readers:vars]"
  echo "ansible_python_interpreter=$(command -v python3)"
} >"$work/inventory.ini"
started=$SECONDS
ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_ASYNC_DIR=$work/ansible-async \
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ansible-playbook -i "$work/inventory.ini" "$source_dir/contrib/ansible/randread.yml" \
  -e "randread_binary=$randread" -e randread_seconds=3 -e randread_lead_seconds=8 \
  -e "randread_results=$work/ansible" -e "randread_remote_file=$work/remote-{{ inventory_hostname }}.jsonl" \
  >"$work/ansible.log" 2>&1 || { fail "ansible-playbook exited $?"; tail -30 "$work/ansible.log"; }
echo "ansible: three hosts in $((SECONDS - started)) s"
if [ -s "$work/ansible/h3.jsonl" ]; then
  check_run "$work/ansible" ansible
  grep -q "^fleet: " "$work/ansible/fleet.txt" || fail "ansible: no fleet.txt on the controller"
  cmp -s <(python3 "$fleet" --json "$work"/ansible/h?.jsonl) "$work/ansible/fleet.jsonl" ||
    fail "ansible: fleet.jsonl is not the merge of the fetched runs"
else
  fail "ansible: no JSON Lines fetched"
fi

# --- SIGTERM during the wait: exit 0, the start and a summary of no
# interval, long before the moment ---
"$randread" --json --start-at +60 -j 2 -q 4 "${devices[0]}" >"$work/waited.jsonl" &
waiting=$!
sleep 1
kill -TERM "$waiting"
wait "$waiting" && code=0 || code=$?
[ "$code" -eq 0 ] || fail "SIGTERM during the wait: exit $code"
python3 - "$work/waited.jsonl" <<'EOF' || fail "SIGTERM during the wait: $(cat "$work/waited.jsonl")"
import json, sys
start, summary = [json.loads(line) for line in open(sys.argv[1])]
assert start["event"] == "start" and start["start_at"] and start["started_at"] is None
assert summary["event"] == "summary" and summary["intervals"] == 0
assert summary["ended_by"] == "signal"
EOF

# --- What the fleet script refuses (exit 2, one line) and leaves out ---
runs=$work/parallel
bad=$work/bad
mkdir "$bad"
echo 'not json' >"$bad/text.jsonl"
echo '{"event":"interval"}' >"$bad/no-start.jsonl"
sed '1s/"version":"[^"]*"/"version":"0.0.1"/' "$runs/h2.jsonl" >"$bad/old.jsonl"
sed '1s/"block_bytes":[0-9]*/"block_bytes":4096/' "$runs/h2.jsonl" >"$bad/4k.jsonl"
sed 's/"ended_at":"[^"]*",//' "$runs/h2.jsonl" >"$bad/unstamped.jsonl"
while IFS='|' read -r name file line; do
  output=$(python3 "$fleet" "$runs/h1.jsonl" "$file" 2>&1 >/dev/null) && code=0 || code=$?
  [ "$code" -eq 2 ] || fail "refusal $name: exit $code"
  [ "$output" == "fleet-figures: $line" ] || fail "refusal $name: \"$output\""
done <<EOF
NotJson|$bad/text.jsonl|$bad/text.jsonl line 1: not a randread run (not JSON)
NoStart|$bad/no-start.jsonl|$bad/no-start.jsonl line 1: not a randread run (an interval before the start)
OtherVersion|$bad/old.jsonl|$bad/old.jsonl: randread 0.0.1, while $runs/h1.jsonl ran $("$randread" --version | cut -d' ' -f2): runs of different versions
OtherPoint|$bad/4k.jsonl|$bad/4k.jsonl: its points differ from those of $runs/h1.jsonl
Unstamped|$bad/unstamped.jsonl|$bad/unstamped.jsonl line 2: an interval without its wall-clock end (ended_at): a randread older than --start-at
EOF

# A file cut in a line, one cut after its intervals, a run that failed and
# an empty file:
# each listed with why, none in the figures, exit 1.
head -c 2000 "$runs/h2.jsonl" >"$bad/cut-in-a-line.jsonl"
grep -v '"summary"' "$runs/h3.jsonl" >"$bad/no-summary.jsonl"
"$randread" --json -t 1 /dev/randread-no-such-device >"$bad/failed.jsonl" 2>/dev/null || true
: >"$bad/empty.jsonl"
output=$(python3 "$fleet" "$runs/h1.jsonl" "$bad/cut-in-a-line.jsonl" "$bad/no-summary.jsonl" \
  "$bad/failed.jsonl" "$bad/empty.jsonl") && code=0 || code=$?
[ "$code" -eq 1 ] || fail "left out: exit $code"
for expected in \
  "left out: .*(${bad}/cut-in-a-line.jsonl): its last line is cut off" \
  "left out: .*(${bad}/no-summary.jsonl): cut short after 3 intervals, before its summary" \
  "left out: .*(${bad}/failed.jsonl): failed: GetDriveGeometryEx() failed: 2 (No such file or directory)$" \
  "left out: .*(${bad}/empty.jsonl): the file is empty$" \
  "^point 1M:1, hosts (1): "; do
  grep -q -- "$expected" <<<"$output" || fail "left out: no line \"$expected\" in: $output"
done

# The Kubernetes Job reads the raw block claim it mounts, from N pods at
# once, at the moment given, as JSON Lines (Ansible's python has PyYAML).
"$(sed -n '1s/^#!//p' "$(command -v ansible-playbook)" | awk '{print $NF}')" - \
  "$source_dir/contrib/kubernetes/randread-job.yaml" <<'EOF' || fail "the Kubernetes Job"
import sys, yaml
claim, job = yaml.safe_load_all(open(sys.argv[1]))
assert claim["kind"] == "PersistentVolumeClaim" and claim["spec"]["volumeMode"] == "Block"
schedule = job["spec"]
assert job["kind"] == "Job" and schedule["parallelism"] == schedule["completions"] > 1
pod = schedule["template"]["spec"]
container = pod["containers"][0]
args = container["args"]
assert "--json" in args and args[args.index("--start-at") + 1] == "$(START_AT)"
assert args[-1] == container["volumeDevices"][0]["devicePath"]
assert pod["volumes"][0]["persistentVolumeClaim"]["claimName"] == claim["metadata"]["name"]
EOF

[ "$status" -eq 0 ] && echo "PASS: three hosts by parallel, pdsh and ansible, the fleet's refusals, the Kubernetes Job"
exit "$status"
