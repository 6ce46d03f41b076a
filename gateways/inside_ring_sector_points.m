%INSIDE_RING_SECTOR_POINTS  Which of many points lie in a cylindrical ring sector.
%   INSIDE = INSIDE_RING_SECTOR_POINTS(POINTS, MARGIN, SECTOR) tests every row
%   of the N x 3 matrix POINTS ([x y z], one point a row) and returns an N x 1
%   double vector: INSIDE(r) is exactly INSIDE_RING_SECTOR(POINTS(r,:),
%   MARGIN, SECTOR), 1 when the point lies in the ring sector SECTOR enlarged
%   by MARGIN and 0 otherwise. Every bound is inclusive; NaN anywhere in a row,
%   in MARGIN or in SECTOR gives 0. One call tests all the points, without the
%   cost of a call per point. A 0 x 3 matrix gives a 0 x 1 result.
%
%   Arguments (real full double arrays):
%     POINTS  N x 3, columns x, y and z.
%     MARGIN  [axial radial angular], the angular one in degrees; row or
%             column, extra values ignored.
%     SECTOR  [r_outer r_inner x_centre y_centre z_top z_bottom ...
%              angle_start angle_end], angles in degrees counter-clockwise
%             from +x seen from +z; row or column, extra values ignored. A
%             range across 0 degrees starts below 0 (for example -30 to 30),
%             never ends above 360. A point on the axis lies on every
%             sector's edge: only its radius and height decide, when the
%             angular range is not empty.
%
%   Errors have identifiers inside_ring_sector_points:<mnemonic>: nargin
%   (fewer or more than 3 arguments),
%   nargout, notDouble, complex, sparse, notMatrix, tooFewValues, tooLarge,
%   and pointColumns when POINTS does not have exactly 3 columns.
%
%   Example: which nodes of a grid lie in a quarter ring of radii 1 and 2
%     [x, y] = meshgrid(-2:0.1:2);
%     nodes = [x(:), y(:), 0.5 * ones(numel(x), 1)];
%     in = inside_ring_sector_points(nodes, [0 0 0], [2 1 0 0 1 0 0 90]);
%     plot(x(in == 1), y(in == 1), '.');
%
%   See also INSIDE_RING_SECTOR, LAPLACE_RELAX.

% Help text only: the function itself is the compiled module.
