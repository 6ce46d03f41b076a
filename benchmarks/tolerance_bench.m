function tolerance_bench (out_file)
% TOLERANCE_BENCH  What a tolerance promises: the true error each method
% leaves when it stops at tolerances 1e-3 ... 1e-9.
%
%   tolerance_bench (out_file)
%
% On each mesh below, laplace_relax solves from the start with each
% tolerance (Gauss-Seidel, 'Omega','auto' and, where the build has it,
% 'Method','multigrid'; a limit of 10^6 sweeps) and the true error of the
% result, the largest |u - x*| over free nodes and fields against the
% refined direct solve x* (reference_solution), is written as a multiple of
% the tolerance, with the sweeps or iterations the stop took. Gauss-Seidel
% is left out on the irregular mesh, where it needs 10^5 sweeps and more.
% Needs laplace_relax and inside_ring_sector_points on the path, and
% examples/. scripts/tts_bench.sh --tolerance runs it.
  tolerances = 10.^(-3:-1:-9);
  meshes = {
    {"2-D grid 150x150, 1 field",     @() grid_problem (150, 2, 1), true}
    {"electrode demo mesh, 6 fields", @() electrode_problem (), true}
    {"3-D grid 40^3, 1 field",        @() grid_problem (40, 3, 1), true}
    {"2-D grid 300x300, 1 field",     @() grid_problem (300, 2, 1), true}
    {"random points, up to 6 near neighbours, 1 field", ...
     @() random_points_problem (100000, 6, 1), false}
  };
  methods = {
    {"Gauss-Seidel", {"Omega", 1}}
    {"'auto'",       {"Omega", "auto"}}
    {"multigrid",    {"Method", "multigrid"}}
  };
  if (! multigrid_available ())
    printf ("tolerance_bench: this laplace_relax has no 'Method','multigrid'\n");
    methods(3) = [];
  end
  rows = {};
  for m = 1:numel (meshes)
    printf ("%s\n", meshes{m}{1});
    fflush (stdout);
    p = meshes{m}{2} ();
    [A, B, free] = free_node_system (p);
    x_star = reference_solution (A, B);
    for k = (2 - meshes{m}{3}):numel (methods)
      row.mesh = meshes{m}{1};
      row.method = methods{k}{1};
      row.ratio = zeros (size (tolerances));
      row.count = zeros (size (tolerances));
      for t = 1:numel (tolerances)
        [u, row.count(t)] = laplace_relax (1e6, tolerances(t), p.potential0, p.coefficient, ...
                                           p.node_flag, p.neighbours, methods{k}{2}{:}, ...
                                           "Display", "off");
        row.ratio(t) = max (max (abs (u(free, :) - x_star))) / tolerances(t);
      end
      rows{end + 1} = row;
    end
  end
  write_table (out_file, rows, tolerances);
end

function write_table (out_file, rows, tolerances)
  fid = fopen (out_file, "w");
  fprintf (fid, "# True error left at a tolerance\n\n");
  fprintf (fid, ["Produced by `scripts/tts_bench.sh --tolerance` on %s. Each entry is the true ", ...
                 "error (largest difference from the direct solve over free nodes and ", ...
                 "fields) of a solve stopped by the tolerance, divided by the tolerance; ", ...
                 "below it, the sweeps or iterations that solve took.\n\n"], ...
           datestr (now (), "yyyy-mm-dd"));
  heading = sprintf (" %.0e |", tolerances);
  fprintf (fid, "| mesh | method |%s range |\n|---|---|%s--:|\n", heading, ...
           repmat ("--:|", 1, numel (tolerances)));
  for k = 1:numel (rows)
    r = rows{k};
    fprintf (fid, "| %s | %s |%s %.3g–%.3g |\n", r.mesh, r.method, ...
             sprintf (" %.3g |", r.ratio), min (r.ratio), max (r.ratio));
  end
  fprintf (fid, "\n## Sweeps or iterations\n\n| mesh | method |%s\n|---|---|%s\n", ...
           heading, repmat ("--:|", 1, numel (tolerances)));
  for k = 1:numel (rows)
    r = rows{k};
    fprintf (fid, "| %s | %s |%s\n", r.mesh, r.method, sprintf (" %d |", r.count));
  end
  fclose (fid);
end
