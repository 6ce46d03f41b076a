function octave_bench(mode, varargin)
% OCTAVE_BENCH  Time laplace_relax as built against the plain-only build.
%
%   octave_bench('time', fast_dir, plain_dir, out_file)
%   octave_bench('time', {fast_dir, ...}, plain_dir, out_file, {name, ...})
%     solves 2-D and 3-D grids, numbered row by row or randomly, with 1 to 16
%     fields, with the module in each fast_dir and with the one in plain_dir,
%     three times each in turn, checks that all give the same bits and the
%     same console text, and appends a markdown table to out_file: ns per
%     node-field update of the first fast_dir and of plain_dir, and for each
%     fast_dir the times faster than plain (the median and range of the
%     three), headed by its name.
%   octave_bench('fixed', fast_dir, plain_dir, out_file)
%     the fixed cost of a call on the 1000 x 1000 grid with 1 and 8 fields:
%     the median of three calls with a sweep limit of 0 (the gateway's
%     duplicates, snapshot and output, no sweep) with either build, and of the
%     fast build with 1 and with 11 sweeps (its setup is the first less a
%     tenth of their difference), appended to out_file as a markdown table.
%   octave_bench('memory', module_dir, side, fields, sweeps)
%     one solve of a side x side grid with the module in module_dir, for
%     measuring the peak memory of the process from outside.
%
% scripts/bench.sh runs both.
  switch mode
    case 'time'
      time_modules(varargin{:});
    case 'fixed'
      fixed_costs(varargin{:});
    case 'memory'
      [module_dir, side, fields, sweeps] = varargin{:};
      use_module(module_dir);
      [potential, coefficient, flag, neighbours] = grid_mesh([side side], fields, false);
      evalc('laplace_relax(sweeps, 0, potential, coefficient, flag, neighbours);');
    otherwise
      error('octave_bench: unknown mode %s', mode);
  end
end

function time_modules(fast_dirs, plain_dir, out_file, names)
  if ischar(fast_dirs)
    fast_dirs = {fast_dirs};
    names = {'times faster'};
  end
  % grid size, numbered randomly, fields, sweeps per call
  cases = {[300 300], false, 1, 400; [300 300], false, 4, 120; [300 300], false, 8, 60;
           [300 300], false, 16, 30; [150 150], false, 16, 120; [300 300], true, 1, 200;
           [40 40 40], false, 1, 200; [40 40 40], false, 4, 60; [1000 1000], false, 1, 20;
           [1000 1000], false, 8, 10};
  dirs = [fast_dirs, {plain_dir}];
  rows = {};
  for c = 1:size(cases, 1)
    [dims, random_numbers, fields, sweeps] = cases{c, :};
    [potential, coefficient, flag, neighbours] = grid_mesh(dims, fields, random_numbers);
    updates = sum(flag == -1) * fields * sweeps;
    t = zeros(numel(dirs), 3);
    out = cell(1, numel(dirs));
    text = cell(1, numel(dirs));
    for trial = 1:3  % in turn, so that all builds see the same machine load
      for d = 1:numel(dirs)
        [t(d, trial), out{d}, text{d}] = timed_call(dirs{d}, sweeps, potential, ...
                                                    coefficient, flag, neighbours);
      end
    end
    for d = 1:numel(fast_dirs)
      same = isequal(typecast(out{d}(:), 'uint64'), typecast(out{end}(:), 'uint64')) && ...
             strcmp(text{d}, text{end});
      if ~same
        error('octave_bench: %s and the plain build disagree on case %d', dirs{d}, c);
      end
    end
    name = sprintf('%s grid %s, %s', ifelse_text(numel(dims) == 3, '3-D', '2-D'), ...
                   strjoin(arrayfun(@num2str, dims, 'UniformOutput', false), 'x'), ...
                   ifelse_text(random_numbers, 'random numbering', 'row by row'));
    ratios = '';
    for d = 1:numel(fast_dirs)
      ratio = t(end, :) ./ t(d, :);
      ratios = [ratios, sprintf(' %.1f (%.1f-%.1f) |', median(ratio), min(ratio), max(ratio))];
    end
    rows{end + 1} = sprintf('| %s (Octave) | %d | %d | %.2f | %.2f |%s', name, fields, sweeps, ...
                            1e9 * median(t(1, :)) / updates, ...
                            1e9 * median(t(end, :)) / updates, ratios);
  end
  fid = fopen(out_file, 'a');
  fprintf(fid, '| mesh | fields | sweeps a call | ns per update | plain ns per update |%s\n', ...
          sprintf(' %s (range) |', names{:}));
  fprintf(fid, '|---|---|---|---|---|%s\n', repmat('---|', 1, numel(names)));
  fprintf(fid, '%s\n', rows{:});
  fclose(fid);
  printf('%s\n', rows{:});
end

function fixed_costs(fast_dir, plain_dir, out_file)
  rows = {};
  for fields = [1 8]
    [potential, coefficient, flag, neighbours] = grid_mesh([1000 1000], fields, false);
    dirs = {plain_dir, fast_dir, fast_dir, fast_dir};
    sweeps = [0 0 1 11];
    t = zeros(numel(dirs), 3);
    for trial = 1:3
      for d = 1:numel(dirs)
        t(d, trial) = timed_call(dirs{d}, sweeps(d), potential, coefficient, flag, neighbours);
      end
    end
    ms = 1e3 * median(t, 2);
    per_sweep = (ms(4) - ms(3)) / 10;
    rows{end + 1} = sprintf('| %d | %.1f | %.1f | %.1f | %.1f |', fields, ms(1), ms(2), ...
                            ms(3) - ms(2) - per_sweep, per_sweep);
  end
  fid = fopen(out_file, 'a');
  fprintf(fid, '| fields | no sweep, plain build (ms) | no sweep, fast build (ms) | fast setup (ms) | fast sweep (ms) |\n');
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
