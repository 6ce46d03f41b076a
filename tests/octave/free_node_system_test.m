% examples/free_node_system assembles the equations laplace_relax solves: on
% random meshes, the direct solution of A x = B is a fixed point of one
% sweep, and on a chain and a grid A and B are the ones written out.
% Exits with status 1 on the first failure.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
rand('twister', 20261219);

%% A chain of five nodes, fixed ends 0 and 1, coefficients 1 1 2 1 1
p.potential0 = [0 1; 0.5 0.5; 0.5 0.5; 0.5 0.5; 1 0];
p.coefficient = [1; 1; 2; 1; 1];
p.node_flag = [0; -1; -1; -1; 0];
p.neighbours = [1 2; 1 3; 2 4; 3 5; 4 5];
[A, B, free] = free_node_system(p);
check(isequal(free, (2:4)'), 'chain: free nodes %s', mat2str(free));
check(isequal(full(A), [5 -3 0; -3 6 -3; 0 -3 5]), 'chain: A = %s', mat2str(full(A)));
check(isequal(B, [0 2; 0 0; 2 0]), 'chain: B = %s', mat2str(B));

%% Self and duplicate neighbours, fractional numbers, a row beyond the swept nodes
p.potential0 = [0; 0.5; 0.5; 3];
p.coefficient = [1; 1; 1; 1];
p.node_flag = [0; -1; -1];             % row 4 is not swept: it acts as fixed
p.neighbours = [0 0 0; 2 1 3.9; 3.5 3 4; 0 0 0];
[A, B] = free_node_system(p);
check(isequal(full(A), [4 -2; 0 2]), 'self and duplicates: A = %s', mat2str(full(A)));
check(isequal(B, [0; 6]), 'self and duplicates: B = %s', mat2str(B));

%% A grid with a symmetric neighbour table gives a symmetric A
mesh = grid_mesh(3, 1);
g.potential0 = rand(rows(mesh.points), 2);
g.coefficient = 0.5 + rand(rows(mesh.points), 1);
g.node_flag = -ones(rows(mesh.points), 1);
g.node_flag(any(mesh.neighbours == 0, 2)) = 0;
g.neighbours = mesh.neighbours;
A = free_node_system(g);
check(isequal(A, A'), 'grid: A is not symmetric');

%% Random meshes: the direct solution is what a sweep leaves in place
for trial = 1:40
  nrows = randi([3 40]);
  K = randi(6);
  nnodes = nrows - randi([0 2]);
  m.potential0 = 2 * rand(nrows, randi(3)) - 1;
  m.coefficient = 0.25 + 2 * rand(nrows, 1);
  m.node_flag = -ones(nnodes, 1);
  fixed_nodes = unique([1; randi(nrows, 2, 1)]);
  m.node_flag(fixed_nodes(fixed_nodes <= nnodes)) = 0;
  fixed_nodes = [fixed_nodes; (nnodes + 1:nrows)'];
  % Every free node names a fixed one first, so A is strictly diagonally
  % dominant and the solution unique; the rest are any node, itself, twice.
  m.neighbours = randi(nrows, nnodes, K) + 0.999 * rand(nnodes, K) .* (rand(nnodes, K) < 0.3);
  m.neighbours(:, 1) = fixed_nodes(randi(numel(fixed_nodes), nnodes, 1));
  [A, B, free] = free_node_system(m);
  u = m.potential0;
  u(free, :) = A \ B;
  v = laplace_relax(1, 0, u, m.coefficient, m.node_flag, m.neighbours, 'Display', 'off');
  moved = max(abs(v(:) - u(:)));
  check(moved <= 1e-12 * max(1, max(abs(u(:)))), 'trial %d: a sweep moves the solution by %g', ...
        trial, moved);
end
