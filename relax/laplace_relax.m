%LAPLACE_RELAX  Steady potential fields on a node mesh by Gauss-Seidel sweeps.
%   POTENTIAL = LAPLACE_RELAX(MAX_SWEEPS, TOLERANCE, POTENTIAL0, COEFFICIENT,
%   NODE_FLAG, NEIGHBOURS) repeats in-place sweeps over the nodes 1..N in
%   ascending order. Each sweep replaces the potentials of every free node i
%   by the mean of its neighbours' current potentials weighted by c(i) + c(j):
%
%       u(i,:) = sum_k (c(i) + c(j_k)) * u(j_k,:) / (K*c(i) + sum_k c(j_k))
%
%   It stops when TOLERANCE exceeds the largest absolute change of a sweep or
%   after MAX_SWEEPS sweeps. Each column of POTENTIAL0 is an independent field
%   on the same mesh; all are solved at once.
%
%   [POTENTIAL, SWEEPS, MAX_CHANGE] = LAPLACE_RELAX(...) also returns the
%   number of sweeps run and the largest absolute change of the last one:
%   -1 when no entry gave a comparable change (empty POTENTIAL0, or every
%   change NaN), NaN when no sweep ran. The solve converged when TOLERANCE >
%   MAX_CHANGE. With one output or none the call is exactly as before; the
%   console reports are the same either way.
%
%   Arguments (all real full double arrays):
%     MAX_SWEEPS   scalar; truncated toward zero. 0, negative, NaN, Inf or
%                  beyond the 32-bit range: no sweep runs.
%     TOLERANCE    scalar; NaN never stops the solve early.
%     POTENTIAL0   NROWS x NCOLS; row r holds the potentials of node r.
%     COEFFICIENT  vector with the material coefficient of every node that
%                  a free node is or names.
%     NODE_FLAG    N x 1, N <= NROWS; -1 marks a free node, any other value a
%                  fixed one. Only nodes 1..N are swept.
%     NEIGHBOURS   NBROWS x K, N <= NBROWS, 1 <= K <= 6; row i holds the
%                  1-based numbers of node i's K neighbours (truncated toward
%                  zero; a neighbour listed twice counts twice). Rows of fixed
%                  nodes are not read and may hold 0.
%
%   Console: after sweeps 0, 100, 200, ... it prints "it=<sweep>" and
%   "delta=<largest change>" (-1 when nothing was comparable), then one of
%     stopping criterion: calculation precision reached
%     stopping criterion: maximum iteration number reached
%
%   Errors have identifiers laplace_relax:<mnemonic>: nargin, nargout,
%   notDouble, complex, sparse, notMatrix, tooFewValues, tooLarge,
%   neighbourCount, nodeCount, neighbourIndex, outOfMemory.
%
%   Example: a chain of five nodes with fixed ends 0 and 1
%     nb = [1 2; 1 3; 2 4; 3 5; 4 5];
%     [u, sweeps, change] = laplace_relax(1000, 1e-12, [0; .5; .5; .5; 1], ...
%                                         ones(5,1), [0; -1; -1; -1; 0], nb);
%     converged = 1e-12 > change;
%
%   See also INSIDE_RING_SECTOR.

% Help text only: the function itself is the compiled module.
