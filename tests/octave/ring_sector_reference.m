function inside = ring_sector_reference(point, margin, sector)
%RING_SECTOR_REFERENCE  1 when POINT lies in SECTOR enlarged by MARGIN, else 0:
%   the membership test step by step, every bound inclusive, a comparison
%   with NaN failing.
inside = 0;
r_hi = sector(1) + margin(2);
r_lo = sector(2) - margin(2);
dx = abs(point(1) - sector(3));
dy = abs(point(2) - sector(4));
r = sqrt(dx * dx + dy * dy);
if ~(r <= r_hi) || ~(r >= r_lo)
  return;
end
z_hi = sector(5) + margin(1);
z_lo = sector(6) - margin(1);
if ~(point(3) >= z_lo) || ~(point(3) <= z_hi)
  return;
end
a_lo = sector(7) - margin(3);
a_hi = sector(8) + margin(3);
% On the axis: inside any sector whose angular range is not empty.
if r == 0
  inside = double(a_lo <= a_hi);
  return;
end
% In degrees from atan2, so within [-180, 180]: the remainder after division
% by 360 is the angle itself.
theta = atan2(point(2) - sector(4), point(1) - sector(3)) * 57.29577951308232;
if theta < 0
  theta = theta + 360;
end
if a_lo < 0 && theta >= 360 + a_lo
  theta = theta - 360;
end
inside = double(theta >= a_lo && theta <= a_hi);
end
