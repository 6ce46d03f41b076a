% inside_ring_sector in an Octave session: answers equal ring_sector_reference
% on random and boundary points, the caller's arrays stay, and every bad
% argument is refused with an inside_ring_sector:* error while the session
% goes on. Exits with status 1 on the first failure.

rand('twister', 20261219);

function check_answer(point, margin, sector, what)
  bits_before = typecast([point(:); margin(:); sector(:)], 'uint64');
  inside = inside_ring_sector(point, margin, sector);
  expected = ring_sector_reference(point, margin, sector);
  check(isa(inside, 'double') && isreal(inside) && isequal(size(inside), [1 1]), ...
        '%s: the answer is not a real 1x1 double', what);
  check(same_bits(inside, expected), '%s: %g, expected %g at point [%s], sector [%s]', ...
        what, inside, expected, num2str(point(:)', 17), num2str(sector(:)', 17));
  check(isequal(typecast([point(:); margin(:); sector(:)], 'uint64'), bits_before), ...
        '%s: an argument changed', what);
end

%% Random sectors, margins and points, some with NaN
for trial = 1:1000
  start = 450 * rand() - 90;
  sector = [0.5 + 2 * rand(), 0.5 * rand(), 2 * rand() - 1, 2 * rand() - 1, ...
            rand(), -rand(), start, start + 360 * rand()];
  margin = [0.2, 0.2, 10] .* (2 * rand(1, 3) - 1);
  point = [6 * rand() - 3, 6 * rand() - 3, 3 * rand() - 1.5];
  if rand() < 0.05
    values = [point, margin, sector];
    values(randi(14)) = NaN;
    point = values(1:3);
    margin = values(4:6);
    sector = values(7:14);
  end
  check_answer(point, margin, sector, sprintf('random trial %d', trial));
end

%% Points on the enlarged bounds, directions that atan2 gives exactly
quarter = [3, 1, 0, 0, 2, -1, 10, 80];
grow = [0.5, 0.25, 10];   % axial, radial, angular
boundary = {
  [3.25, 0, 0],               1, 'r = r_hi'
  [3.2500000000000004, 0, 0], 0, 'r beyond r_hi'
  [0, 0.75, 0],               1, 'r = r_lo'
  [0, 0.7499999999999999, 0], 0, 'r below r_lo'
  [2, 0, -1.5],               1, 'z = z_lo'
  [2, 0, 2.5],                1, 'z = z_hi'
  [2, 0, 2.5000000000000004], 0, 'z beyond z_hi'
  [2, 0, 0],                  1, 'theta = a_lo = 0'
  [0, 2, 0],                  1, 'theta = a_hi = 90'
  [-1e-9, 2, 0],              0, 'theta beyond a_hi'
  [2, -1e-9, 0],              0, 'theta below a_lo'
};
for b = 1:rows(boundary)
  check_answer(boundary{b, 1}, grow, quarter, boundary{b, 3});
  check(inside_ring_sector(boundary{b, 1}, grow, quarter) == boundary{b, 2}, '%s', boundary{b, 3});
end
across_zero = [2, 1, 10, 20, 1, 0, -30, 30];
for degrees = [-180:15:360, 330, 350, 359.9]
  point = [10 + 1.5 * cosd(degrees), 20 + 1.5 * sind(degrees), 0.5];
  check_answer(point, [0 0 0], across_zero, sprintf('%g degrees, sector -30..30', degrees));
  check_answer(point, [0 0 0], [2, 1, 10, 20, 1, 0, 330, 390], sprintf('%g, 330..390', degrees));
  check_answer(point, [0 0 0], [2, 1, 10, 20, 1, 0, 0, 360], sprintf('%g, 0..360', degrees));
end

%% The axis lies on the edge of every sector, whatever the signs of its zeros
for sector = [0 90; 10 90; 90 180; 200 300; -30 30; 330 390]'
  for signs = 0:15
    zero = [0, -0];
    point = [zero(bitand(signs, 1) + 1), zero(bitand(signs, 2) / 2 + 1), 0.5];
    centre = [zero(bitand(signs, 4) / 4 + 1), zero(bitand(signs, 8) / 8 + 1)];
    record = [2, 0, centre, 1, 0, sector'];
    what = sprintf('axis [%s] about [%s], sector %g..%g', num2str(1 ./ point(1:2)), ...
                   num2str(1 ./ centre), sector);
    check_answer(point, [0 0 0], record, what);
    check(inside_ring_sector(point, [0 0 0], record) == 1, '%s', what);
    check(inside_ring_sector(point, [0 0 0], [2, 1, record(3:end)]) == 0, '%s, ring 1..2', what);
    check(inside_ring_sector(point, [0 0 -60], record) == 0, '%s, shrunk to nothing', what);
  end
end

%% Ranges that start below 0 only through the margin
margin_wrap = {
  355,   [0 90],   10, 1
  349,   [0 90],   10, 0
  357,   [5 60],   10, 1
  354,   [5 60],   10, 0
  359.7, [0.5 90], 1,  1
};
for m = 1:rows(margin_wrap)
  [degrees, range, angular, expected] = margin_wrap{m, :};
  point = [10 + 1.5 * cosd(degrees), 20 + 1.5 * sind(degrees), 0.5];
  record = [2, 1, 10, 20, 1, 0, range];
  what = sprintf('%g degrees in %g..%g with margin %g', degrees, range, angular);
  check_answer(point, [0 0 angular], record, what);
  check(inside_ring_sector(point, [0 0 angular], record) == expected, '%s', what);
end

%% Rows, columns and extra values serve equally
sector = [2, 1, 0, 0, 1, 0, 0, 90];
check(inside_ring_sector([1; 1; 0.5], [0; 0; 0], sector') == 1, 'column vectors');
check(inside_ring_sector([1 1 0.5 NaN], [0 0 0 NaN], [sector NaN -1]) == 1, 'extra values');
check(inside_ring_sector([1 1 0.5], [0 0 0], reshape(sector, 2, 4)) == 1, 'a 2x4 sector');
check(inside_ring_sector([NaN 1 0.5], [0 0 0], sector) == 0, 'NaN point');
check(inside_ring_sector(0.5:0.5:1.5, eye(3)(1, :), [2 1 0 0 1.5 0 0 90]) == 1, ...
      'a range point and a row of a diagonal matrix');

%% Every bad argument is refused with its identifier
point = [1 1 0.5];
margin = [0 0 0];
good = {point, margin, sector};
with = @(slot, value) [good(1:slot - 1), {value}, good(slot + 1:end)];
bad = {
  'no arguments',         'nargin',       {}
  'two arguments',        'nargin',       good(1:2)
  'four arguments',       'nargin',       [good, {0}]
  '43 arguments',         'nargin',       [good, num2cell(zeros(1, 40))]
  'int32 point, 4 args',  'nargin',       [with(1, int32(point)), {0}]
  'int32 point',          'notDouble',    with(1, int32(point))
  'single margin',        'notDouble',    with(2, single(margin))
  'logical sector',       'notDouble',    with(3, sector > 0)
  'char point',           'notDouble',    with(1, 'xyz')
  'cell margin',          'notDouble',    with(2, {0, 0, 0})
  'struct sector',        'notDouble',    with(3, struct('r', sector))
  'function handle',      'notDouble',    with(1, @sin)
  'complex point',        'complex',      with(1, complex(point, 0))
  'sparse sector',        'sparse',       with(3, sparse(sector))
  '3-D margin',           'notMatrix',    with(2, zeros(1, 3, 2))
  'empty point',          'tooFewValues', with(1, [])
  'two point values',     'tooFewValues', with(1, [1 1])
  'two margin values',    'tooFewValues', with(2, [0; 0])
  'seven sector values',  'tooFewValues', with(3, sector(1:7))
};
for b = 1:rows(bad)
  expect_refused('inside_ring_sector', bad{b, 2}, bad{b, 1}, bad{b, 3});
end
expect_refused('inside_ring_sector', 'nargout', 'two outputs', good, 2);
check(inside_ring_sector(good{:}) == 1, 'the module answers after the errors');

%% Help text from the file beside the module
check_help('inside_ring_sector');

exit(0);
