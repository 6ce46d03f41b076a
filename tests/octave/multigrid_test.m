% laplace_relax with 'Method','multigrid' in a session: the solution of the
% free-node system by A\B on a grid and on a mesh whose neighbour relation is
% one-sided, several fields at once; the option's refusals and the fourth
% output. Exits with status 1 on the first failure.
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
