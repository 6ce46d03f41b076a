function direct_solve_job (job_file)
  % Run by tts_bench in a second Octave whose BLAS is another library:
  % reads A and B from job_file, writes back the reference solution x_star,
  % the best time of A\B, its largest error against x_star, and the BLAS
  % that ran.
  job = load (job_file);
  x_star = reference_solution (job.A, job.B);
  [seconds, x] = best_time (@() job.A \ job.B);
  error = max (abs (x(:) - x_star(:)));
  blas = blas_in_use ();
  save ("-binary", job_file, "x_star", "seconds", "error", "blas");
end
