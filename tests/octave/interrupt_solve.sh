#!/usr/bin/env bash
# Ctrl-C during a long laplace_relax solve in an interactive Octave session.
# Octave turns SIGINT into an interrupt that unwinds the call from inside the
# module's mexEvalString("drawnow"). Checks that the session goes on, that the
# caller's arrays are intact, that a later call gives the same result as one
# made before, and that repeated interrupted calls leave the resident memory
# where it was (a lost scratch block or compiled mesh would add megabytes
# each time). Solves that print nothing ('Display' 'off' and 'final'), an
# over-relaxed one ('Omega' 'auto') and multigrid solves, in their iterations
# and in the setup of a 1000 x 1000 grid, are interrupted too.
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
say "solve = @(m, sweeps, tol) laplace_relax(sweeps, tol, m.u, m.c, m.flag, m.nb);"
say "solve_by_method = @(m, sweeps, tol) laplace_relax(sweeps, tol, m.u, m.c, m.flag, m.nb, 'Method', m.method);"
say "n = 1000; idx = reshape(1:n*n, n, n); big.u = zeros(n*n, 1); big.u(1:n) = 1;"
say "big.c = ones(n*n, 1); big.flag = -ones(n*n, 1); big.flag([1:n, end-n+1:end]) = 0;"
say "big.nb = [circshift(idx,1,1)(:), circshift(idx,-1,1)(:), circshift(idx,1,2)(:), circshift(idx,-1,2)(:)];"
say "clear idx n;"
say "before = cellfun(@(m) solve(m, 150, 0), meshes, 'UniformOutput', false);"
say "rss = @() sscanf(fileread('/proc/self/statm'), '%d')(2) * 4096;"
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
  say "printf('BACK %d intact=%d rss=%d\n', $call, intact, rss());"
  wait_for "^BACK $call "
done
# Multigrid solves of the grid, interrupted in their iterations, in a loop of
# their own: their memory comes and goes in other sizes than the sweeps'.
for call in $(seq 6); do
  say "disp('MULTIGRID $call'); result = solve_by_method(grid, 1e9, -1); disp('RETURNED')"
  wait_for "^MULTIGRID $call\$"
  wait_for '^it=100$' $((reports_before + calls + call))
  kill -INT "$octave_pid"
  say "printf('MULTIGRID BACK %d intact=%d rss=%d\n', $call, isequal(meshes, kept) && strcmp(result, 'untouched'), rss());"
  wait_for "^MULTIGRID BACK $call "
done
# Without reports there is nothing to wait for: the solve runs a second first.
for quiet in "'Display', 'off'" "'Display', 'final'" "'Omega', 'auto', 'Display', 'off'" \
             "'Method', 'multigrid', 'Display', 'off'" "big:'Method', 'multigrid', 'Display', 'off'"; do
  # The big grid's multigrid setup takes longer than the pause.
  mesh=grid pause=1
  [[ $quiet == big:* ]] && mesh=big pause=0.2 quiet=${quiet#big:}
  say "disp('QUIET'); result = laplace_relax(1e9, -1, $mesh.u, $mesh.c, $mesh.flag, $mesh.nb, $quiet); disp('RETURNED')"
  wait_for '^QUIET$' $(( ++quiet_calls ))
  sleep $pause
  kill -INT "$octave_pid"
  say "printf('QUIET BACK intact=%d \\n', isequal(meshes, kept) && strcmp(result, 'untouched'));"
  wait_for '^QUIET BACK ' "$quiet_calls"
done
say "after = cellfun(@(m) solve(m, 150, 0), meshes, 'UniformOutput', false);"
say "printf('SAME %d\n', isequal(before, after));"
say "exit(0)"
wait "$octave_pid" || true
octave_pid=

out=$work/out
fail() { echo "interrupt_solve: $*" >&2; cat "$out" | grep -v -E '^(it|delta)=' >&2; exit 1; }
grep -q '^RETURNED' "$out" && fail "an interrupted solve returned"
[ "$(grep -c '^BACK .* intact=1 ' "$out")" -eq "$calls" ] || fail "the caller's arrays changed"
[ "$(grep -c '^MULTIGRID BACK .* intact=1 ' "$out")" -eq 6 ] ||
  fail "an interrupted multigrid solve changed the caller's arrays"
[ "$(grep -c '^QUIET BACK intact=1 ' "$out")" -eq "$quiet_calls" ] ||
  fail "a quiet solve was not interrupted, or changed the caller's arrays"
grep -q '^SAME 1$' "$out" || fail "a solve after the interrupts differs from one before"
# Resident memory after the third and fourth calls (one of each mesh, once
# the allocator has settled) and after the last two.
rss_of() { sed -n "s/^BACK $1 .* rss=//p" "$out"; }
max() { [ "$1" -gt "$2" ] && echo "$1" || echo "$2"; }
growth=$(( $(max "$(rss_of $((calls - 1)))" "$(rss_of "$calls")") - $(max "$(rss_of 3)" "$(rss_of 4)") ))
grep '^BACK ' "$out"
echo "interrupt_solve: $calls interrupted solves; resident memory grew by $growth bytes after the fourth"
multigrid_rss() { sed -n "s/^MULTIGRID BACK $1 .* rss=//p" "$out"; }
multigrid_growth=$(( $(multigrid_rss 6) - $(multigrid_rss 2) ))
echo "interrupt_solve: 6 interrupted multigrid solves; resident memory grew by $multigrid_growth bytes after the second"
# Under a preloaded sanitizer runtime freed blocks wait in its quarantine and
# LeakSanitizer checks for leaks instead (scripts/memcheck.sh).
[[ ${LD_PRELOAD:-} == *asan* ]] && exit 0
[ "$growth" -lt $((4 * 1024 * 1024)) ] || fail "resident memory grew by $growth bytes"
[ "$multigrid_growth" -lt $((4 * 1024 * 1024)) ] ||
  fail "resident memory grew by $multigrid_growth bytes over the multigrid solves"
