function octave_bench(mode, varargin)
% OCTAVE_BENCH  Time laplace_relax as built against the plain-only build.
%
%   octave_bench('time', fast_dir, plain_dir, out_file)
%     solves a 300x300 grid (numbered row by row, 1, 4, 8 and 16 fields)
%     with the module in fast_dir and with the one in plain_dir, checks that
%     both give the same bits and the same console text, and appends a
%     markdown table (ns per node-field update, times faster) to out_file.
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
      [potential, coefficient, flag, neighbours] = grid_mesh(side, fields);
      evalc('laplace_relax(sweeps, 0, potential, coefficient, flag, neighbours);');
    otherwise
      error('octave_bench: unknown mode %s', mode);
  end
end

function time_modules(fast_dir, plain_dir, out_file)
  side = 300;
  fields = [1 4 8 16];
  sweeps = [400 120 60 30];
  rows = {};
  for f = 1:numel(fields)
    [potential, coefficient, flag, neighbours] = grid_mesh(side, fields(f));
    updates = sum(flag == -1) * fields(f) * sweeps(f);
    [t_fast, out_fast, text_fast] = best_time(fast_dir, sweeps(f), potential, coefficient, flag, neighbours);
    [t_plain, out_plain, text_plain] = best_time(plain_dir, sweeps(f), potential, coefficient, flag, neighbours);
    same = isequal(typecast(out_fast(:), 'uint64'), typecast(out_plain(:), 'uint64')) && ...
           strcmp(text_fast, text_plain);
    if ~same
      error('octave_bench: the two builds disagree at %d fields', fields(f));
    end
    rows{end + 1} = sprintf('| grid2d_rows 300x300 (Octave) | %d | %.2f | %.2f | %.1f |', ...
                            fields(f), 1e9 * t_fast / updates, 1e9 * t_plain / updates, ...
                            t_plain / t_fast);
  end
  fid = fopen(out_file, 'a');
  fprintf(fid, '| mesh | fields | ns per update | plain ns per update | times faster |\n');
  fprintf(fid, '|---|---|---|---|---|\n');
  fprintf(fid, '%s\n', rows{:});
  fclose(fid);
  printf('%s\n', rows{:});
end

% Best of three calls, with the result and the console text of the last.
function [best, out, text] = best_time(module_dir, sweeps, potential, coefficient, flag, neighbours)
  use_module(module_dir);
  best = Inf;
  for trial = 1:3
    start = tic;
    text = evalc('out = laplace_relax(sweeps, 0, potential, coefficient, flag, neighbours);');
    best = min(best, toc(start));
  end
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

% A side x side grid numbered row by row, K = 4, fixed on its border (rows
% of the fixed nodes padded with 0), random start values in [0, 1].
function [potential, coefficient, flag, neighbours] = grid_mesh(side, fields)
  rand('seed', 1);
  n = side * side;
  [x, y] = ndgrid(1:side, 1:side);
  node = reshape(1:n, side, side);
  inner = x > 1 & x < side & y > 1 & y < side;
  flag = zeros(n, 1);
  flag(inner(:)) = -1;
  neighbours = zeros(n, 4);
  i = node(inner);
  neighbours(i, :) = [i - 1, i + 1, i - side, i + side];
  coefficient = 1 + rand(n, 1);
  potential = rand(n, fields);
end
