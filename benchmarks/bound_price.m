function bound_price (base_module, pattern)
% BOUND_PRICE  The multigrid's whole call to a tolerance of 1e-6 against an
% earlier build's, in one run: iterations of each and the ratios of this
% build's time over the earlier one's, wall clock and the process's CPU time
% (steadier on a shared machine), best of five calls taking turns.
%
%   bound_price (base_module)           e.g. "laplace_relax_base": the
%                                       earlier build's module copied under
%                                       that name onto the path
%   bound_price (base_module, pattern)  only meshes whose name matches
%
% This build runs with 'Threads', 1 (an earlier one may not know the
% option). Needs benchmarks/ and examples/ on the path, and
% inside_ring_sector_points for the demo's mesh.
  if (nargin < 2)
    pattern = ".";
  end
  base = str2func (base_module);
  meshes = {
    {"2-D grid 150x150, 1 field",   @() grid_problem (150, 2, 1)}
    {"2-D grid 150x150, 8 fields",  @() grid_problem (150, 2, 8)}
    {"electrode demo mesh, 6 fields", @() electrode_problem ()}
    {"3-D grid 30^3, 1 field",      @() grid_problem (30, 3, 1)}
    {"3-D grid 30^3, 4 fields",     @() grid_problem (30, 3, 4)}
    {"3-D grid 40^3, 1 field",      @() grid_problem (40, 3, 1)}
    {"2-D grid 100x100, 2 fields",  @() grid_problem (100, 2, 2)}
    {"2-D grid 300x300, 1 field",   @() grid_problem (300, 2, 1)}
    {"2-D grid 300x300, 8 fields",  @() grid_problem (300, 2, 8)}
    {"3-D grid 60^3, 1 field",      @() grid_problem (60, 3, 1)}
    {"2-D grid 1000x1000, 1 field", @() grid_problem (1000, 2, 1)}
  };
  printf ("| mesh | iterations: earlier | this | time: this / earlier | CPU time: this / earlier |\n");
  printf ("|---|--:|--:|--:|--:|\n");
  for m = 1:numel (meshes)
    if (isempty (regexp (meshes{m}{1}, pattern, "once")))
      continue;
    end
    p = meshes{m}{2} ();
    args = {1000, 1e-6, p.potential0, p.coefficient, p.node_flag, p.neighbours, ...
            "Method", "multigrid", "Display", "off"};
    this = @() laplace_relax (args{:}, "Threads", 1);
    earlier = @() base (args{:});
    [~, n_this] = this ();
    [~, n_earlier] = earlier ();
    t_this = t_earlier = [Inf, Inf];
    for round = 1:5
      t_this = min (t_this, seconds_of (this));
      t_earlier = min (t_earlier, seconds_of (earlier));
    end
    printf ("| %s | %d | %d | %.2f | %.2f |\n", meshes{m}{1}, n_earlier, n_this, ...
            t_this ./ t_earlier);
    fflush (stdout);
  end
end

% Wall clock and CPU seconds of one call.
function t = seconds_of (call)
  start = tic;
  cpu = cputime ();
  call ();
  t = [toc(start), cputime() - cpu];
end
