% laplace_relax with 'Method','multigrid' in a session: the solution of the
% free-node system by A\B on a grid and on a mesh whose neighbour relation is
% one-sided, several fields at once; floating nodes, scaled potentials and a
% tolerance below what can be certified, with their warnings; the option's
% refusals and the fourth output. Exits with status 1 on the first failure.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
rand('twister', 20261219);

mesh = grid_mesh(12, 0.5);
n = rows(mesh.points);
p.potential0 = zeros(n, 3);
p.coefficient = 0.5 + rand(n, 1);
p.node_flag = -ones(n, 1);
rim = any(mesh.neighbours == 0, 2);
p.node_flag(rim) = 0;
p.potential0(rim, :) = rand(nnz(rim), 3);
p.neighbours = mesh.neighbours;
one_sided = p;
free = find(p.node_flag == -1);
edited = free(rand(numel(free), 1) < 0.05);
one_sided.neighbours(edited, 1) = one_sided.neighbours(edited, 2);

for m = {p, one_sided}
  m = m{1};
  [A, B, free] = free_node_system(m);
  exact = m.potential0;
  exact(free, :) = A \ B;
  [u, iterations, change, fourth] = laplace_relax(100, 1e-12, m.potential0, m.coefficient, ...
                                                  m.node_flag, m.neighbours, ...
                                                  'Method', 'multigrid', 'Display', 'off');
  err = max(abs(u(:) - exact(:)));
  check(err < 1e-10, 'multigrid: error %g against A\\B', err);
  check(iterations < 40 && change < 1e-12, 'multigrid: %d iterations, last change %g', ...
        iterations, change);
  check(fourth == 0, 'multigrid: fourth output %g where the multigrid solved', fourth);
end

% Two more free nodes that name only each other: they take the mean of their
% start values, the rest is solved as without them, and a warning says so.
[A, B, free] = free_node_system(p);
exact = p.potential0;
exact(free, :) = A \ B;
f = p;
extra = n + (1:2);
f.potential0(extra, :) = [0.25 0.5 1; 0.75 0.5 0];
f.coefficient(extra) = 1;
f.node_flag(extra) = -1;
f.neighbours(extra, :) = repmat([n + 2; n + 1], 1, columns(p.neighbours));
lastwarn('');
[u, iterations, bound] = laplace_relax(100, 1e-9, f.potential0, f.coefficient, f.node_flag, ...
                                       f.neighbours, 'Method', 'multigrid', 'Display', 'off');
[~, id] = lastwarn();
check(strcmp(id, 'laplace_relax:floatingNodes'), 'floating nodes: warning %s', id);
check(isequal(u(extra, :), repmat([0.5 0.5 0.5], 2, 1)), 'floating nodes: not their mean');
err = max(max(abs(u(1:n, :) - exact)));
check(bound < 1e-9 && err <= bound, 'floating nodes: error %g, bound %g', err, bound);

% Potentials of 1e-170 and 1e160: the same iterations, the scaled answer.
for factor = [1e-170 1e160]
  [v, scaled_iterations, scaled_bound] = laplace_relax(100, 1e-9 * factor, factor * f.potential0, ...
      f.coefficient, f.node_flag, f.neighbours, 'Method', 'multigrid', 'Display', 'off');
  check(scaled_iterations == iterations && max(abs(v(:) / factor - u(:))) < 1e-12 && ...
        scaled_bound < 1e-9 * factor, 'potentials times %g: %d iterations', factor, scaled_iterations);
end

% A tolerance below what can be certified: no convergence claimed, an early end, a warning.
lastwarn('');
[u, iterations, bound] = laplace_relax(1000, 1e-18, p.potential0, p.coefficient, p.node_flag, ...
                                       p.neighbours, 'Method', 'multigrid', 'Display', 'off');
[~, id] = lastwarn();
check(strcmp(id, 'laplace_relax:multigridStagnated') && iterations < 100 && bound >= 1e-18, ...
      'stagnation: %s after %d iterations, bound %g', id, iterations, bound);

% A free node of zero total weight: the sweeps solve, and say so in the fourth output.
z = p;
z.coefficient(:) = 0;
[u, sweeps, change, fourth] = laplace_relax(5, 0, z.potential0, z.coefficient, z.node_flag, ...
                                            z.neighbours, 'Method', 'multigrid', 'Display', 'off');
v = laplace_relax(5, 0, z.potential0, z.coefficient, z.node_flag, z.neighbours, 'Display', 'off');
check(fourth == 1 && sweeps == 5 && isequaln(u, v), 'zero weights: not the sweeps');

args = {10, 0, p.potential0, p.coefficient, p.node_flag, p.neighbours};
expect_refused('laplace_relax', 'optionValue', 'Method other', [args, {'Method', 'direct'}]);
expect_refused('laplace_relax', 'optionConflict', 'Omega with multigrid', ...
               [args, {'method', 'MultiGrid', 'Omega', 1.5}]);
