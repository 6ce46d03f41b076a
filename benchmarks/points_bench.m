function result = points_bench(bare_tool, n)
%POINTS_BENCH  Per-point cost of inside_ring_sector_points against its baselines.
%   POINTS_BENCH(BARE_TOOL) times, side by side on the same 10^6 points:
%     bare   point_in_ring_sector in a plain C++ loop: BARE_TOOL is the
%            points_bare_timing program of the build (tests/octave_points/),
%            which reads the points from a file;
%     many   inside_ring_sector_points, all points in one call;
%     one    inside_ring_sector, one call per point (on the first 20000
%            points), per point;
%   and prints the ratios many/bare (aim: at most 2) and one/many (aim: at
%   least 100). Each time is the fastest of a few runs. The Octave modules
%   must be on the path, for example
%
%     octave-cli --path build/octave --path benchmarks --eval \
%       "points_bench('build/tests/octave_points/points_bare_timing')"
%
%   POINTS_BENCH(BARE_TOOL, N) uses N points. RESULT holds the three costs
%   in nanoseconds per point and the two ratios.

  if nargin < 2
    n = 1e6;
  end
  repeats = 5;
  one_point_calls = min(n, 20000);

  % A mesh builder's nodes: a box around a ring sector with margins, about a
  % third of them inside the radii and half of those inside the heights.
  rand('state', 1);
  points = [5 * rand(n, 2) - 2.5, 2 * rand(n, 1) - 0.5];
  margin = [0.01 0.01 1];
  sector = [2 1 0 0 1 0 -30 120];

  [bare_ns, bare_inside] = time_bare(bare_tool, points, margin, sector, repeats);

  many_s = Inf;
  for run = 1:repeats
    start = tic;
    inside = inside_ring_sector_points(points, margin, sector);
    many_s = min(many_s, toc(start));
  end
  many_ns = many_s * 1e9 / n;

  one_s = Inf;
  one = zeros(one_point_calls, 1);
  for run = 1:3
    start = tic;
    for r = 1:one_point_calls
      one(r) = inside_ring_sector(points(r, :), margin, sector);
    end
    one_s = min(one_s, toc(start));
  end
  one_ns = one_s * 1e9 / one_point_calls;

  if nnz(inside) ~= bare_inside || ~isequal(one, inside(1:one_point_calls))
    error('points_bench: the three ways disagree on which points are inside');
  end

  result = struct('bare_ns', bare_ns, 'many_ns', many_ns, 'one_ns', one_ns, ...
                  'many_over_bare', many_ns / bare_ns, 'one_over_many', one_ns / many_ns);
  printf('%d points, %.1f%% inside; fastest of %d runs\n', n, 100 * nnz(inside) / n, repeats);
  printf('  bare test, C++ loop                %10.1f ns/point\n', bare_ns);
  printf('  inside_ring_sector_points          %10.1f ns/point  %7.2fx the bare test\n', ...
         many_ns, result.many_over_bare);
  printf('  inside_ring_sector, one per call   %10.1f ns/point  %7.0fx inside_ring_sector_points\n', ...
         one_ns, result.one_over_many);
end

% The bare tool reads margin, sector and the column-major points as doubles.
function [ns_per_point, inside_count] = time_bare(tool, points, margin, sector, repeats)
  file = [tempname() '.bin'];
  fid = fopen(file, 'wb');
  fwrite(fid, [margin(:); sector(:); points(:)], 'double');
  fclose(fid);
  [status, out] = system(sprintf('"%s" "%s" %d', tool, file, repeats));
  delete(file);
  if status ~= 0
    error('points_bench: %s failed: %s', tool, out);
  end
  values = sscanf(out, '%f');
  ns_per_point = values(1);
  inside_count = values(2);
end
