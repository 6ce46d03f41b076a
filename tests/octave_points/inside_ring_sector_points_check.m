% inside_ring_sector_points against inside_ring_sector, row by row, in a real
% Octave session: boundary grids, random sectors and points, shapes and errors.
% Any failure raises an error, so the session exits with a non-zero status.
1;

function expect_rows_match(points, margin, sector, label)
  inside = inside_ring_sector_points(points, margin, sector);
  if ~isa(inside, 'double') || ~isreal(inside) || issparse(inside) ...
     || ~isequal(size(inside), [rows(points), 1])
    error('%s: result of class %s and size %s', label, class(inside), mat2str(size(inside)));
  end
  for r = 1:rows(points)
    expected = inside_ring_sector(points(r, :), margin, sector);
    if inside(r) ~= expected
      error('%s, row %d %s: %g, one-point module %g', label, r, mat2str(points(r, :), 17), ...
            inside(r), expected);
    end
  end
end

function expect_error(mnemonic, call)
  try
    call();
  catch err
    if ~strcmp(err.identifier, ['inside_ring_sector_points:' mnemonic])
      error('expected inside_ring_sector_points:%s, got %s: %s', mnemonic, err.identifier, ...
            err.message);
    end
    return;
  end
  error('expected inside_ring_sector_points:%s, nothing raised', mnemonic);
end

% One representable double from each element of X toward +Inf (direction 1)
% or -Inf (direction -1).
function y = step(x, direction)
  bits = typecast(x(:), 'int64');
  grows = sign(x(:)) == direction;
  bits(grows) += 1;
  bits(~grows & x(:) ~= 0) -= 1;
  y = typecast(bits, 'double');
  y(x(:) == 0) = direction * eps(0);
  y = reshape(y, size(x));
end

function ask_two_outputs(points, sector)
  [inside, extra] = inside_ring_sector_points(points, [0 0 0], sector);
end

% Bounds of a ring of radii 1..2, heights 0..1, -30..30 degrees, and one step
% to either side of them; NaN rows; the axis.
sector = [2 1 0 0 1 0 -30 30];
[r, degrees, z] = ndgrid([0 0.75 1 1.5 2 2.25], [-30 -10 0 30 180 330 350], [-0.25 0 0.5 1 1.25]);
grid = [r(:) .* cosd(degrees(:)), r(:) .* sind(degrees(:)), z(:)];
points = [grid; step(grid, 1); step(grid, -1);
          NaN 0 0.5; 1.5 NaN 0.5; 1.5 0 NaN; 0 0 0.5];
for margin = {[0 0 0], [0.25 0.25 5], [-0.25 -0.25 -5]}
  expect_rows_match(points, margin{1}, sector, 'boundary grid');
end

% Points exactly on every enlarged bound, and just beyond.
bounded = [3 1 0 0 2 -1 10 80];
margin = [0.5 0.25 10];       % r 0.75..3.25, z -1.5..2.5, 0..90 degrees
on_bounds = [3.25 0 0; 0 0.75 0; 2 0 -1.5; 2 0 2.5; 2 0 0; 0 2 0];
beyond = [step(3.25, 1) 0 0; 0 step(0.75, -1) 0; 2 0 step(-1.5, -1); 2 0 step(2.5, 1);
          2 -1e-9 0; -1e-9 2 0];
assert(inside_ring_sector_points(on_bounds, margin, bounded), ones(6, 1));
assert(inside_ring_sector_points(beyond, margin, bounded), zeros(6, 1));
expect_rows_match([on_bounds; beyond], margin, bounded, 'enlarged bounds');

% Known answers across 0 degrees and on the axis.
assert(inside_ring_sector_points([1.5*cosd(350) 1.5*sind(350) 0.5; 1.5*cosd(20) 1.5*sind(20) 0.5;
                                  -1.5 0 0.5], [0 0 0], sector), [1; 1; 0]);
assert(inside_ring_sector_points([5 5 0.5; 5 5 1.5], [0 0 0], [2 0 5 5 1 0 0 90]), [1; 0]);
% The axis lies on the edge of every sector, whatever the signs of its zeros.
axis = [0 0 0.5; -0 0 0.5; 0 -0 0.5; -0 -0 0.5];
assert(inside_ring_sector_points(axis, [0 0 0], [2 0 0 0 1 0 90 180]), ones(4, 1));
assert(inside_ring_sector_points(axis, [0 0 0], [2 0 -0 -0 1 0 10 90]), ones(4, 1));

% Random sectors, margins of either sign, points in and around each.
rand('state', 17);
for trial = 1:40
  r_outer = 0.5 + 3 * rand();
  centre = 10 * rand(1, 3) - 5;
  start = -180 + 540 * rand();
  sector = [r_outer, r_outer * rand() * (rand() > 0.2), centre(1), centre(2), ...
            centre(3) + 2 * rand(), centre(3), start, start + 360 * rand()];
  margin = [0.2, 0.2, 10] .* (rand(1, 3) - 0.5);
  n = 150;
  points = [centre(1:2) + 1.2 * r_outer * (2 * rand(n, 2) - 1), ...
            centre(3) - 0.5 + (sector(5) - sector(6) + 1) * rand(n, 1)];
  points(rand(n, 1) < 0.03, 1) = NaN;
  points(rand(n, 1) < 0.03, 3) = NaN;
  on_axis = rand(n, 1) < 0.05;
  points(on_axis, 1:2) = repmat(centre(1:2), nnz(on_axis), 1);
  expect_rows_match(points, margin, sector, sprintf('random trial %d', trial));
end

% Shapes: no points, margin and sector as columns with extra values.
assert(size(inside_ring_sector_points(zeros(0, 3), [0 0 0], [2 1 0 0 1 0 0 90])), [0 1]);
assert(inside_ring_sector_points([1 1 0.5; -1 1 0.5], [0; 0; 0; NaN], [2 1 0 0 1 0 0 90 NaN]'), ...
       [1; 0]);

% The step helper itself, on values whose neighbours are known.
assert(step([3.25 0.75 -1.5 0 1], 1) == [3.2500000000000004 0.7500000000000001 -1.4999999999999998 eps(0) 1 + eps]);
assert(step([3.25 0.75 -1.5 0 1], -1) == [3.2499999999999996 0.7499999999999999 -1.5000000000000002 -eps(0) 1 - eps / 2]);

% Argument checks.
p = [1 1 0.5];
s = [2 1 0 0 1 0 0 90];
expect_error('nargin', @() inside_ring_sector_points(p, [0 0 0]));
expect_error('nargin', @() inside_ring_sector_points(p, [0 0 0], s, 0));
expect_error('nargin', @() inside_ring_sector_points(single(p), [0 0 0], s, 0));
expect_error('nargout', @() ask_two_outputs(p, s));
expect_error('notDouble', @() inside_ring_sector_points(single(p), [0 0 0], s));
expect_error('notDouble', @() inside_ring_sector_points(p, int32([0 0 0]), s));
expect_error('notDouble', @() inside_ring_sector_points(p, [0 0 0], s > 0));
expect_error('complex', @() inside_ring_sector_points(p + 1i, [0 0 0], s));
expect_error('sparse', @() inside_ring_sector_points(sparse(p), [0 0 0], s));
expect_error('notMatrix', @() inside_ring_sector_points(zeros(2, 3, 2), [0 0 0], s));
expect_error('pointColumns', @() inside_ring_sector_points(p', [0 0 0], s));
expect_error('pointColumns', @() inside_ring_sector_points([p 1], [0 0 0], s));
expect_error('pointColumns', @() inside_ring_sector_points([], [0 0 0], s));
expect_error('tooFewValues', @() inside_ring_sector_points(p, [0 0], s));
expect_error('tooFewValues', @() inside_ring_sector_points(p, [0 0 0], s(1:7)));

% The help text sits beside the module.
assert(~isempty(strfind(evalc('help inside_ring_sector_points'), 'one point a row')));
disp('inside_ring_sector_points: all checks passed');
