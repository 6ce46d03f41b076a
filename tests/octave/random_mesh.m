function m = random_mesh()
%RANDOM_MESH  A random valid mesh for laplace_relax, from the current state of
%   rand: K from 1 to 6, one to four fields, duplicate and self neighbours,
%   fractional neighbour numbers, fixed flags 0, 1, 2.5 and NaN, sometimes
%   fewer swept nodes than rows (and more neighbour rows), zero coefficients,
%   signed zeros, subnormals, NaN and Inf potentials. Fields: potential,
%   coefficient, node_flag, neighbours.
%
%   Every NaN is the one the hardware makes (0/0): where a NaN of each sign
%   meets another in a sum, the sign of the result is an accident of operand
%   order, left open by IEEE 754.
nan_value = 0 / 0;
nrows = randi(12);
ncols = randi(4);
K = randi(6);
nnodes = nrows;
if rand() < 0.3
  nnodes = randi([0 nrows]);
end
nbrows = nnodes + 3 * (rand() < 0.2);

potential_values = [0, -0, 4.9e-324, -2.2e-308, nan_value, Inf, -Inf, 1e300];
m.potential = 4 * rand(nrows, ncols) - 2;
special = rand(nrows, ncols) < 0.3;
m.potential(special) = potential_values(randi(numel(potential_values), nnz(special), 1));

coefficient_values = [0, 1, 0.5, 1e-310, -0];
m.coefficient = 3 * rand(nrows + 2 * (rand() < 0.2), 1);
special = rand(size(m.coefficient)) < 0.4;
m.coefficient(special) = coefficient_values(randi(numel(coefficient_values), nnz(special), 1));

fixed_flags = [0, 1, 2.5, nan_value];
m.node_flag = -ones(nnodes, 1);
fixed = rand(nnodes, 1) < 0.25;
m.node_flag(fixed) = fixed_flags(randi(4, nnz(fixed), 1));

m.neighbours = zeros(nbrows, K);
for i = 1:nbrows
  for k = 1:K
    roll = rand();
    number = randi(nrows);
    if roll < 0.1
      number = i;                          % itself
    elseif roll < 0.2 && k > 1
      number = m.neighbours(i, k - 1);     % twice
    elseif roll < 0.35
      number = number + 0.999 * rand();    % 2.9 names node 2
    end
    if (i > nnodes || m.node_flag(i) ~= -1) && roll > 0.8
      number = 0;                          % rows of fixed nodes are not read
    end
    m.neighbours(i, k) = number;
  end
end
end
