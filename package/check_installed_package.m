function check_installed_package (prefix, modules)
  % Every module of the loaded package is a compiled module installed under
  % PREFIX with its help beside it; the known ones give their documented
  % results.
  for i = 1:numel (modules)
    name = modules{i};
    file = which (name);
    require (exist (name) == 3 && strncmp (file, prefix, numel (prefix)), ...
             "%s is not a module of the package: %s", name, file);
    text = evalc (sprintf ("help %s", name));
    require (! isempty (strfind (text, upper (name))), "help %s shows: %s", name, text);
    printf ("%s: %s, help found\n", name, file);
  end

  % One sweep of a chain of five nodes with fixed ends 0 and 1: node 3 sees
  % the new value of node 2, node 4 that of node 3.
  chain = laplace_relax (1, 0, [0; 0.5; 0.5; 0.5; 1], ones (5, 1), ...
                         [0; -1; -1; -1; 0], [1 2; 1 3; 2 4; 3 5; 4 5]);
  require (isequal (chain, [0; 1/4; 3/8; 11/16; 1]), "laplace_relax gave %s", mat2str (chain));

  quarter_ring = [2 1 0 0 1 0 0 90];
  require (inside_ring_sector ([1 1 0.5], [0 0 0], quarter_ring) == 1 && ...
           inside_ring_sector ([-1 1 0.5], [0 0 0], quarter_ring) == 0, ...
           "inside_ring_sector misplaces a point");
  try
    laplace_relax (1, 0, zeros (2, 1), ones (2, 1), [-1; -1], zeros (2, 7));
    error ("laplace_relax accepted 7 neighbours");
  catch err
    require (strcmp (err.identifier, "laplace_relax:neighbourCount"), "%s", err.message);
  end
  printf ("package works\n");
end

function require (condition, varargin)
  if (! condition)
    error (varargin{:});
  end
end
