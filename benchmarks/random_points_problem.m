function p = random_points_problem (nodes, K, fields)
  % An irregular mesh for laplace_relax: nodes random points in the unit
  % square, each linked to up to K near neighbours by a symmetric relation
  % (i lists j exactly when j lists i), rows with fewer padded with the node
  % itself. Links are taken shortest first from every node's K nearest
  % points, each while both ends have fewer than K. Points within two mean
  % spacings of the square's edge are fixed (start values as on the grids,
  % by angle about the centre); so are free points no path of links
  % joins to a fixed one, which would leave the system singular.
  rand ("twister", 17);
  xy = rand (nodes, 2);
  spacing = 1 / sqrt (nodes);
  fixed = any (xy < 2 * spacing | xy > 1 - 2 * spacing, 2);
  links = candidate_links (xy, K, spacing);
  p.neighbours = capped_symmetric (links, nodes, K);
  fixed |= ! reaches_fixed (p.neighbours, fixed);
  p.neighbours(fixed, :) = 0;
  centred = xy - 0.5;
  angle = atan2 (centred(:, 2), centred(:, 1));
  p.potential0 = face_values (angle, ones (nodes, 1), fixed, fields);
  p.node_flag = -ones (nodes, 1);
  p.node_flag(fixed) = 0;
  p.coefficient = ones (nodes, 1);
end

% [i, j, distance] of each point's K nearest other points, i < j, each
% pair once, shortest first. Points are binned in square cells; the K
% nearest are sought among the 3 x 3 cells around a point's own, so the
% cells are made to hold about K points each.
function links = candidate_links (xy, K, spacing)
  nodes = rows (xy);
  side = max (1, floor (1 / (spacing * sqrt (K))));
  cell_of = min (floor (xy * side), side - 1);     % 0-based column, row
  cell_id = cell_of(:, 1) * side + cell_of(:, 2) + 1;
  [sorted_id, order] = sort (cell_id);
  first = accumarray (sorted_id, (1:nodes)', [side^2, 1], @min, nodes + 1);
  count = accumarray (sorted_id, 1, [side^2, 1]);
  slots = max (count);
  members = zeros (side^2, slots);                 % 0: empty slot
  rank = (1:nodes)' - first(sorted_id) + 1;
  members(sub2ind (size (members), sorted_id, rank)) = order;
  candidates = zeros (nodes, 9 * slots);
  k = 0;
  for dx = -1:1
    for dy = -1:1
      cx = cell_of(:, 1) + dx;
      cy = cell_of(:, 2) + dy;
      inside = cx >= 0 & cx < side & cy >= 0 & cy < side;
      around = zeros (nodes, slots);
      around(inside, :) = members(cx(inside) * side + cy(inside) + 1, :);
      candidates(:, k + (1:slots)) = around;
      k += slots;
    end
  end
  named = candidates > 0;
  distance = Inf (size (candidates));
  i = repmat ((1:nodes)', 1, columns (candidates));
  distance(named) = hypot (xy(candidates(named), 1) - xy(i(named), 1), ...
                           xy(candidates(named), 2) - xy(i(named), 2));
  distance(candidates == i) = Inf;
  [distance, by_distance] = sort (distance, 2);
  nearest = candidates(sub2ind (size (candidates), i(:, 1:K), by_distance(:, 1:K)));
  d = distance(:, 1:K);
  keep = isfinite (d);
  pairs = sort ([i(:, 1:K)(keep), nearest(keep)], 2);
  [pairs, unique_rows] = unique (pairs, "rows");
  d = d(keep)(unique_rows);
  [d, shortest] = sort (d);
  links = [pairs(shortest, :), d];
end

% Links taken shortest first while both ends have fewer than K; each row
% padded with the node's own number.
function neighbours = capped_symmetric (links, nodes, K)
  neighbours = repmat ((1:nodes)', 1, K);
  degree = zeros (nodes, 1);
  for l = 1:rows (links)
    a = links(l, 1);
    b = links(l, 2);
    if (degree(a) < K && degree(b) < K)
      degree(a) += 1;
      degree(b) += 1;
      neighbours(a, degree(a)) = b;
      neighbours(b, degree(b)) = a;
    end
  end
end

% Nodes that a path of links joins to a fixed node.
function reached = reaches_fixed (neighbours, fixed)
  nodes = rows (neighbours);
  i = repmat ((1:nodes)', 1, columns (neighbours));
  G = sparse (i(:), neighbours(:), 1, nodes, nodes);
  reached = fixed;
  while (true)
    grown = reached | (G * reached) > 0;
    if (isequal (grown, reached))
      break;
    end
    reached = grown;
  end
end
