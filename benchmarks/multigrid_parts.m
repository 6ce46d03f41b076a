function multigrid_parts (pattern)
% MULTIGRID_PARTS  Where the multigrid's time goes: the setup (assembly,
% hierarchy) against the iterations, and what a field adds.
%
%   multigrid_parts (pattern)   meshes whose name matches the expression
%
% On each mesh, calls of 1 and of n iterations (n: the count to a
% tolerance of 1e-6) are timed (best of three); an iteration costs
% (t_n - t_1) / (n - 1), and the setup is about t_1 less one iteration.
% Printed as shares of t_n, and, on a mesh with several fields, t_n over
% the time of the first field alone. Needs laplace_relax and
% inside_ring_sector_points on the path, examples/ and benchmarks/; e.g.
%   taskset -c 3 octave-cli --path build/octave --path examples \
%     --path benchmarks --eval 'multigrid_parts (".")'
  meshes = {
    {"electrode demo mesh, 6 fields", @() electrode_problem ()}
    {"2-D grid 300x300, 1 field",     @() grid_problem (300, 2, 1)}
    {"2-D grid 300x300, 8 fields",    @() grid_problem (300, 2, 8)}
    {"3-D grid 60^3, 1 field",        @() grid_problem (60, 3, 1)}
    {"2-D grid 1000x1000, 1 field",   @() grid_problem (1000, 2, 1)}
    {"2-D grid 1000x1000, 4 fields",  @() grid_problem (1000, 2, 4)}
  };
  printf ("| mesh | iterations | setup / solve | one iteration / solve | solve / the 1-field solve |\n");
  printf ("|---|--:|--:|--:|--:|\n");
  for m = 1:numel (meshes)
    if (isempty (regexp (meshes{m}{1}, pattern, "once")))
      continue;
    end
    p = meshes{m}{2} ();
    run = @(q, k, tolerance) laplace_relax (k, tolerance, q.potential0, q.coefficient, ...
                                            q.node_flag, q.neighbours, "Method", "multigrid", ...
                                            "Display", "off");
    [~, n] = run (p, 1000, 1e-6);
    t_n = best_time (@() run (p, n, 0));
    t_1 = best_time (@() run (p, 1, 0));
    iteration = (t_n - t_1) / (n - 1);
    per_field = "—";
    if (columns (p.potential0) > 1)
      one_field = p;
      one_field.potential0 = p.potential0(:, 1);
      [~, n1] = run (one_field, 1000, 1e-6);
      per_field = sprintf ("%.2f", t_n / best_time (@() run (one_field, n1, 0)));
    end
    printf ("| %s | %d | %.2f | %.3f | %s |\n", meshes{m}{1}, n, (t_1 - iteration) / t_n, ...
            iteration / t_n, per_field);
  end
end
