function electrode_demo (png_file)
  % The unit-potential field of every electrode of a segmented cylinder,
  % solved on a 2-D slice (z = 0) through the electrodes:
  %   1. a grid mesh of the slice (grid_mesh);
  %   2. inside_ring_sector_points decides which nodes lie in each electrode;
  %      those nodes are fixed, all others free;
  %   3. one laplace_relax call solves every field at once: column e holds
  %      electrode e at 1 and all others at 0;
  %   4. a PNG of the fields and two of their combinations (a field for any
  %      set of electrode voltages is the sum of unit fields times voltages).
  % Needs laplace_relax and inside_ring_sector_points on the path.
  if (nargin < 1)
    png_file = "electrode_fields.png";
  end
  spacing = 0.25;                 % mm between nodes
  electrodes = electrode_layout ();
  mesh = grid_mesh (22, spacing); % the disc that the shield closes
  nodes = rows (mesh.points);
  printf ("mesh: %d nodes on a %g mm grid, %d neighbours each\n", ...
          nodes, spacing, columns (mesh.neighbours));

  % Half a grid step of radial margin takes in the nodes on each surface.
  margin = [0, spacing / 2, 0];
  node_flag = -ones (nodes, 1);   % -1: free; electrode e's nodes hold e
  tic;
  for e = 1:numel (electrodes)
    inside = inside_ring_sector_points (mesh.points, margin, electrodes(e).sector) == 1;
    if (any (node_flag(inside) != -1))
      error ("electrode_demo: electrode %d overlaps another", e);
    end
    node_flag(inside) = e;
    printf ("  %-11s %5d fixed nodes\n", electrodes(e).name, nnz (inside));
  end
  printf ("membership: %d points in %.2f s\n", nodes * numel (electrodes), toc);

  fields = numel (electrodes);
  potential = zeros (nodes, fields);
  for e = 1:fields
    potential(node_flag == e, e) = 1;
  end
  coefficient = ones (nodes, 1);  % one material: vacuum
  max_sweeps = 20000;
  tolerance = 1e-7;
  printf ("solving %d fields on %d free nodes (report every 100 sweeps):\n", ...
          fields, nnz (node_flag == -1));
  tic;
  [potential, sweeps, max_change] = laplace_relax (max_sweeps, tolerance, potential, ...
                                                   coefficient, node_flag, mesh.neighbours);
  printf ("solve: %d sweeps, last change %.1e, %s, %.1f s\n", sweeps, max_change, ...
          merge (tolerance > max_change, "converged", "sweep limit reached"), toc);

  % The electrodes enclose the slice, so the exact unit fields sum to 1 at
  % every node; how far the solved ones miss shows how far the solve went.
  free = node_flag == -1;
  printf ("check: the unit fields sum to 1 within %.1e at every free node\n", ...
          max (abs (sum (potential(free, :), 2) - 1)));

  plot_fields (mesh, electrodes, potential, png_file);
  printf ("picture: %s\n", png_file);
end
