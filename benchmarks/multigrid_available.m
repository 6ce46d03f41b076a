function available = multigrid_available ()
  % Whether this build of laplace_relax has 'Method','multigrid'.
  try
    laplace_relax (1, 0, [0; 0.5; 1], ones (3, 1), [0; -1; 0], [1 3; 1 3; 1 3], ...
                   "Method", "multigrid", "Display", "off");
    available = true;
  catch
    available = false;
  end
end
