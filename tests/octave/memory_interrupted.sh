#!/usr/bin/env bash
# laplace_relax interrupted at its drawnow, many times in one interactive
# Octave session: resident memory must stay level. A drawnow on the path ahead
# of Octave's sends the session SIGINT, so every solve is unwound from inside
# the module's mexEvalString("drawnow") as a Ctrl-C would unwind it. Each
# interrupt abandons its input line, so every call is a line of its own.
# Judged as memory_level_check.m judges uninterrupted calls: warm up, then the
# median of a few rounds, in bytes per call.
#
#   memory_interrupted.sh OCTAVE_CLI MODULE_DIR [CALLS_PER_ROUND (default 600)]
set -euo pipefail
octave=$1 module_dir=$2 calls=${3:-600}
warmup=300 rounds=5
bound=16  # bytes per call
# Under a preloaded sanitizer runtime freed blocks wait in its quarantine and
# LeakSanitizer checks for leaks instead (scripts/memcheck.sh): a short run.
[[ ${LD_PRELOAD:-} == *asan* ]] && warmup=10 calls=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/interrupt"
cat >"$work/interrupt/drawnow.m" <<'EOF'
function drawnow()
  kill(getpid(), 2);
  for i = 1:1000  % the interrupt is taken here, not after the module goes on
    pause(0.001);
  end
end
EOF

call="n = n + 1; laplace_relax(250, -1, u, c, f, nb); disp('RETURNED')"
lines() { for _ in $(seq "$1"); do echo "$call"; done; }
{
  echo "PS1(''); PS2(''); more off;"
  echo "u = rand(20, 1); c = ones(20, 1); f = [0; -ones(18, 1); 0];"
  echo "nb = [[0; (1:18)'; 0], [0; (3:20)'; 0]]; n = 0;"
  echo "rss = @() sscanf(fileread('/proc/self/statm'), '%d')(2) * 4096;"
  lines "$warmup"
  for round in $(seq "$rounds"); do
    echo "printf('RSS %d %d\n', n, rss());"
    lines "$calls"
  done
  echo "printf('RSS %d %d\n', n, rss());"
  echo "exit(0)"
} >"$work/in.m"

"$octave" --norc --quiet --no-history --no-window-system --interactive --no-line-editing \
  --path "$module_dir" --path "$work/interrupt" <"$work/in.m" >"$work/out" 2>&1 || true

fail() { echo "memory_interrupted: $*" >&2; grep -v -E '^(it|delta)=' "$work/out" | tail -20 >&2; exit 1; }
grep -q 'RETURNED' "$work/out" && fail "an interrupted solve returned"
mapfile -t marks < <(sed -n 's/^RSS //p' "$work/out")
[ "${#marks[@]}" -eq $((rounds + 1)) ] || fail "the session did not reach every round"
expected=$((warmup + rounds * calls))
[ "${marks[-1]%% *}" -eq "$expected" ] || fail "${marks[-1]%% *} of $expected calls ran"
growth=()
for r in $(seq "$rounds"); do
  growth+=($(( ${marks[r]#* } - ${marks[r - 1]#* } )))
done
median=$(printf '%s\n' "${growth[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")
per_call=$(awk -v g="$median" -v n="$calls" 'BEGIN { printf "%.1f", g / n }')
echo "laplace_relax interrupted at a drawnow    $per_call bytes per call (rounds: ${growth[*]} bytes)"
[[ ${LD_PRELOAD:-} == *asan* ]] && exit 0
awk -v p="$per_call" -v b="$bound" 'BEGIN { exit !(p <= b) }' ||
  fail "resident memory grew by $per_call bytes a call, more than $bound"
