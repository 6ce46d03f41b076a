function mesh = grid_mesh (radius, spacing)
  % A square grid of nodes in the plane z = 0, kept where it lies within
  % RADIUS of the axis, each node joined to its four grid neighbours.
  %
  % mesh.points      N x 3 node coordinates [x y z]
  % mesh.neighbours  N x 4 node numbers (1-based); 0 where a neighbour lies
  %                  outside the disc (only nodes on the rim have one, and
  %                  those are fixed, so the solver never reads them)
  % mesh.x, mesh.y   grid lines; mesh.grid_node maps grid cells to node
  %                  numbers (0 outside the disc), for plotting
  mesh.radius = radius;
  mesh.x = -radius:spacing:radius;
  mesh.y = mesh.x;
  [X, Y] = meshgrid (mesh.x, mesh.y);
  kept = X.^2 + Y.^2 <= radius^2;

  grid_node = zeros (size (X));
  grid_node(kept) = 1:nnz (kept);
  mesh.grid_node = grid_node;
  mesh.points = [X(kept), Y(kept), zeros(nnz (kept), 1)];

  % A zero border lets every cell look one step in each direction.
  padded = zeros (size (X) + 2);
  padded(2:end-1, 2:end-1) = grid_node;
  at = @(dr, dc) padded((2:end-1) + dr, (2:end-1) + dc);
  west = at (0, -1); east = at (0, 1); south = at (-1, 0); north = at (1, 0);
  mesh.neighbours = [west(kept), east(kept), south(kept), north(kept)];
end
