function inside = nodes_inside (points, margin, sector)
  % 1 for each row of the N x 3 POINTS that lies in SECTOR enlarged by
  % MARGIN, else 0 (N x 1): one inside_ring_sector call per point.
  inside = zeros (rows (points), 1);
  for i = 1:rows (points)
    inside(i) = inside_ring_sector (points(i, :), margin, sector);
  end
end
