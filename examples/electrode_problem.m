function problem = electrode_problem (spacing)
  % The demo's mesh and its unit-potential fields, ready for laplace_relax:
  % a grid mesh of the slice z = 0 (grid_mesh), the nodes inside each
  % electrode fixed (inside_ring_sector_points), and one column per
  % electrode holding that electrode at 1 and all others at 0.
  %
  % problem.mesh, problem.electrodes  as grid_mesh and electrode_layout give
  % problem.node_flag    -1 for a free node, e for a node of electrode e
  % problem.potential0   nodes x electrodes start values (free nodes 0)
  % problem.coefficient  one material: vacuum
  % problem.neighbours   the mesh's neighbour table
  % Needs inside_ring_sector_points on the path.
  if (nargin < 1)
    spacing = 0.25;               % mm between nodes
  end
  problem.electrodes = electrode_layout ();
  problem.mesh = grid_mesh (22, spacing);  % the disc that the shield closes
  nodes = rows (problem.mesh.points);

  % Half a grid step of radial margin takes in the nodes on each surface.
  margin = [0, spacing / 2, 0];
  node_flag = -ones (nodes, 1);
  fields = numel (problem.electrodes);
  for e = 1:fields
    inside = inside_ring_sector_points (problem.mesh.points, margin, ...
                                        problem.electrodes(e).sector) == 1;
    if (any (node_flag(inside) != -1))
      error ("electrode_problem: electrode %d overlaps another", e);
    end
    node_flag(inside) = e;
  end
  problem.node_flag = node_flag;
  problem.neighbours = problem.mesh.neighbours;

  problem.potential0 = zeros (nodes, fields);
  for e = 1:fields
    problem.potential0(node_flag == e, e) = 1;
  end
  problem.coefficient = ones (nodes, 1);
end
