function hard_meshes_bench (pattern)
% HARD_MESHES_BENCH  'Method','multigrid' on meshes that are not plain grids:
% per mesh and tolerance the iterations, whether the call reported
% convergence, the true error over free nodes and fields as a multiple of the
% tolerance (against a refined direct solve; floating parts against the mean
% of their start values), the warnings and the time of the call and of A\B.
%
%   hard_meshes_bench (pattern)
%
% A regular expression picks meshes by name. Needs laplace_relax on the
% path, and examples/ and benchmarks/.
  if (nargin < 1)
    pattern = ".";
  end
  rand ("twister", 23);
  randn ("state", 23);
  meshes = {
    {"3 nearest one way, 5000 points", @() nearest_points (5000, 3, false)}
    {"1..6 nearest one way, padded, 5000 points", @() nearest_points (5000, 6, true)}
    {"100^2, 10% at c = 1e6", @() inclusions (100, 0.1)}
    {"100^2, 81 squares 5x5 at c = 1e6", @() squares (100)}
    {"100^2, 30% at c = 1e6", @() inclusions (100, 0.3)}
    {"200^2, 30% at c = 1e6", @() inclusions (200, 0.3)}
    {"200^2, c = 10^U(-10, 10)", @() log_uniform (200, 10)}
    {"20^3, 10% at c = 1e6", @() inclusions3 (20, 0.1)}
    {"30^3, 30% at c = 1e6", @() inclusions3 (30, 0.3)}
    {"300^2 + two floating nodes", @() with_floating (300)}
    {"81 chains of 100", @() chains (81, 100)}
    {"5-node chain x 1e-170", @() chain5 (1e-170)}
    {"5-node chain x 1e160", @() chain5 (1e160)}
    {"60^2 x 1e100", @() scaled (grid_problem (60, 2, 1), 1e100)}
    {"100^2, field 2 = 1000 x field 1", @() thousandfold (100)}
    {"300^2", @() grid_problem (300, 2, 1)}
    {"1000^2", @() grid_problem (1000, 2, 1)}
  };
  tolerances = [1e-3 1e-6 1e-9];
  warning ("off", "backtrace");
  printf ("| mesh | free | tol | iterations | converged | err/tol | call s | A\\B s | peer its | peer err/tol | peer s | warnings |\n");
  printf ("|---|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|---|\n");
  for m = 1:numel (meshes)
    name = meshes{m}{1};
    if (isempty (regexp (name, pattern, "once")))
      continue;
    end
    p = meshes{m}{2} ();
    tic;
    [exact, free] = reference (p);
    direct = toc;
    magnitude = max (abs (p.potential0(:)));
    for tol = tolerances * magnitude
      lastwarn ("");
      tic;
      [u, iterations, third] = laplace_relax (1000, tol, p.potential0, p.coefficient, ...
                                              p.node_flag, p.neighbours, ...
                                              "Method", "multigrid", "Display", "off");
      t = toc;
      [~, id] = lastwarn ();
      err = max (max (abs (u(free, :) - exact(free, :))));
      [peer_its, peer_err, peer_t] = iterative_peer (p, exact, tol / magnitude);
      printf ("| %s | %d | %.0e | %d | %d | %.3g | %.3g | %.3g | %d | %.3g | %.3g | %s |\n", ...
              name, numel (free), tol, iterations, third < tol, err / tol, t, direct, ...
              peer_its, peer_err / tol, peer_t, id);
      fflush (stdout);
    end
  end
end

% The solution of the free-node system; free nodes of a part that reaches no
% fixed node take the mean of the part's start values.
function [x, free] = reference (p)
  free = find (p.node_flag == -1);
  [A, B, solved, q] = solved_system (p);
  x = q.potential0;
  % A\B refined three times, each residual B - A x summed as flows between
  % neighbours, w (x_j - x_i), plus what the diagonal A holds leaves of the
  % weights' sum (summed without rounding): B - A x in one sum loses what
  % coefficients many decades apart hold, and the refinement then stops
  % short by far (1.5e-9 on 81 squares at 1e6; 1e-7 at 20 decades).
  x(solved, :) = A \ B;
  for refinement = 1:3
    x(solved, :) += A \ accurate_residual (q, A, x);
  end
end

% B - A x of the free nodes of `p` (A from free_node_system), x holding
% every node's potential.
function r = accurate_residual (p, A, x)
  free = find (p.node_flag == -1);
  nf = numel (free);
  K = columns (p.neighbours);
  named = fix (p.neighbours(free, :));
  weight = p.coefficient(free) + reshape (p.coefficient(named), nf, K);
  % The weights' sum with its rounding error (two-sum), less the diagonal;
  % a node's listing of itself adds to neither (its flow is 0).
  other = weight .* (named != free);
  total = zeros (nf, 1);
  lost = zeros (nf, 1);
  for k = 1:K
    next = total + other(:, k);
    part = next - total;
    lost += (total - (next - part)) + (other(:, k) - part);
    total = next;
  end
  defect = (total - full (diag (A))) + lost;
  r = zeros (nf, columns (x));
  for f = 1:columns (x)
    r(:, f) = sum (weight .* (reshape (x(named, f), nf, K) - x(free, f)), 2) + defect .* x(free, f);
  end
end

% The free-node system with the parts that reach no fixed node fixed at the
% mean of their start values (q: the mesh so changed).
function [A, B, solved, q] = solved_system (p)
  float = floating (p);
  q = p;
  for part = unique (float(float > 0))'
    members = find (float == part);
    q.potential0(members, :) = repmat (mean (p.potential0(members, :), 1), numel (members), 1);
    q.node_flag(members) = 0;
  end
  [A, B, solved] = free_node_system (q);
end

% pcg with incomplete Cholesky (gmres(30) with incomplete LU where the
% system is one-sided) from the start values to a relative residual of
% `rtol`, field by field: the iterations of the last field, the largest
% true error over the fields and the time of all.
function [its, err, t] = iterative_peer (p, exact, rtol)
  [A, B, solved, q] = solved_system (p);
  x0 = q.potential0(solved, :);
  x0(! isfinite (x0)) = 0;
  err = 0;
  tic;
  if (isequal (A, A'))
    L = ichol (A, struct ("type", "ict", "droptol", 1e-3, "diagcomp", 0));
    for f = 1:columns (B)
      [y, ~, ~, its] = pcg (A, B(:, f), rtol, 5000, L, L', x0(:, f));
      err = max (err, max (abs (y - exact(solved, f))));
    end
  else
    [L, U] = ilu (A, struct ("type", "ilutp", "droptol", 1e-3));
    for f = 1:columns (B)
      [y, ~, ~, it] = gmres (A, B(:, f), 30, rtol, 200, L, U, x0(:, f));
      its = (it(1) - 1) * 30 + it(2);
      err = max (err, max (abs (y - exact(solved, f))));
    end
  end
  t = toc;
end

% Part number (1, 2, ...) of each free node that reaches no fixed node, 0 elsewhere.
function part = floating (p)
  n = rows (p.potential0);
  free = p.node_flag == -1;
  named = fix (p.neighbours);
  named(named < 1) = 1;
  isfree = [free; false(n - numel (free), 1)];
  reached = false (n, 1);
  reached(! isfree) = true;
  rowsfree = find (free);
  do
    before = nnz (reached);
    hit = any (reached(named(rowsfree, :)) & named(rowsfree, :) != rowsfree, 2);
    reached(rowsfree(hit)) = true;
  until (nnz (reached) == before)
  part = zeros (n, 1);
  lost = rowsfree(! reached(rowsfree));
  if (isempty (lost))
    return;
  end
  label = zeros (n, 1);
  label(lost) = lost;
  do
    old = label;
    for k = 1:columns (named)
      j = named(lost, k);
      ok = label(j) > 0;
      label(lost(ok)) = min (label(lost(ok)), label(j(ok)));
      label(j(ok)) = min (label(j(ok)), label(lost(ok)));
    end
  until (isequal (old, label))
  [~, ~, part(lost)] = unique (label(lost));
end

% Random points in the unit square, those within two spacings of the edge
% fixed; each free point lists its K nearest (one way), or with `padded` a
% random 1..K of them and itself in the rest.
function p = nearest_points (nodes, K, padded)
  xy = rand (nodes, 2);
  spacing = 1 / sqrt (nodes);
  fixed = any (xy < 2 * spacing | xy > 1 - 2 * spacing, 2);
  d2 = (xy(:, 1) - xy(:, 1)') .^ 2 + (xy(:, 2) - xy(:, 2)') .^ 2;
  d2(1:nodes + 1:end) = Inf;
  [~, order] = sort (d2, 2);
  p.neighbours = order(:, 1:K);
  if (padded)
    count = randi (K, nodes, 1);
    self = (1:K) > count;
    own = repmat ((1:nodes)', 1, K);
    p.neighbours(self) = own(self);
  end
  p.neighbours(fixed, :) = 0;
  p.node_flag = -ones (nodes, 1);
  p.node_flag(fixed) = 0;
  p.coefficient = ones (nodes, 1);
  p.potential0 = zeros (nodes, 1);
  p.potential0(fixed) = xy(fixed, 1);
end

function p = inclusions (n, share)
  p = grid_problem (n, 2, 1);
  hit = rand (n^2, 1) < share;
  p.coefficient(hit) = 1e6;
end

function p = inclusions3 (n, share)
  p = grid_problem (n, 3, 1);
  hit = rand (n^3, 1) < share;
  p.coefficient(hit) = 1e6;
end

% c = 10^u, u uniform in [-decades, decades].
function p = log_uniform (n, decades)
  p = grid_problem (n, 2, 1);
  p.coefficient = 10 .^ (decades * (2 * rand (n^2, 1) - 1));
end

% 81 separate 5 x 5 squares of the grid at 1e6.
function p = squares (n)
  p = grid_problem (n, 2, 1);
  [X, Y] = ndgrid (1:n, 1:n);
  inside = mod (X - 3, 11) < 5 & mod (Y - 3, 11) < 5 & X < 100 & Y < 100;
  p.coefficient(inside(:)) = 1e6;
end

% Two more free nodes that name only each other.
function p = with_floating (n)
  p = grid_problem (n, 2, 1);
  m = rows (p.potential0);
  p.potential0(end + 1:end + 2, :) = [0.25; 0.75];
  p.coefficient(end + 1:end + 2) = 1;
  p.node_flag(end + 1:end + 2) = -1;
  p.neighbours(end + 1:end + 2, :) = repmat ([m + 2; m + 1], 1, 4);
end

% Separate chains, each with fixed ends 0 and 1.
function p = chains (count, len)
  n = count * len;
  id = reshape (1:n, len, count);
  prev = [id(1, :); id(1:end - 1, :)];
  next = [id(2:end, :); id(end, :)];
  p.neighbours = [prev(:), next(:)];
  ends = false (len, count);
  ends([1 end], :) = true;
  p.neighbours(ends(:), :) = 0;
  p.node_flag = -ones (n, 1);
  p.node_flag(ends(:)) = 0;
  p.coefficient = 0.5 + rand (n, 1);
  p.potential0 = zeros (n, 1);
  p.potential0(id(end, :)) = 1;
end

function p = chain5 (factor)
  p.neighbours = [1 2; 1 3; 2 4; 3 5; 4 5];
  p.potential0 = factor * [0; .5; .5; .5; 1];
  p.coefficient = ones (5, 1);
  p.node_flag = [0; -1; -1; -1; 0];
end

function p = scaled (p, factor)
  p.potential0 *= factor;
end

function p = thousandfold (n)
  p = grid_problem (n, 2, 1);
  p.potential0 = [p.potential0, 1000 * p.potential0];
end
