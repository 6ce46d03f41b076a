function p = grid_problem (n, dim, fields)
  % An n^dim grid (n nodes a side on [-1, 1]) for laplace_relax, its faces
  % fixed, the inside free and starting at 0. Field f holds (1 + cos(f *
  % angle about the axis + f)) / 2 on the faces, times (1 + z) / 2 in 3-D:
  % values from 0 to 1 with a mean that is not 0, so that the slowest error
  % mode is not missing. p.radius is each node's distance from the axis.
  line = linspace (-1, 1, n);
  if (dim == 2)
    [X, Y] = ndgrid (line, line);
    Z = zeros (size (X));
    id = reshape (1:n^2, n, n);
  else
    [X, Y, Z] = ndgrid (line, line, line);
    id = reshape (1:n^3, n, n, n);
  end
  face = abs (X(:)) == 1 | abs (Y(:)) == 1 | (dim == 3 & abs (Z(:)) == 1);
  neighbours = zeros (numel (id), 2 * dim);
  for d = 1:dim
    step = zeros (1, dim);
    step(d) = 1;
    back = circshift (id, step);
    ahead = circshift (id, -step);
    neighbours(:, 2 * d - 1:2 * d) = [back(:), ahead(:)];
  end
  neighbours(face, :) = 0;   % fixed rows are never read
  height = merge (dim == 3, (1 + Z(:)) / 2, ones (numel (id), 1));
  p.potential0 = face_values (atan2 (Y(:), X(:)), height, face, fields);
  p.node_flag = -ones (numel (id), 1);
  p.node_flag(face) = 0;
  p.coefficient = ones (numel (id), 1);
  p.neighbours = neighbours;
  p.radius = hypot (X(:), Y(:));
end
