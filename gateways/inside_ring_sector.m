%INSIDE_RING_SECTOR  Whether a point lies in a cylindrical ring sector.
%   INSIDE = INSIDE_RING_SECTOR(POINT, MARGIN, SECTOR) is 1 when POINT lies in
%   the ring sector SECTOR enlarged by MARGIN, and 0 otherwise. The sector is
%   the solid between two radii about an axis parallel to z, two heights and
%   two angles; every bound is inclusive and moves outward by its margin
%   (inward for a negative one). NaN anywhere gives 0.
%
%   Arguments (real full double vectors, row or column; extra values ignored):
%     POINT   [x y z]
%     MARGIN  [axial radial angular], the angular one in degrees
%     SECTOR  [r_outer r_inner x_centre y_centre z_top z_bottom ...
%              angle_start angle_end], angles in degrees counter-clockwise
%             from +x seen from +z. A range across 0 degrees starts below 0
%             (for example -30 to 30), never ends above 360. A point on the
%             axis lies on every sector's edge: only its radius and height
%             decide, when the angular range is not empty.
%
%   Errors have identifiers inside_ring_sector:<mnemonic>: nargin (fewer or
%   more than 3 arguments), nargout,
%   notDouble, complex, sparse, notMatrix, tooFewValues.
%
%   Example: a quarter ring of radii 1 and 2, heights 0 to 1
%     inside_ring_sector([1 1 0.5], [0 0 0], [2 1 0 0 1 0 0 90])   % 1
%
%   See also LAPLACE_RELAX.

% Help text only: the function itself is the compiled module.
