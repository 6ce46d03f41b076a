function x = reference_solution (A, B)
  % x* of A x = B for the benchmarks: from a sparse factorisation, refined
  % until the correction is below 1e-12. Cholesky only where A is exactly
  % symmetric (chol reads one triangle, so on any other matrix it would
  % factor a different one, silently); LU otherwise.
  fail = true;
  if (issymmetric (A))
    [R, fail, Q] = chol (A);
  end
  if (fail)
    [L, U, P, Qc] = lu (A);
    solve = @(r) Qc * (U \ (L \ (P * r)));
  else
    solve = @(r) Q * (R \ (R' \ (Q' * r)));
  end
  x = solve (B);
  for refinement = 1:10
    correction = solve (B - A * x);
    x += correction;
    if (max (abs (correction(:))) < 1e-12)
      return;
    end
  end
  error ("reference_solution: the refinement does not settle");
end
