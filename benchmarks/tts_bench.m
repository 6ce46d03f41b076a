function tts_bench (out_file, mesh_pattern, gs_limit)
% TTS_BENCH  Time to a true error of 1e-6 for laplace_relax and Octave's solvers.
%
%   tts_bench (out_file)                 every mesh of the list below
%   tts_bench (out_file, mesh_pattern)   only meshes whose name matches the
%                                        regular expression (e.g. '150|demo')
%   tts_bench (out_file, mesh_pattern, gs_limit)  Gauss-Seidel sweeps run
%                                        before extrapolating (50000 on a
%                                        300x300 grid, fewer on larger ones)
%
% For each mesh, the free-node system A x = B of the discrete operator the
% module solves is assembled and solved directly (reference_solution): that
% is x*. The true error of a result is the largest |u - x*| over the free
% nodes and all fields. Then, on the same equations and in this one run,
% each method is timed to its first result with a true error of at most
% 1e-6:
%   - exact Gauss-Seidel, and the best fixed over-relaxation factor of a
%     scan (not on the largest meshes): the sweep count is found by running
%     in chunks from the previous result (these iterations keep no state
%     beyond the potentials), then one call of exactly that many sweeps is
%     timed (beyond 20000 sweeps: the chunks before the crossing as timed,
%     plus one call for the rest);
%   - 'Omega','auto' and 'Method','multigrid': state lives within a call,
%     so the count is found by calls from the start with max_sweeps
%     bracketed and bisected (tolerance 0), then that call is timed;
%   - A\B (checked to reach the target) with the BLAS this Octave runs and,
%     where the environment variable TTS_OPENBLAS names a folder holding
%     OpenBLAS's libblas.so.3 and liblapack.so.3, in a second Octave that
%     loads those (one thread); that process also computes x*;
%   - pcg with an incomplete Cholesky preconditioner (modified where it
%     does not break down), one column at a time, the iteration count of
%     each column found by bisection; ichol is part of pcg's time.
% Counts above 100 are found to within 1%. Times are best of up to three
% calls, reported as ratios to 'multigrid' (to 'auto' in a build without
% it). Gauss-Seidel beyond its sweep limit is extrapolated from its error
% decay (marked ~ in the table); 'auto' that misses the target within
% auto_limit sweeps is reported as more than that (>).
%
% Needs laplace_relax and inside_ring_sector_points on the path, and
% examples/ (the demo's mesh, free_node_system). scripts/tts_bench.sh runs it.
  if (nargin < 2)
    mesh_pattern = ".";
  end
  if (nargin < 3)
    gs_limit = 50000;
  end
  s.target = 1e-6;
  s.probe_tolerance = 1e-6;     % for the true error / tolerance columns
  s.gs_limit = gs_limit;
  s.auto_limit = 32768;
  s.multigrid_limit = 1000;
  s.teams = unique ([1 2 4 8 nproc()]);   % the multigrid's thread counts
  s.openblas = getenv ("TTS_OPENBLAS");
  s.multigrid = multigrid_available ();
  s.blas = blas_in_use ();
  if (! s.multigrid)
    printf ("tts_bench: this laplace_relax has no 'Method','multigrid'; its column stays empty\n");
  end

  meshes = mesh_list ();
  keep = cellfun (@(m) ! isempty (regexp (m.name, mesh_pattern, "once")), meshes);
  results = {};
  for m = meshes(keep)'
    printf ("%s: building\n", m{1}.name);
    fflush (stdout);
    problem = m{1}.build ();
    problem.name = m{1}.name;
    problem.scan = m{1}.scan;
    results{end + 1} = bench_mesh (problem, s);
    write_table (out_file, results, s);
  end
end

% The meshes, cheapest first: cut the list (or pass a pattern) for a quick
% run. The largest skip the factor scan.
function meshes = mesh_list ()
  mesh = @(name, build, scan) struct ("name", name, "build", build, "scan", scan);
  meshes = {
    mesh("2-D grid 150x150, 1 field",        @() grid_problem (150, 2, 1), true)
    mesh("2-D grid 150x150, 8 fields",       @() grid_problem (150, 2, 8), true)
    mesh("electrode demo mesh, 6 fields",    @() electrode_problem (), true)
    mesh("3-D grid 30^3, 1 field",           @() grid_problem (30, 3, 1), true)
    mesh("3-D grid 30^3, 4 fields",          @() grid_problem (30, 3, 4), true)
    mesh("3-D grid 40^3, 1 field",           @() grid_problem (40, 3, 1), true)
    mesh("3-D grid 40^3, 4 fields",          @() grid_problem (40, 3, 4), true)
    mesh("2-D grid 300x300, 1 field",        @() grid_problem (300, 2, 1), true)
    mesh("2-D grid 300x300, inner fixed disc, 1 field", @() disc_problem (300), true)
    mesh("2-D grid 300x300, random numbering, 1 field", ...
         @() shuffled (grid_problem (300, 2, 1)), true)
    mesh("2-D grid 300x300, 8 fields",       @() grid_problem (300, 2, 8), true)
    mesh("random points, up to 6 near neighbours, 1 field", ...
         @() random_points_problem (100000, 6, 1), false)
    mesh("3-D grid 60^3, 1 field",           @() grid_problem (60, 3, 1), false)
    mesh("2-D grid 1000x1000, 1 field",      @() grid_problem (1000, 2, 1), false)
    mesh("2-D grid 1000x1000, 4 fields",     @() grid_problem (1000, 2, 4), false)
  };
end

function row = bench_mesh (p, s)
  start = tic;
  [A, B, free] = free_node_system (p);
  row.assembly = toc (start);
  row.name = p.name;
  row.free = numel (free);
  row.fields = columns (p.potential0);

  printf ("  reference solution and A\\B\n"); fflush (stdout);
  [x_star, row.openblas] = openblas_direct (A, B, s.openblas);
  err = @(u) max (max (abs (u(free, :) - x_star)));
  [row.direct, x] = best_time (@() A \ B);
  if (max (abs (x(:) - x_star(:))) > s.target || row.openblas.error > s.target)
    error ("tts_bench: A\\B misses the target on %s", p.name);
  end
  clear x;

  printf ("  Gauss-Seidel\n"); fflush (stdout);
  limit = min (s.gs_limit, ceil (s.gs_limit * 88804 / row.free));
  row.gs = gauss_seidel_to_target (p, err, s.target, limit, s.probe_tolerance);
  printf ("  'auto'\n"); fflush (stdout);
  run = @(k, tolerance) relax (p, k, tolerance, "Omega", "auto");
  row.auto = stateful_to_target (run, err, s.target, s.auto_limit, s.probe_tolerance);
  [~, ~, row.auto.omega] = run (row.auto.count, 0);
  row.mg = struct ("count", NaN, "seconds", NaN, "reached", false, ...
                   "probe_count", NaN, "probe_error", NaN, "teams", NaN (size (s.teams)));
  if (s.multigrid)
    printf ("  multigrid\n"); fflush (stdout);
    run = @(k, tolerance) relax (p, k, tolerance, "Method", "multigrid");
    row.mg = stateful_to_target (run, err, s.target, s.multigrid_limit, s.probe_tolerance);
    row.mg.teams = NaN (size (s.teams));
    if (row.mg.reached)
      printf ("  multigrid on teams\n"); fflush (stdout);
      row.mg.teams = multigrid_teams (p, row.mg.count, s);
    end
  end
  row.best = struct ("sweeps", NaN, "omega", NaN, "seconds", NaN);
  if (p.scan)
    printf ("  factor scan\n"); fflush (stdout);
    row.best = best_fixed_factor (p, err, s.target, row.auto.omega, row.gs.sweeps);
  end
  printf ("  pcg\n"); fflush (stdout);
  row.pcg = pcg_to_target (A, B, x_star, s.target);
  printf ("  counts: Gauss-Seidel %s, best %d, auto %s (%.4f), multigrid %s; %s %d\n", ...
          count_text (row.gs.sweeps, row.gs.extrapolated, true), row.best.sweeps, ...
          count_text (row.auto.count, false, row.auto.reached), row.auto.omega, ...
          count_text (row.mg.count, false, row.mg.reached), row.pcg.kind, ...
          max (row.pcg.iterations));
  fflush (stdout);
end

% ---------------------------------------------------------------- meshes

% An n x n grid with a disc of radius 1/4 at its centre held at 1
% and the outer faces at 0: a coaxial pair of electrodes.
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

% x* and A\B's time with OpenBLAS, from a second Octave whose libblas.so.3
% and liblapack.so.3 come from the folder openblas (one thread); without
% that folder, x* from this process and no time.
function [x_star, r] = openblas_direct (A, B, openblas)
  r = struct ("seconds", NaN, "error", 0, "blas", "");
  if (isempty (openblas))
    x_star = reference_solution (A, B);
    return;
  end
  job = [tempname(), ".job"];
  save ("-binary", job, "A", "B");
  here = fileparts (mfilename ("fullpath"));
  command = sprintf (["LD_LIBRARY_PATH='%s' OPENBLAS_NUM_THREADS=1 octave-cli --quiet --norc ", ...
                      "--no-history --path '%s' --eval 'direct_solve_job (\"%s\")'"], ...
                     openblas, here, job);
  status = system (command);
  if (status != 0)
    error ("tts_bench: the OpenBLAS direct solve failed (%d)", status);
  end
  out = load (job);
  delete (job);
  x_star = out.x_star;
  r = struct ("seconds", out.seconds, "error", out.error, "blas", out.blas);
  if (isempty (strfind (r.blas, "OpenBLAS")))
    error ("tts_bench: the second Octave ran %s, not OpenBLAS", r.blas);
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
  r.probe_count = NaN;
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
    if (ran < chunk && isnan (r.probe_count))
      r.probe_count = done + ran;   % stopped by the tolerance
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
% sweeps run, the time from the time per sweep so far. Where the decay has
% not settled yet (few sweeps on a large mesh) the rate is too fast and the
% count too low.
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
  run = @(u, k, tol) sweep_from (p, u, k, tol, 1);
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
  r = time_crossing (r, @(u, k, tol) sweep_from (p, u, k, tol, r.omega), p.potential0);
end

function [scan, n] = try_factor (scan, s, p, err, target)
  run = @(u, k, tol) sweep_from (p, u, k, tol, 2 - s);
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

% For a method that keeps state within a call ('auto', multigrid): run(k,
% tol) solves from the start for at most k sweeps or iterations. First the
% probe (stop at probe_tolerance, at most limit), whose count brackets the
% crossing; then calls with tolerance 0. r.reached is false when limit
% does not reach target; r.seconds is then that call's time.
function r = stateful_to_target (run, err, target, limit, probe_tolerance)
  start = tic;
  [u, r.probe_count] = run (limit, probe_tolerance);
  probe_seconds = toc (start);
  r.probe_error = err (u);
  if (r.probe_count >= limit)
    r.probe_count = NaN;            % never stopped by the tolerance
  end
  reached_at = @(k) err (run (k, 0)) <= target;
  if (r.probe_error <= target)
    [r.count, r.reached] = fewest_to_target (reached_at, 0, min (r.probe_count, limit), limit);
  elseif (isnan (r.probe_count))
    r.count = limit;
    r.reached = false;
  else
    [r.count, r.reached] = fewest_to_target (reached_at, r.probe_count, ...
                                             ceil (1.25 * r.probe_count), limit);
  end
  if (r.reached)
    r.seconds = best_time (@() run (r.count, 0));
  else
    r.seconds = probe_seconds;
  end
end

% The smallest count k in (low, limit] with reached_at(k), trying high
% first and doubling; low is a count known to miss (or 0). Counts above 100
% to within 1%.
function [n, reached] = fewest_to_target (reached_at, low, high, limit)
  high = max (high, 1);
  while (! reached_at (high))
    if (high >= limit)
      n = limit;
      reached = false;
      return;
    end
    low = high;
    high = min (2 * high, limit);
  end
  while (high - low > max (1, floor (high / 100)))
    middle = floor ((low + high) / 2);
    if (reached_at (middle))
      high = middle;
    else
      low = middle;
    end
  end
  n = high;
  reached = true;
end

% Sweeps from u, for first_crossing.
function [u, sweeps] = sweep_from (p, u, max_sweeps, tolerance, omega)
  p.potential0 = u;
  [u, sweeps] = relax (p, max_sweeps, tolerance, "Omega", omega);
end

% One thread unless varargin names 'Threads' (a later pair overrides).
function [u, count, omega] = relax (p, max_sweeps, tolerance, varargin)
  [u, count, ~, omega] = laplace_relax (max_sweeps, tolerance, p.potential0, p.coefficient, ...
                                        p.node_flag, p.neighbours, "Threads", 1, ...
                                        varargin{:}, "Display", "off");
end

% The multigrid call that reached the target, timed on teams of each count
% of s.teams (those beyond the CPUs this process may use are NaN).
function seconds = multigrid_teams (p, count, s)
  seconds = NaN (size (s.teams));
  for k = 1:numel (s.teams)
    if (s.teams(k) <= nproc ())
      seconds(k) = best_time (@() relax (p, count, 0, "Method", "multigrid", ...
                                         "Threads", s.teams(k)));
    end
  end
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
  r.iterations = zeros (1, columns (B));
  for f = 1:columns (B)
    reached_at = @(k) max (abs (pcg_column (A, B(:, f), k, L) - x_star(:, f))) <= target;
    [r.iterations(f), reached] = fewest_to_target (reached_at, 0, 8, 1e5);
    if (! reached)
      error ("tts_bench: pcg misses the target");
    end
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

function write_table (out_file, results, s)
  fid = fopen (out_file, "w");
  base_name = merge (s.multigrid, "'multigrid'", "'auto'");
  fprintf (fid, "# Time to a true error of %.0e\n\n", s.target);
  fprintf (fid, "Produced by `scripts/tts_bench.sh` on %s, %s, one thread (but in the team table).\n", ...
           datestr (now (), "yyyy-mm-dd"), cpu_name ());
  fprintf (fid, "A\\B (Octave's BLAS): %s.\n", s.blas);
  openblas = cellfun (@(r) r.openblas.blas, results, "UniformOutput", false);
  fprintf (fid, "A\\B (OpenBLAS): %s.\n\n", ...
           merge (isempty (openblas{1}), "not run (TTS_OPENBLAS unset)", openblas{1}));
  fprintf (fid, ["Sweeps, iterations and pcg iterations are those of the first result with a ", ...
                 "true error of at most %.0e (~: extrapolated from the error decay; >: not ", ...
                 "reached within that many). Times are ratios to the time of %s on the same ", ...
                 "mesh in the same run: above 1, %s is faster. A\\B and pcg are timed without ", ...
                 "assembling A and B from the mesh; the assembly column is that time. ", ...
                 "\"Fastest peer\" is the smallest of the time ratios; \"per node and field\" ", ...
                 "is %s's time per free node and field over that on the first mesh of the ", ...
                 "run.\n\n"], s.target, base_name, base_name, base_name);
  fprintf (fid, ["| mesh | free nodes | fields | sweeps: Gauss-Seidel | best fixed (factor) | ", ...
                 "'auto' (factor) | multigrid iterations | time: Gauss-Seidel | best fixed | ", ...
                 "'auto' | A\\B (Octave's BLAS) | A\\B (OpenBLAS) | pcg (iterations) | ", ...
                 "fastest peer | per node and field | assembly |\n"]);
  fprintf (fid, "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  first = results{1};
  first_base = base_seconds (first, s) / (first.free * first.fields);
  for k = 1:numel (results)
    r = results{k};
    base = base_seconds (r, s);
    peers = [r.gs.seconds, r.best.seconds, r.auto.seconds, r.direct, ...
             r.openblas.seconds, r.pcg.seconds] / base;
    if (! s.multigrid)
      peers(3) = NaN;
    end
    fprintf (fid, "| %s | %d | %d | %s | %s | %s (%.3f) | %s | %s | %s | %s | %s | %s | %s (%s %d) | %.3g | %.3g | %s |\n", ...
             r.name, r.free, r.fields, count_text (r.gs.sweeps, r.gs.extrapolated, true), ...
             factor_text (r.best), count_text (r.auto.count, false, r.auto.reached), ...
             r.auto.omega, count_text (r.mg.count, false, r.mg.reached), ...
             ratio (r.gs.seconds, base, true), ratio (r.best.seconds, base, true), ...
             ratio (r.auto.seconds, base, r.auto.reached), ratio (r.direct, base, true), ...
             ratio (r.openblas.seconds, base, true), ratio (r.pcg.seconds, base, true), ...
             r.pcg.kind, max (r.pcg.iterations), min (peers(isfinite (peers))), ...
             base / (r.free * r.fields) / first_base, ratio (r.assembly, base, true));
  end
  if (s.multigrid)
    write_team_table (fid, results, s);
  end
  fprintf (fid, ["\n## True error after stopping at tolerance %.0e\n\n", ...
                 "| mesh | Gauss-Seidel: sweeps | true error / tolerance | ", ...
                 "'auto': sweeps | true error / tolerance | ", ...
                 "multigrid: iterations | true error / tolerance |\n", ...
                 "|---|--:|--:|--:|--:|--:|--:|\n"], s.probe_tolerance);
  for k = 1:numel (results)
    r = results{k};
    fprintf (fid, "| %s | %s | %s | %s |\n", r.name, ...
             probe_text (r.gs, s), probe_text (r.auto, s), probe_text (r.mg, s));
  end
  fclose (fid);
end

% The multigrid's call at its count on teams: times faster than one thread
% in the same run, and A\B's time over the multigrid's on each team.
function write_team_table (fid, results, s)
  fprintf (fid, ["\n## The multigrid on teams of threads\n\n", ...
                 "The multigrid's call of the table above with 'Threads' set, in the same ", ...
                 "run (the process may use %d CPUs): times faster than one thread, and ", ...
                 "A\\B's time (OpenBLAS where run, else Octave's BLAS) over the ", ...
                 "multigrid's.\n\n| mesh | fields |"], nproc ());
  fprintf (fid, " %d |", s.teams(2:end));
  fprintf (fid, " A\\B ÷ multigrid:");
  fprintf (fid, " %d |", s.teams);
  fprintf (fid, "\n|---|--:|%s\n", repmat ("--:|", 1, 2 * numel (s.teams) - 1));
  for k = 1:numel (results)
    r = results{k};
    direct = merge (isnan (r.openblas.seconds), r.direct, r.openblas.seconds);
    fprintf (fid, "| %s | %d |", r.name, r.fields);
    fprintf (fid, " %.2f |", r.mg.teams(1) ./ r.mg.teams(2:end));
    fprintf (fid, " %.3g |", direct ./ r.mg.teams);
    fprintf (fid, "\n");
  end
end

function seconds = base_seconds (r, s)
  seconds = merge (s.multigrid, r.mg.seconds, r.auto.seconds);
end

% The count and the ratio of a probe, "—" where it never stopped.
function text = probe_text (r, s)
  if (isnan (r.probe_count))
    text = "— | —";
  else
    text = sprintf ("%d | %.3g", r.probe_count, r.probe_error / s.probe_tolerance);
  end
end

function text = count_text (n, extrapolated, reached)
  if (isnan (n))
    text = "—";
  else
    text = sprintf ("%s%d", merge (extrapolated, "~", merge (reached, "", ">")), n);
  end
end

function text = factor_text (best)
  if (isnan (best.sweeps))
    text = "—";
  else
    text = sprintf ("%d (%.3f)", best.sweeps, best.omega);
  end
end

function text = ratio (seconds, base, reached)
  if (isnan (seconds) || isnan (base))
    text = "—";
  else
    text = sprintf ("%s%.3g", merge (reached, "", ">"), seconds / base);
  end
end

function name = cpu_name ()
  name = "unknown CPU";
  [status, out] = system ("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2");
  if (status == 0)
    name = strtrim (out);
  end
end
