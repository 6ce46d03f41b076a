function octave_bench(mode, varargin)
% OCTAVE_BENCH  Time laplace_relax as built against the plain-only build.
%
%   octave_bench('time', fast_dir, plain_dir, out_file)
%     solves 2-D and 3-D grids, numbered row by row or randomly, with 1 to 16
%     fields, with the module in fast_dir and with the one in plain_dir,
%     three times each in turn, checks that both give the same bits and the
%     same console text, and appends a markdown table (ns per node-field
%     update, times faster: the median and range of the three) to out_file.
%   octave_bench('memory', module_dir, side, fields, sweeps)
%     one solve of a side x side grid with the module in module_dir, for
%     measuring the peak memory of the process from outside.
%
% scripts/bench.sh runs both.
  switch mode
    case 'time'
      time_modules(varargin{:});
    case 'memory'
      [module_dir, side, fields, sweeps] = varargin{:};
      use_module(module_dir);
      [potential, coefficient, flag, neighbours] = grid_mesh([side side], fields, false);
      evalc('laplace_relax(sweeps, 0, potential, coefficient, flag, neighbours);');
    otherwise
      error('octave_bench: unknown mode %s', mode);
  end
end

function time_modules(fast_dir, plain_dir, out_file)
  % grid size, numbered randomly, fields, sweeps per call
  cases = {[300 300], false, 1, 400; [300 300], false, 4, 120; [300 300], false, 8, 60;
           [300 300], false, 16, 30; [150 150], false, 16, 120; [300 300], true, 1, 200;
           [40 40 40], false, 1, 200; [40 40 40], false, 4, 60; [1000 1000], false, 1, 20};
  rows = {};
  for c = 1:size(cases, 1)
    [dims, random_numbers, fields, sweeps] = cases{c, :};
    [potential, coefficient, flag, neighbours] = grid_mesh(dims, fields, random_numbers);
    updates = sum(flag == -1) * fields * sweeps;
    t_fast = zeros(1, 3);
    t_plain = zeros(1, 3);
    for trial = 1:3  % in turn, so that both builds see the same machine load
      [t_fast(trial), out_fast, text_fast] = timed_call(fast_dir, sweeps, potential, ...
                                                        coefficient, flag, neighbours);
      [t_plain(trial), out_plain, text_plain] = timed_call(plain_dir, sweeps, potential, ...
                                                           coefficient, flag, neighbours);
    end
    same = isequal(typecast(out_fast(:), 'uint64'), typecast(out_plain(:), 'uint64')) && ...
           strcmp(text_fast, text_plain);
    if ~same
      error('octave_bench: the two builds disagree on case %d', c);
    end
    ratio = t_plain ./ t_fast;
    name = sprintf('%s grid %s, %s', ifelse_text(numel(dims) == 3, '3-D', '2-D'), ...
                   strjoin(arrayfun(@num2str, dims, 'UniformOutput', false), 'x'), ...
                   ifelse_text(random_numbers, 'random numbering', 'row by row'));
    rows{end + 1} = sprintf('| %s (Octave) | %d | %.2f | %.2f | %.1f (%.1f-%.1f) |', name, ...
                            fields, 1e9 * median(t_fast) / updates, ...
                            1e9 * median(t_plain) / updates, median(ratio), min(ratio), max(ratio));
  end
  fid = fopen(out_file, 'a');
  fprintf(fid, '| mesh | fields | ns per update | plain ns per update | times faster (range) |\n');
  fprintf(fid, '|---|---|---|---|---|\n');
  fprintf(fid, '%s\n', rows{:});
  fclose(fid);
  printf('%s\n', rows{:});
end

function text = ifelse_text(condition, yes, no)
  if condition
    text = yes;
  else
    text = no;
  end
end

% One call: its time, result and console text.
function [seconds, out, text] = timed_call(module_dir, sweeps, potential, coefficient, flag, neighbours)
  use_module(module_dir);
  start = tic;
  text = evalc('out = laplace_relax(sweeps, 0, potential, coefficient, flag, neighbours);');
  seconds = toc(start);
end

% Makes the laplace_relax in module_dir the one that a call reaches.
function use_module(module_dir)
  clear laplace_relax
  old = which('laplace_relax');
  if ~isempty(old)
    rmpath(fileparts(old));
  end
  module_dir = canonicalize_file_name(module_dir);
  addpath(module_dir);
  here = which('laplace_relax');
  if ~strcmp(fileparts(here), module_dir)
    error('octave_bench: laplace_relax comes from %s, not %s', here, module_dir);
  end
end

% A grid of dims = [nx ny] (K = 4) or [nx ny nz] (K = 6) points, fixed on
% its faces (rows of the fixed nodes padded with 0), numbered row by row or,
% with random_numbers, in a random order; random coefficients in [1, 2] and
% start values in [0, 1].
function [potential, coefficient, flag, neighbours] = grid_mesh(dims, fields, random_numbers)
  rand('seed', 1);
  if numel(dims) == 2
    dims(3) = 1;
  end
  n = prod(dims);
  [x, y, z] = ndgrid(1:dims(1), 1:dims(2), 1:dims(3));
  inner = x > 1 & x < dims(1) & y > 1 & y < dims(2);
  steps = [-1, 1, -dims(1), dims(1)];
  if dims(3) > 1
    inner = inner & z > 1 & z < dims(3);
    steps = [steps, -dims(1) * dims(2), dims(1) * dims(2)];
  end
  number = 1:n;  % the number of grid point p
  if random_numbers
    number = randperm(n);
  end
  i = find(inner(:));
  clear x y z inner  % temporaries kept small: a memory measurement is of the solve
  flag = zeros(n, 1);
  flag(number(i)) = -1;
  neighbours = zeros(n, numel(steps));
  for k = 1:numel(steps)
    neighbours(number(i), k) = number(i + steps(k));
  end
  coefficient = 1 + rand(n, 1);
  potential = rand(n, fields);
end
