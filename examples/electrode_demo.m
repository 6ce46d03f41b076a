function electrode_demo (png_file)
  % The unit-potential field of every electrode of a segmented cylinder,
  % solved on a 2-D slice (z = 0) through the electrodes:
  %   1. a grid mesh of the slice; inside_ring_sector_points decides which
  %      nodes lie in each electrode, those nodes are fixed, all others free
  %      (electrode_problem);
  %   2. one laplace_relax call solves every field at once with the
  %      multigrid method ('Method','multigrid'): column e holds electrode e
  %      at 1 and all others at 0;
  %   3. the error of that solve against Octave's direct solve of the same
  %      equations, and the sweeps over-relaxation ('Omega','auto') and exact
  %      Gauss-Seidel need to match it;
  %   4. a PNG of the fields, two of their combinations (a field for any set
  %      of electrode voltages is the sum of unit fields times voltages) and
  %      the largest change per sweep or iteration of the three methods.
  % Needs laplace_relax and inside_ring_sector_points on the path.
  if (nargin < 1)
    png_file = "electrode_fields.png";
  end
  spacing = 0.25;                 % mm between nodes
  tic;
  problem = electrode_problem (spacing);
  mesh = problem.mesh;
  electrodes = problem.electrodes;
  node_flag = problem.node_flag;
  nodes = rows (mesh.points);
  printf ("mesh: %d nodes on a %g mm grid, %d neighbours each\n", ...
          nodes, spacing, columns (mesh.neighbours));
  for e = 1:numel (electrodes)
    printf ("  %-11s %5d fixed nodes\n", electrodes(e).name, nnz (node_flag == e));
  end
  printf ("membership: %d points in %.2f s\n", nodes * numel (electrodes), toc);

  fields = numel (electrodes);
  max_iterations = 200;
  tolerance = 1e-7;
  printf ("solving %d fields on %d free nodes, 'Method','multigrid' (a report every iteration):\n", ...
          fields, nnz (node_flag == -1));
  tic;
  % With the multigrid the third output bounds the true error of the result.
  [potential, iterations, error_bound] = ...
    laplace_relax (max_iterations, tolerance, problem.potential0, problem.coefficient, ...
                   node_flag, mesh.neighbours, "Method", "multigrid");
  printf ("solve: %d iterations, error at most %.1e, %s, %.2f s\n", iterations, error_bound, ...
          merge (tolerance > error_bound, "converged", "not converged"), toc);

  % The electrodes enclose the slice, so the exact unit fields sum to 1 at
  % every node; how far the solved ones miss shows how far the solve went.
  free = node_flag == -1;
  printf ("check: the unit fields sum to 1 within %.1e at every free node\n", ...
          max (abs (sum (potential(free, :), 2) - 1)));

  [A, B, free_nodes] = free_node_system (problem);
  exact = A \ B;
  error_of = @(u) max (max (abs (u(free_nodes, :) - exact)));
  accuracy = error_of (potential);
  history.multigrid = change_history (problem, {"Method", "multigrid"}, iterations);
  tic;
  auto_sweeps = auto_sweeps_to_accuracy (problem, error_of, accuracy);
  history.auto = change_history (problem, {"Omega", "auto"}, auto_sweeps);
  [history.gauss_seidel, gs_sweeps] = sweeps_to_accuracy (problem, error_of, accuracy);
  printf (["accuracy: error %.1e at most against the direct solve; for that error 'Omega','auto' ", ...
           "needs %d sweeps and exact Gauss-Seidel %d (%.2f s to find out)\n"], ...
          accuracy, auto_sweeps, gs_sweeps, toc);

  plot_fields (mesh, electrodes, potential, history, png_file);
  printf ("picture: %s\n", png_file);
end

% The largest change of sweep (or iteration) k of a call from the start, at
% about 60 k up to last (a call of k sweeps ends with that sweep, so this is
% the same solve cut short, also for 'auto' and multigrid, whose state lives
% within a call). The multigrid's third output is a bound on the error, not
% the change: its change is that between the calls of k - 1 and k iterations.
function h = change_history (problem, method, last)
  h.sweep = unique (round (linspace (1, last, 60)));
  h.change = zeros (size (h.sweep));
  multigrid = any (strcmpi (method, "multigrid"));
  for k = 1:numel (h.sweep)
    [u, ~, h.change(k)] = relax (problem, problem.potential0, h.sweep(k), method{:});
    if (multigrid)
      before = relax (problem, problem.potential0, h.sweep(k) - 1, method{:});
      h.change(k) = max (abs (u(:) - before(:)));
    end
  end
end

% The fewest sweeps of 'auto' from the start to an error of at most
% accuracy: doubling, then bisection.
function sweeps = auto_sweeps_to_accuracy (problem, error_of, accuracy)
  reached = @(k) error_of (relax (problem, problem.potential0, k, "Omega", "auto")) <= accuracy;
  low = 0;
  high = 16;
  while (! reached (high) && high < 1e6)
    low = high;
    high *= 2;
  end
  while (high - low > 1)
    middle = floor ((low + high) / 2);
    if (reached (middle))
      high = middle;
    else
      low = middle;
    end
  end
  sweeps = high;
end

% Gauss-Seidel keeps nothing between sweeps but the potentials: continue
% in steps of 10 sweeps until the error is at most accuracy, then sweep by
% sweep through the last step. Every step's last change goes to h.
function [h, sweeps] = sweeps_to_accuracy (problem, error_of, accuracy)
  u = problem.potential0;
  sweeps = 0;
  h.sweep = [];
  h.change = [];
  step = 10;
  while (true)
    [v, ~, change] = relax (problem, u, step, "Omega", 1);
    if (error_of (v) <= accuracy || sweeps > 1e6)
      break;
    end
    u = v;
    sweeps += step;
    h.sweep(end + 1) = sweeps;
    h.change(end + 1) = change;
  end
  do
    [u, ~, change] = relax (problem, u, 1, "Omega", 1);
    sweeps += 1;
  until (error_of (u) <= accuracy)
  h.sweep(end + 1) = sweeps;
  h.change(end + 1) = change;
end

function [u, sweeps, change] = relax (problem, u, sweeps, varargin)
  [u, sweeps, change] = laplace_relax (sweeps, 0, u, problem.coefficient, problem.node_flag, ...
                                       problem.neighbours, varargin{:}, "Display", "off");
end
