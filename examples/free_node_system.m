function [A, B, free] = free_node_system (p)
  % The equations laplace_relax solves, as a sparse system for Octave's own
  % solvers: A x = B, x the potentials of the free nodes (free lists their
  % numbers), one column of B per field. p holds the solver's arguments:
  % p.potential0, p.coefficient, p.node_flag, p.neighbours.
  %
  % Row i says W_i u_i - sum_k (c_i + c_j) u_j = 0 with W_i = K c_i +
  % sum_k c_j, the weights of the sweep; the terms of fixed neighbours (any
  % node that is not swept free) go to B. A is symmetric when the neighbour
  % table is, and positive definite when the coefficients are positive and
  % every connected group of free nodes touches a fixed node.
  free = find (p.node_flag == -1);
  nf = numel (free);
  K = columns (p.neighbours);
  named = fix (p.neighbours(free, :));
  c_i = p.coefficient(free);
  c_j = reshape (p.coefficient(named), nf, K);
  weight = c_i + c_j;
  number_of_free = zeros (rows (p.potential0), 1);
  number_of_free(free) = 1:nf;
  j_free = reshape (number_of_free(named), nf, K);
  i = repmat ((1:nf)', 1, K);
  inner = j_free > 0;
  A = sparse ([1:nf, i(inner)'], [1:nf, j_free(inner)'], ...
              [(K * c_i + sum (c_j, 2))', -weight(inner)'], nf, nf);
  B = zeros (nf, columns (p.potential0));
  for f = 1:columns (B)
    u_j = reshape (p.potential0(named, f), nf, K);
    B(:, f) = sum (weight .* u_j .* ! inner, 2);
  end
end
