function tts_bench (out_file, mesh_pattern, gs_limit)
% TTS_BENCH  Time to a true error of 1e-6 for laplace_relax and Octave's solvers.
%
%   tts_bench (out_file)                 every mesh of the list below
%   tts_bench (out_file, mesh_pattern)   only meshes whose name matches the
%                                        regular expression (e.g. '150|demo')
%   tts_bench (out_file, mesh_pattern, gs_limit)  Gauss-Seidel sweeps run
%                                        before extrapolating (50000)
%
% For each mesh, the free-node system A x = B of the discrete operator the
% module solves is assembled and solved directly (Cholesky, refined until
% the correction is below 1e-12): that is x*. The true error of a result is
% the largest |u - x*| over the free nodes and all fields. Then, on the same
% equations and in this one run, each method is timed to its first result
% with a true error of at most 1e-6:
%   - exact Gauss-Seidel, and the best fixed over-relaxation factor of a
%     scan: the sweep count is found by running in chunks from the previous
%     result (these iterations keep no state beyond the potentials), then one
%     call of exactly that many sweeps is timed (beyond 20000 sweeps: the
%     chunks before the crossing as timed, plus one call for the rest);
%   - 'Omega','auto': the module's own factor; its sweep count is found by
%     bisection on max_sweeps (tolerance 0), then that call is timed;
%   - A\B (checked to reach the target), and pcg with an incomplete
%     Cholesky preconditioner (modified where it does not break down), one
%     column at a time, the iteration count of each column found by
%     bisection; ichol is part of pcg's time.
% Times are best of up to three calls, reported as ratios to 'auto'.
% Gauss-Seidel beyond gs_limit sweeps is extrapolated from its settled
% error decay (marked ~ in the table).
%
% Needs laplace_relax and inside_ring_sector_points on the path, and
% examples/ (the demo's mesh, free_node_system). scripts/tts_bench.sh runs it.
  if (nargin < 2)
    mesh_pattern = ".";
  end
  if (nargin < 3)
    gs_limit = 50000;
  end
  target = 1e-6;
  probe_tolerance = 1e-6;   % for the true error / tolerance columns

  meshes = mesh_list ();
  keep = cellfun (@(m) ! isempty (regexp (m{1}, mesh_pattern, "once")), meshes);
  meshes = meshes(keep);
  results = {};
  for m = 1:numel (meshes)
    name = meshes{m}{1};
    printf ("%s: building\n", name);
    fflush (stdout);
    problem = meshes{m}{2} ();
    problem.name = name;
    results{end + 1} = bench_mesh (problem, target, gs_limit, probe_tolerance);
    write_table (out_file, results, target, probe_tolerance);
  end
end

% The meshes, cheapest first: cut the list (or pass a pattern) for a quick run.
function meshes = mesh_list ()
  meshes = {
    {"2-D grid 150x150, 1 field",         @() grid_problem (150, 2, 1)}
    {"2-D grid 150x150, 8 fields",        @() grid_problem (150, 2, 8)}
    {"electrode demo mesh, 6 fields",     @() electrode_problem ()}
    {"3-D grid 30^3, 1 field",            @() grid_problem (30, 3, 1)}
    {"3-D grid 30^3, 4 fields",           @() grid_problem (30, 3, 4)}
    {"3-D grid 40^3, 1 field",            @() grid_problem (40, 3, 1)}
    {"3-D grid 40^3, 4 fields",           @() grid_problem (40, 3, 4)}
    {"2-D grid 300x300, 1 field",         @() grid_problem (300, 2, 1)}
    {"2-D grid 300x300, inner fixed disc, 1 field", @() disc_problem (300)}
    {"2-D grid 300x300, random numbering, 1 field", @() shuffled (grid_problem (300, 2, 1))}
    {"2-D grid 300x300, 8 fields",        @() grid_problem (300, 2, 8)}
  };
end

function row = bench_mesh (p, target, gs_limit, probe_tolerance)
  start = tic;
  [A, B, free] = free_node_system (p);
  row.assembly = toc (start);
  x_star = reference_solution (A, B);
  err = @(u) max (max (abs (u(free, :) - x_star)));
  row.name = p.name;
  row.free = numel (free);
  row.fields = columns (p.potential0);

  printf ("  Gauss-Seidel\n"); fflush (stdout);
  row.gs = gauss_seidel_to_target (p, err, target, gs_limit, probe_tolerance);
  printf ("  'auto'\n"); fflush (stdout);
  row.auto = auto_to_target (p, err, target, probe_tolerance);
  printf ("  factor scan\n"); fflush (stdout);
  row.best = best_fixed_factor (p, err, target, row.auto.omega, row.gs.sweeps);
  printf ("  A\\B and pcg\n"); fflush (stdout);
  if (max (max (abs (A \ B - x_star))) > target)
    error ("tts_bench: A\\B misses the target on %s", p.name);
  end
  row.direct = best_time (@() A \ B);
  row.pcg = pcg_to_target (A, B, x_star, target);
  printf ("  sweeps: Gauss-Seidel %d%s, best %d (%.4f), auto %d (%.4f); %s %d\n", ...
          row.gs.sweeps, merge (row.gs.extrapolated, " (extrapolated)", ""), ...
          row.best.sweeps, row.best.omega, row.auto.sweeps, row.auto.omega, ...
          row.pcg.kind, max (row.pcg.iterations));
  printf ("  time / auto: Gauss-Seidel %.3g, best %.3g, A\\B %.3g, pcg %.3g\n", ...
          [row.gs.seconds, row.best.seconds, row.direct, row.pcg.seconds] / row.auto.seconds);
  fflush (stdout);
end

% ---------------------------------------------------------------- meshes

% An n^dim grid (n nodes a side on [-1, 1]), its faces fixed, the inside
% free and starting at 0. Field f holds (1 + cos(f * angle about the axis
% + f)) / 2 on the faces, times (1 + z) / 2 in 3-D: values from 0 to 1 with
% a mean that is not 0, so that the slowest error mode is not missing.
function p = grid_problem (n, dim, fields)
  line = linspace (-1, 1, n);
  if (dim == 2)
    [X, Y] = ndgrid (line, line);
    Z = zeros (size (X));
    id = reshape (1:n^2, n, n);
  else
    [X, Y, Z] = ndgrid (line, line, line);
    id = reshape (1:n^3, n, n, n);
  end
  face = abs (X(:)) == 1 | abs (Y(:)) == 1 | (dim == 3 & abs (Z(:)) == 1);
  neighbours = zeros (numel (id), 2 * dim);
  for d = 1:dim
    step = zeros (1, dim);
    step(d) = 1;
    back = circshift (id, step);
    ahead = circshift (id, -step);
    neighbours(:, 2 * d - 1:2 * d) = [back(:), ahead(:)];
  end
  neighbours(face, :) = 0;   % fixed rows are never read
  angle = atan2 (Y(:), X(:));
  height = merge (dim == 3, (1 + Z(:)) / 2, ones (numel (id), 1));
  p.potential0 = zeros (numel (id), fields);
  for f = 1:fields
    p.potential0(face, f) = (1 + cos (f * angle(face) + f)) / 2 .* height(face);
  end
  p.node_flag = -ones (numel (id), 1);
  p.node_flag(face) = 0;
  p.coefficient = ones (numel (id), 1);
  p.neighbours = neighbours;
  p.radius = hypot (X(:), Y(:));
end

% An n x n grid with a disc of radius 1/4 at its centre held at 1 and the
% outer faces at 0: a coaxial pair of electrodes.
function p = disc_problem (n)
  p = grid_problem (n, 2, 1);
  disc = p.radius <= 0.25;
  p.potential0(:) = 0;
  p.potential0(disc) = 1;
  p.node_flag(disc) = 0;
  p.neighbours(disc, :) = 0;
end

% The same equations with the nodes numbered in a random order.
function p = shuffled (p)
  rand ("twister", 1);
  new_number = randperm (rows (p.potential0))';
  old_of_new(new_number) = 1:numel (new_number);
  named = p.neighbours > 0;
  p.neighbours(named) = new_number(p.neighbours(named));
  p.neighbours = p.neighbours(old_of_new, :);
  p.potential0 = p.potential0(old_of_new, :);
  p.node_flag = p.node_flag(old_of_new);
  p.coefficient = p.coefficient(old_of_new);
end

% ------------------------------------------------------- the direct solve

% x* from a Cholesky factor, refined until the correction is below 1e-12.
function x = reference_solution (A, B)
  [R, fail, Q] = chol (A);
  if (fail)
    [L, U, P, Qc] = lu (A);
    solve = @(r) Qc * (U \ (L \ (P * r)));
  else
    solve = @(r) Q * (R \ (R' \ (Q' * r)));
  end
  x = solve (B);
  for refinement = 1:10
    correction = solve (B - A * x);
    x += correction;
    if (max (abs (correction(:))) < 1e-12)
      break;
    end
  end
end

% ------------------------------------------------------ sweeping methods

% run(u, k, tol) continues from u for at most k sweeps and returns the
% result and the sweeps run. The first result at or below target: chunks of
% a quarter of the sweeps so far, then the crossing chunk again in eighths,
% down to one sweep. Along the way, the first stop at probe_tolerance (0: no
% probe) gives the true error a user with that tolerance gets. Not there
% after limit sweeps: r.sweeps is Inf, r.history holds [sweeps, error].
function r = first_crossing (run, u0, err, target, limit, probe_tolerance)
  u = u0;
  done = 0;
  seconds = 0;
  r.history = [0, err(u0)];
  r.probe_sweeps = NaN;
  r.probe_error = NaN;
  r.extrapolated = false;
  tol = probe_tolerance;
  while (true)
    chunk = min (max (64, ceil (done / 4)), limit - done);
    if (chunk < 1)
      r.sweeps = Inf;
      r.seconds = seconds;
      return;
    end
    start = tic;
    [v, ran] = run (u, chunk, tol);
    call_seconds = toc (start);
    e = err (v);
    if (ran < chunk && isnan (r.probe_sweeps))
      r.probe_sweeps = done + ran;   % stopped by the tolerance
      r.probe_error = e;
      tol = 0;
    end
    if (e <= target)
      break;
    end
    u = v;
    done += ran;
    seconds += call_seconds;
    r.history(end + 1, :) = [done, e];
  end
  % The chunk after u crosses: narrow it down.
  r.u_before = u;
  r.sweeps_before = done;
  r.seconds_before = seconds;
  step = ran;
  while (step > 1)
    step = ceil (step / 8);
    while (true)
      v = run (u, step, 0);
      if (err (v) <= target)
        break;
      end
      u = v;
      done += step;
    end
  end
  r.sweeps = done + 1;
end

% The time of one call from u0 of exactly r.sweeps sweeps; for a long
% solve, the chunks timed on the way plus one call for the rest.
function r = time_crossing (r, run, u0)
  if (r.sweeps <= 20000)
    r.seconds = best_time (@() run (u0, r.sweeps, 0));
  else
    rest = r.sweeps - r.sweeps_before;
    r.seconds = r.seconds_before + best_time (@() run (r.u_before, rest, 0));
  end
end

% Beyond the limit: the error decays by a settled factor per sweep, so the
% sweep count follows from the rate over the last quarter or so of the
% sweeps run, the time from the time per sweep so far.
function r = extrapolate (r, target)
  last = rows (r.history);
  first = find (r.history(:, 1) >= 0.75 * r.history(last, 1), 1);
  first = min (first, last - 1);
  n = r.history([first, last], 1);
  e = r.history([first, last], 2);
  per_sweep = log (e(2) / e(1)) / (n(2) - n(1));
  r.seconds = r.seconds / n(2);
  r.sweeps = n(2) + ceil (log (target / e(2)) / per_sweep);
  r.seconds *= r.sweeps;
  r.extrapolated = true;
end

function r = gauss_seidel_to_target (p, err, target, limit, probe_tolerance)
  run = @(u, k, tol) relax (p, u, k, tol, 1);
  r = first_crossing (run, p.potential0, err, target, limit, probe_tolerance);
  if (isinf (r.sweeps))
    r = extrapolate (r, target);
  else
    r = time_crossing (r, run, p.potential0);
  end
  r.omega = 1;
end

% The scan: factors 2 - s with s a factor 2^(1/4) apart, from the module's
% own estimate outwards while the sweep count falls, then 2^(1/16) apart
% around the best. A factor is given up once it needs 1.25 times the best
% count so far.
function r = best_fixed_factor (p, err, target, omega_auto, gs_sweeps)
  scan.s = [];
  scan.runs = {};
  scan.best = 0;
  scan.best_sweeps = gs_sweeps;
  s0 = 2^(round (4 * log2 (min (max (2 - omega_auto, 1e-3), 1))) / 4);
  scan = try_factor (scan, s0, p, err, target);
  for direction = [1, -1]
    s = s0;
    while (true)
      s *= 2^(direction / 4);
      if (s > 1 || s < 1e-3)
        break;
      end
      [scan, n] = try_factor (scan, s, p, err, target);
      if (n > scan.best_sweeps)
        break;
      end
    end
  end
  centre = scan.s(scan.best);
  for fine = [-3:-1, 1:3]
    scan = try_factor (scan, centre * 2^(fine / 16), p, err, target);
  end
  r = scan.runs{scan.best};
  r.omega = 2 - scan.s(scan.best);
  r = time_crossing (r, @(u, k, tol) relax (p, u, k, tol, r.omega), p.potential0);
end

function [scan, n] = try_factor (scan, s, p, err, target)
  run = @(u, k, tol) relax (p, u, k, tol, 2 - s);
  limit = max (256, ceil (1.25 * scan.best_sweeps));
  r = first_crossing (run, p.potential0, err, target, limit, 0);
  n = r.sweeps;
  scan.s(end + 1) = s;
  scan.runs{end + 1} = r;
  if (n < scan.best_sweeps || scan.best == 0)
    scan.best_sweeps = min (n, scan.best_sweeps);
    scan.best = numel (scan.s);
  end
end

% 'auto' keeps state within a call, so each trial sweep count is its own
% call from the start: doubling, then bisection (tolerance 0).
function r = auto_to_target (p, err, target, probe_tolerance)
  run = @(k) relax (p, p.potential0, k, 0, "auto");
  high = 32;
  while (err (run (high)) > target)
    high *= 2;
  end
  low = high / 2;   % above target (or 16, never tried)
  while (high - low > 1)
    middle = floor ((low + high) / 2);
    if (err (run (middle)) <= target)
      high = middle;
    else
      low = middle;
    end
  end
  r.sweeps = high;
  [~, ~, r.omega] = run (high);
  r.seconds = best_time (@() run (high));
  [u, r.probe_sweeps] = relax (p, p.potential0, 1e9, probe_tolerance, "auto");
  r.probe_error = err (u);
  r.extrapolated = false;
end

function [u, sweeps, omega] = relax (p, u, max_sweeps, tolerance, omega)
  [u, sweeps, ~, omega] = laplace_relax (max_sweeps, tolerance, u, p.coefficient, ...
                                         p.node_flag, p.neighbours, ...
                                         "Omega", omega, "Display", "off");
end

% ------------------------------------------------------------------ pcg

% ichol(0), modified where it does not break down, then pcg column by
% column, each with the fewest iterations that reach target (bisection on
% maxit; a relative residual of 1e-14, the only other stop, comes later,
% and pcg returns its best iterate).
function r = pcg_to_target (A, B, x_star, target)
  options = struct ("type", "nofill", "michol", "on");
  r.kind = "michol";
  try
    L = ichol (A, options);
    if (! all (isfinite (nonzeros (L))))
      error ("tts_bench:ichol", "modified ichol broke down");
    end
  catch
    options.michol = "off";
    r.kind = "ichol";
  end
  L = ichol (A, options);
  col_err = @(f, k) max (abs (pcg_column (A, B(:, f), k, L) - x_star(:, f)));
  r.iterations = zeros (1, columns (B));
  for f = 1:columns (B)
    high = 8;
    while (col_err (f, high) > target && high < 1e5)
      high *= 2;
    end
    low = high / 2;
    while (high - low > 1)
      middle = floor ((low + high) / 2);
      if (col_err (f, middle) <= target)
        high = middle;
      else
        low = middle;
      end
    end
    r.iterations(f) = high;
  end
  r.seconds = best_time (@() pcg_solve (A, B, options, r.iterations));
end

function x = pcg_column (A, b, iterations, L)
  [x, ~] = pcg (A, b, 1e-14, iterations, L, L');
end

function x = pcg_solve (A, B, options, iterations)
  L = ichol (A, options);
  x = zeros (size (B));
  for f = 1:columns (B)
    x(:, f) = pcg_column (A, B(:, f), iterations(f), L);
  end
end

% ---------------------------------------------------------------- output

% Best of up to three calls, fewer when a call takes more than a second.
function best = best_time (call)
  best = Inf;
  spent = 0;
  for trial = 1:3
    start = tic;
    call ();
    t = toc (start);
    best = min (best, t);
    spent += t;
    if (spent > 1)
      break;
    end
  end
end

function write_table (out_file, results, target, probe_tolerance)
  fid = fopen (out_file, "w");
  fprintf (fid, "# Time to a true error of %.0e\n\n", target);
  fprintf (fid, "Produced by `scripts/tts_bench.sh` on %s, %s.\n", ...
           datestr (now (), "yyyy-mm-dd"), cpu_name ());
  fprintf (fid, ["Sweeps and pcg iterations are those of the first result with a true ", ...
                 "error of at most %.0e (~: extrapolated from the settled error decay). ", ...
                 "Times are ratios to the time of 'auto' on the same mesh in the same run: ", ...
                 "above 1, 'auto' is faster. A\\B and pcg are timed without assembling ", ...
                 "A and B from the mesh; the assembly column is that time.\n\n"], target);
  fprintf (fid, ["| mesh | free nodes | fields | sweeps: Gauss-Seidel | best fixed (factor) | ", ...
                 "'auto' (factor) | 'auto' / best | time: Gauss-Seidel | best fixed | ", ...
                 "A\\B | pcg (iterations) | assembly |\n"]);
  fprintf (fid, "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for k = 1:numel (results)
    r = results{k};
    base = r.auto.seconds;
    fprintf (fid, "| %s | %d | %d | %s%d | %d (%.3f) | %d (%.3f) | %.2f | %s | %s | %s | %s (%s %d) | %s |\n", ...
             r.name, r.free, r.fields, merge (r.gs.extrapolated, "~", ""), r.gs.sweeps, ...
             r.best.sweeps, r.best.omega, r.auto.sweeps, r.auto.omega, ...
             r.auto.sweeps / r.best.sweeps, ratio (r.gs.seconds, base), ...
             ratio (r.best.seconds, base), ratio (r.direct, base), ...
             ratio (r.pcg.seconds, base), r.pcg.kind, max (r.pcg.iterations), ...
             ratio (r.assembly, base));
  end
  fprintf (fid, ["\n## True error after stopping at tolerance %.0e\n\n", ...
                 "| mesh | Gauss-Seidel: sweeps | true error / tolerance | ", ...
                 "'auto': sweeps | true error / tolerance |\n|---|--:|--:|--:|--:|\n"], ...
           probe_tolerance);
  for k = 1:numel (results)
    r = results{k};
    fprintf (fid, "| %s | %d | %.3g | %d | %.3g |\n", r.name, r.gs.probe_sweeps, ...
             r.gs.probe_error / probe_tolerance, r.auto.probe_sweeps, ...
             r.auto.probe_error / probe_tolerance);
  end
  fclose (fid);
end

function text = ratio (seconds, base)
  text = sprintf ("%.3g", seconds / base);
end

function name = cpu_name ()
  name = "unknown CPU";
  [status, out] = system ("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2");
  if (status == 0)
    name = strtrim (out);
  end
end
