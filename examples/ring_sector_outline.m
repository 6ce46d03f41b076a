function [x, y] = ring_sector_outline (sector)
  % Outline of a ring sector's cross-section in the x-y plane, for plot():
  % a full ring is its two circles (NaN between them breaks the line), a
  % partial one the outer arc, the inner arc back and the closing edge.
  [r_outer, r_inner, xc, yc] = deal (sector(1), sector(2), sector(3), sector(4));
  theta = linspace (sector(7), sector(8), 181) * pi / 180;
  arc = @(r, t) [r * cos(t); r * sin(t)];
  if (sector(8) - sector(7) >= 360)
    xy = arc (r_outer, theta);
    if (r_inner > 0)
      xy = [xy, [NaN; NaN], arc(r_inner, theta)];
    end
  else
    xy = [arc(r_outer, theta), arc(r_inner, fliplr (theta))];
    xy(:, end+1) = xy(:, 1);
  end
  x = xc + xy(1, :);
  y = yc + xy(2, :);
end
