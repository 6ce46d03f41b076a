%LAPLACE_RELAX  Steady potential fields on a node mesh by relaxation sweeps.
%   POTENTIAL = LAPLACE_RELAX(MAX_SWEEPS, TOLERANCE, POTENTIAL0, COEFFICIENT,
%   NODE_FLAG, NEIGHBOURS) repeats in-place sweeps over the nodes 1..N in
%   ascending order. Each sweep replaces the potentials of every free node i
%   by the mean of its neighbours' current potentials weighted by c(i) + c(j):
%
%       u(i,:) = sum_k (c(i) + c(j_k)) * u(j_k,:) / (K*c(i) + sum_k c(j_k))
%
%   (Gauss-Seidel). It stops when TOLERANCE exceeds the largest absolute
%   change of a sweep or after MAX_SWEEPS sweeps. Each column of POTENTIAL0
%   is an independent field on the same mesh; all are solved at once.
%
%   LAPLACE_RELAX(..., 'Omega', W) over-relaxes with the factor W, a real
%   double scalar with 0 < W < 2: each free node gets u + W*(g - u) from its
%   value u before the update and the Gauss-Seidel value g (g itself where u
%   is not finite). W = 1, or no 'Omega', is the Gauss-Seidel sweep exactly.
%   'Omega', 'auto' estimates the factor from the iteration: Gauss-Seidel
%   sweeps first, then factors rising toward the best one as the rate at
%   which the changes shrink shows it; back to Gauss-Seidel for good when a
%   factor does worse (the changes grow, stop shrinking, or, where
%   Gauss-Seidel is fast, fall behind it). On grid-like meshes a good factor
%   needs tens of times fewer sweeps than Gauss-Seidel.
%
%   LAPLACE_RELAX(..., 'Method', 'multigrid') solves for the same fixed point
%   (the free-node equations the sweeps converge to) by conjugate gradients,
%   or on meshes whose neighbour relation is one-sided by flexible GCR, each
%   preconditioned by an aggregation multigrid cycle built in the call; the
%   fields are solved together. There TOLERANCE bounds the true error: the
%   solve stops with "calculation precision reached" only when a certified
%   bound on the largest error over the free nodes of every field (against
%   the exact solution of the equations) is below it, and MAX_CHANGE returns
%   that bound (at the last iterate, also at the iteration limit). A field
%   certified early is left as it is while the others go on. Where the bound
%   stops improving above TOLERANCE (a tolerance near the rounding level of
%   the equations) the solve ends early with the iteration-limit message
%   and the warning laplace_relax:multigridStagnated. Free nodes in a part of
%   the mesh that reaches no fixed node take the mean of their part's finite
%   start values, the rest is solved without them, and the warning
%   laplace_relax:floatingNodes gives their count. 'Method', 'sweep' is the
%   default. 'Omega' applies to the sweeps only: given with 'multigrid' it
%   is refused. Where the multigrid cannot take the mesh (a free node of
%   zero total weight, a negative or non-finite weight, a coarsening that
%   stalls, a singular coarsest level, no memory) the call warns with
%   laplace_relax:multigridFallback, naming the reason, and runs Gauss-Seidel
%   sweeps instead, with their result and reports (with no free node it
%   sweeps without a warning).
%
%   LAPLACE_RELAX(..., 'Threads', T) sweeps on up to T threads, T a whole
%   number from 1 up (a real double scalar). The default is the number of
%   CPUs the process may run on (its affinity mask; 1 where that cannot be
%   read). Every result, report and factor is the same, bit for bit, for
%   every T: nodes are swept in an order equivalent to the ascending one.
%   Calls of fewer than about 30,000 node-fields (free nodes x fields), and
%   meshes whose sweep order leaves too little to do side by side (a long
%   chain), run on the calling thread alone. Code that runs several Octave
%   or MATLAB sessions side by side passes 'Threads', 1 (or the session's
%   share of the cores), so that the sessions do not contend for them.
%
%   LAPLACE_RELAX(..., 'Display', D) sets the console output: 'iter' (the
%   default: reports every 100 sweeps, or every multigrid iteration, and the
%   stopping message), 'final' (the stopping message only) or 'off'
%   (nothing). Ctrl-C ends a long solve within a fraction of a second with
%   every setting. Option names and text values may be in any case; the
%   whole char array is the text (a NUL in it matches nothing).
%
%   [POTENTIAL, SWEEPS, MAX_CHANGE, OMEGA] = LAPLACE_RELAX(...) also returns
%   the number of sweeps run, the largest absolute change of the last one
%   (-1 when no entry gave a comparable change: empty POTENTIAL0, or every
%   change NaN; NaN when no sweep ran) and the factor (1 for Gauss-Seidel;
%   with 'auto' the last estimate that contracted over a full window of
%   sweeps, else 1; later solves of the same mesh can pass it as 'Omega').
%   With 'multigrid' SWEEPS counts its iterations and OMEGA is 0 where the
%   multigrid solved, 1 where the call ran Gauss-Seidel sweeps instead. The
%   solve stopped on the tolerance when TOLERANCE > MAX_CHANGE (with
%   'multigrid': the error bound). The outputs asked for change nothing else.
%
%   The tolerance bounds the change of one sweep, not the error: the error
%   left is about MAX_CHANGE / (1 - rho), where rho is the factor by which a
%   sweep shrinks the error, near 1 on fine meshes. Gauss-Seidel on a fine
%   mesh stops with an error far above TOLERANCE; with a good factor rho is
%   much further from 1 and the change a much closer bound. Where the error
%   matters, solve with 'auto' and a tolerance below the error wanted.
%   Measured at TOLERANCE 1e-6 against a direct solve, the error left was
%   84 to 9,060 times TOLERANCE with Gauss-Seidel (the most on 300x300
%   grids) and 2.6 to 49 times with 'auto' (3-D grids of 30^3 to 40^3 at the
%   low end, 2-D grids of 300x300 at the high end). On 2-D meshes, above all
%   with several fields, Octave's direct solve of the same equations (A\B)
%   was faster still; on 3-D meshes 'auto' was the fastest method measured.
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
%   Console: after sweeps 0, 100, 200, ... (every multigrid iteration) it
%   prints "it=<sweep>" and "delta=<largest change>" (-1 when nothing was
%   comparable), then one of
%     stopping criterion: calculation precision reached
%     stopping criterion: maximum iteration number reached
%
%   A solve that leaves a non-finite value at a free node whose start value
%   was finite (a zero total weight, a diverging factor) returns as any
%   other, then warns with the identifier laplace_relax:nonFinite, giving
%   how many free nodes and fields; warning('off', 'laplace_relax:nonFinite')
%   silences it. The multigrid's warnings (multigridFallback, floatingNodes,
%   multigridStagnated) are host warnings likewise.
%
%   Errors have identifiers laplace_relax:<mnemonic>: nargin, nargout,
%   notDouble, complex, sparse, notMatrix, tooFewValues, tooLarge,
%   neighbourCount, nodeCount, neighbourIndex, outOfMemory, and for the
%   options optionName (not 'Omega', 'Display', 'Method' or 'Threads'),
%   optionPair (a name without a value), optionValue (a value out of range or
%   of the wrong kind) and optionConflict ('Omega' with 'Method', 'multigrid').
%
%   Example: a chain of five nodes with fixed ends 0 and 1
%     nb = [1 2; 1 3; 2 4; 3 5; 4 5];
%     [u, sweeps, change] = laplace_relax(1000, 1e-12, [0; .5; .5; .5; 1], ...
%                                         ones(5,1), [0; -1; -1; -1; 0], nb);
%     converged = 1e-12 > change;
%   The same, over-relaxed with an estimated factor and quiet:
%     [u, sweeps, change, w] = laplace_relax(1000, 1e-12, [0; .5; .5; .5; 1], ...
%         ones(5,1), [0; -1; -1; -1; 0], nb, 'Omega', 'auto', 'Display', 'off');
%   And by the multigrid method:
%     [u, iterations] = laplace_relax(100, 1e-12, [0; .5; .5; .5; 1], ...
%         ones(5,1), [0; -1; -1; -1; 0], nb, 'Method', 'multigrid');
%
%   See also INSIDE_RING_SECTOR.

% Help text only: the function itself is the compiled module.
