#!/usr/bin/env bash
# Ctrl-C during a long laplace_relax solve in an interactive Octave session.
# Octave turns SIGINT into an interrupt that unwinds the call from inside the
# module's mexEvalString("drawnow"). Checks that the session goes on, that the
# caller's arrays are intact, that a later call gives the same result as one
# made before, and that repeated interrupted calls leave the resident memory
# where it was (a lost scratch block or compiled mesh would add megabytes
# each time). Solves that print nothing ('Display' 'off' and 'final'), an
# over-relaxed one ('Omega' 'auto') and multigrid solves, in their iterations
# and in the setup of a 1000 x 1000 grid, are interrupted too. On a mesh whose
# reports come seconds apart, an interrupt must return control within a
# fraction of a second in every display mode. The solves run on teams of
# threads ('Threads', 4), and after each interrupt the session has no more
# threads than before the first call.
#
#   interrupt_solve.sh OCTAVE_CLI MODULE_DIR [CALLS (at least 6, default 10)]
set -euo pipefail
octave=$1 module_dir=$2 calls=${3:-10}
work=$(mktemp -d)
octave_pid=
cleanup() {
  exec 7>&- 2>/dev/null || true
  # A solve that never reaches a drawnow does not heed SIGTERM: kill it.
  [ -n "$octave_pid" ] && kill -9 "$octave_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/in"
"$octave" --norc --quiet --no-window-system --interactive --no-line-editing \
  --path "$module_dir" <"$work/in" >"$work/out" 2>&1 &
octave_pid=$!
exec 7>"$work/in"

say() { printf '%s\n' "$*" >&7; }
# Waits until the transcript has at least $2 lines matching $1.
wait_for() {
  local pattern=$1 count=${2:-1}
  for _ in $(seq 600); do
    [ "$(grep -c -- "$pattern" "$work/out" || true)" -ge "$count" ] && return 0
    kill -0 "$octave_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "interrupt_solve: no '$pattern' in the transcript:" >&2
  tail -20 "$work/out" >&2
  exit 1
}

say "PS1(''); PS2('');"  # no prompts in the transcript

# A 300 x 300 grid with one field (the level-ordered fast path) and a wide
# chain of 10 nodes and 100000 fields (a 5.6 MB scratch block). Tolerance -1
# is never met: each solve runs until it is interrupted.
say "n = 300; idx = reshape(1:n*n, n, n);"
say "grid.u = zeros(n*n, 1); grid.u(1:n) = 1; grid.c = ones(n*n, 1);"
say "grid.flag = -ones(n*n, 1); grid.flag([1:n, end-n+1:end]) = 0;"
say "grid.nb = [circshift(idx,1,1)(:), circshift(idx,-1,1)(:), ..."
say "           circshift(idx,1,2)(:), circshift(idx,-1,2)(:)];"
say "wide.u = rand(10, 100000); wide.c = 1 + rand(10, 1); wide.flag = [0; -ones(8, 1); 0];"
say "wide.nb = [[0; (1:8)'; 0], [0; (3:10)'; 0]];"
say "grid.method = 'multigrid'; wide.method = 'sweep';"
say "meshes = {grid, wide}; kept = meshes;"
say "solve = @(m, sweeps, tol) laplace_relax(sweeps, tol, m.u, m.c, m.flag, m.nb, 'Threads', 4);"
say "solve_by_method = @(m, sweeps, tol) laplace_relax(sweeps, tol, m.u, m.c, m.flag, m.nb, 'Method', m.method, 'Threads', 4);"
say "n = 1000; idx = reshape(1:n*n, n, n); big.u = zeros(n*n, 1); big.u(1:n) = 1;"
say "big.c = ones(n*n, 1); big.flag = -ones(n*n, 1); big.flag([1:n, end-n+1:end]) = 0;"
say "big.nb = [circshift(idx,1,1)(:), circshift(idx,-1,1)(:), circshift(idx,1,2)(:), circshift(idx,-1,2)(:)];"
say "clear idx n;"
say "before = cellfun(@(m) solve(m, 150, 0), meshes, 'UniformOutput', false);"
say "rss = @() sscanf(fileread('/proc/self/statm'), '%d')(2) * 4096;"
# Threads of the session beyond those it had after the first solves, once a
# joined thread has left the system's list too (it may linger a moment).
say "tasks = @() numel(dir('/proc/self/task')) - 2; base_tasks = tasks();"
say "function n = left_over(tasks, base), for k = 1:50, n = max(0, tasks() - base); if n == 0, break; end, pause(0.02); end, end"
say "result = 'untouched';"
say "disp('READY')"
wait_for '^READY'
reports_before=$(grep -c '^it=100$' "$work/out" || true)  # of the solves above

quiet_calls=0
for call in $(seq "$calls"); do
  mesh=$(( (call - 1) % 2 + 1 ))
  say "disp('CALL $call'); result = solve(meshes{$mesh}, 1e9, -1); disp('RETURNED')"
  wait_for "^CALL $call\$"
  # The report of sweep 100 of this call: the solve is well under way.
  wait_for '^it=100$' $((reports_before + call))
  kill -INT "$octave_pid"
  say "intact = isequal(meshes, kept) && strcmp(result, 'untouched');"
  say "printf('BACK %d intact=%d left=%d rss=%d\n', $call, intact, left_over(tasks, base_tasks), rss());"
  wait_for "^BACK $call "
done
# Multigrid solves of the grid, interrupted in their iterations, in a loop of
# their own: their memory comes and goes in other sizes than the sweeps'.
for call in $(seq 6); do
  say "disp('MULTIGRID $call'); result = solve_by_method(grid, 1e9, -1); disp('RETURNED')"
  wait_for "^MULTIGRID $call\$"
  wait_for '^it=100$' $((reports_before + calls + call))
  kill -INT "$octave_pid"
  say "printf('MULTIGRID BACK %d intact=%d left=%d rss=%d\n', $call, isequal(meshes, kept) && strcmp(result, 'untouched'), left_over(tasks, base_tasks), rss());"
  wait_for "^MULTIGRID BACK $call "
done
# Without reports there is nothing to wait for: the solve runs a second first.
for quiet in "'Display', 'off'" "'Display', 'final'" "'Omega', 'auto', 'Display', 'off'" \
             "'Method', 'multigrid', 'Display', 'off'" "big:'Method', 'multigrid', 'Display', 'off'"; do
  # The big grid's multigrid setup takes longer than the pause.
  mesh=grid pause=1
  [[ $quiet == big:* ]] && mesh=big pause=0.2 quiet=${quiet#big:}
  say "disp('QUIET'); result = laplace_relax(1e9, -1, $mesh.u, $mesh.c, $mesh.flag, $mesh.nb, $quiet, 'Threads', 4); disp('RETURNED')"
  wait_for '^QUIET$' $(( ++quiet_calls ))
  sleep $pause
  kill -INT "$octave_pid"
  say "printf('QUIET BACK intact=%d left=%d \\n', isequal(meshes, kept) && strcmp(result, 'untouched'), left_over(tasks, base_tasks));"
  wait_for '^QUIET BACK ' "$quiet_calls"
done
# Latency: a 1500 x 1500 grid numbered at random, where 100 sweeps take
# several seconds (about 7 s on one free core), so that the reports' own
# redraws are far apart. A drawnow ahead of Octave's marks each redraw in the
# transcript: the interrupt comes half a second after the first redraw of the
# solve (after sweep 0, its setup done), in every display mode; control must
# be back within the bound, measured from the SIGINT to the session's next
# line.
mkdir "$work/marked"
cat >"$work/marked/drawnow.m" <<'EOF'
function drawnow(varargin)
  fputs(stdout, "DRAWN\n");
  fflush(stdout);
  builtin('drawnow', varargin{:});
end
EOF
say "n = 1500; N = n*n; idx = reshape(1:N, n, n); p = randperm(N);"
say "u = zeros(N, 1); u(1:n) = 1; flag = -ones(N, 1); flag([1:n, end-n+1:end]) = 0;"
say "nb = [circshift(idx,1,1)(:), circshift(idx,-1,1)(:), ..."
say "      circshift(idx,1,2)(:), circshift(idx,-1,2)(:)];"
say "big.u(p, 1) = u; big.flag(p, 1) = flag; big.c = ones(N, 1); big.nb(p, :) = p(nb);"
say "clear u flag nb idx p"
say "addpath('$work/marked'); disp('BIG READY')"
wait_for '^BIG READY$'
latency_bound=1.5
latencies=()
for options in "'Display', 'iter'" "'Display', 'final'" "'Display', 'off'" "'Omega', 'auto', 'Display', 'off'"; do
  late=$(( ${#latencies[@]} + 1 ))
  drawn=$(grep -c '^DRAWN$' "$work/out" || true)
  say "disp('LATE $late'); result = laplace_relax(1e9, -1, big.u, big.c, big.flag, big.nb, $options); disp('RETURNED')"
  wait_for "^LATE $late\$"
  wait_for '^DRAWN$' $((drawn + 1))
  sleep 0.5
  sent=$(date +%s.%N)
  kill -INT "$octave_pid"
  say "printf('LATE BACK %.6f\n', time());"
  wait_for "^LATE BACK " "$late"
  back=$(sed -n 's/^LATE BACK //p' "$work/out" | sed -n "${late}p")
  latencies+=("$(awk -v a="$sent" -v b="$back" 'BEGIN { printf "%.3f", b - a }')")
done
say "clear big; rmpath('$work/marked');"
say "after = cellfun(@(m) solve(m, 150, 0), meshes, 'UniformOutput', false);"
say "printf('SAME %d\n', isequal(before, after));"
say "exit(0)"
wait "$octave_pid" || true
octave_pid=

out=$work/out
fail() { echo "interrupt_solve: $*" >&2; grep -v -E '^((it|delta)=|DRAWN$)' "$out" >&2; exit 1; }
grep -q '^RETURNED' "$out" && fail "an interrupted solve returned"
[ "$(grep -c '^BACK .* intact=1 ' "$out")" -eq "$calls" ] || fail "the caller's arrays changed"
[ "$(grep -c '^MULTIGRID BACK .* intact=1 ' "$out")" -eq 6 ] ||
  fail "an interrupted multigrid solve changed the caller's arrays"
[ "$(grep -c '^QUIET BACK intact=1 ' "$out")" -eq "$quiet_calls" ] ||
  fail "a quiet solve was not interrupted, or changed the caller's arrays"
grep -q '^SAME 1$' "$out" || fail "a solve after the interrupts differs from one before"
[ "$(grep -c -E '^(MULTIGRID |QUIET )?BACK .*left=0 ' "$out")" -eq $((calls + 6 + quiet_calls)) ] ||
  fail "an interrupted solve left a thread running"
# Resident memory after the third and fourth calls (one of each mesh, once
# the allocator has settled) and after the last two.
rss_of() { sed -n "s/^BACK $1 .* rss=//p" "$out"; }
max() { [ "$1" -gt "$2" ] && echo "$1" || echo "$2"; }
growth=$(( $(max "$(rss_of $((calls - 1)))" "$(rss_of "$calls")") - $(max "$(rss_of 3)" "$(rss_of 4)") ))
grep '^BACK ' "$out"
echo "interrupt_solve: $calls interrupted solves; resident memory grew by $growth bytes after the fourth"
echo "interrupt_solve: Ctrl-C to control back on the 1500 x 1500 grid (iter, final, off, auto off):" \
     "${latencies[*]} s (bound $latency_bound s)"
for latency in "${latencies[@]}"; do
  awk -v l="$latency" -v b="$latency_bound" 'BEGIN { exit !(l < b) }' ||
    fail "an interrupt took $latency s to return control, more than $latency_bound s"
done
multigrid_rss() { sed -n "s/^MULTIGRID BACK $1 .* rss=//p" "$out"; }
multigrid_growth=$(( $(multigrid_rss 6) - $(multigrid_rss 2) ))
echo "interrupt_solve: 6 interrupted multigrid solves; resident memory grew by $multigrid_growth bytes after the second"
# Under a preloaded sanitizer runtime freed blocks wait in its quarantine and
# LeakSanitizer checks for leaks instead (scripts/memcheck.sh).
[[ ${LD_PRELOAD:-} == *asan* ]] && exit 0
[ "$growth" -lt $((4 * 1024 * 1024)) ] || fail "resident memory grew by $growth bytes"
[ "$multigrid_growth" -lt $((4 * 1024 * 1024)) ] ||
  fail "resident memory grew by $multigrid_growth bytes over the multigrid solves"
