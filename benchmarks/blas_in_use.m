function name = blas_in_use ()
  % The BLAS this Octave process runs: Octave's own description and the
  % library file loaded into the process.
  maps = fileread ("/proc/self/maps");
  files = unique (regexp (maps, '/\S*libblas\S*', "match"));
  name = sprintf ("%s (%s)", version ("-blas"), strjoin (files, ", "));
end
