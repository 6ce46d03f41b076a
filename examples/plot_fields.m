function plot_fields (mesh, electrodes, potential, history, png_file)
  % One panel per unit field, then a deflector (+1 V on segment +x, -1 V on
  % segment -x) and a quadrupole (+1 V, -1 V alternating on the segments),
  % each the sum of unit fields times the electrode voltages. Electrodes
  % are outlined in white; black lines are equipotentials. The last panel
  % shows the largest change per sweep or iteration of history.gauss_seidel,
  % history.auto and history.multigrid (fields sweep and change).

  % Without a display Octave plots through gnuplot: no need to hear that the
  % qt toolkit is preferred, or that Ghostscript (which cairo PNG output does
  % not use) is missing.
  warning ("off", "Octave:gnuplot-graphics", "local");
  warning ("off", "print:nogs", "local");
  fields = numel (electrodes);
  panels = [num2cell(eye (fields), 1), ...
            {[0 1 0 -1 0 0]'}, {[0 1 -1 1 -1 0]'}];
  titles = [arrayfun(@(e) sprintf ("%s at 1 V, others 0", e.name), electrodes, ...
                     "UniformOutput", false), ...
            {"deflector: +x at +1 V, -x at -1 V", "quadrupole: segments +1/-1 V"}];

  figure ("visible", "off", "position", [0 0 1500 1200]);
  for p = 1:numel (panels)
    subplot (3, 3, p);
    plot_panel (mesh, electrodes, potential * panels{p}, titles{p});
  end
  subplot (3, 3, 9);
  plot_changes (history);
  if (strcmp (graphics_toolkit (), "gnuplot"))
    print ("-dpngcairo", "-r100", png_file);
  else
    print ("-dpng", "-r100", png_file);
  end
  close all;
end

function plot_panel (mesh, electrodes, values, heading)
  field = NaN (size (mesh.grid_node));   % outside the mesh: blank
  inside = mesh.grid_node > 0;
  field(inside) = values(mesh.grid_node(inside));
  lowest = min (0, min (values));

  imagesc (mesh.x, mesh.y, field, [lowest, 1]);
  axis ("xy", "equal", "tight");
  hold on;
  contour (mesh.x, mesh.y, field, lowest + (0.1:0.1:0.9) * (1 - lowest), "k");
  blank_outside_disc (mesh);
  for e = 1:numel (electrodes)
    [x, y] = ring_sector_outline (electrodes(e).sector);
    plot (x, y, "w", "linewidth", 1.5);
  end
  hold off;
  colorbar ();
  title (heading);
  xlabel ("x / mm");
  ylabel ("y / mm");
end

function plot_changes (history)
  lines = loglog (history.gauss_seidel.sweep, history.gauss_seidel.change, "b", ...
                  history.auto.sweep, history.auto.change, "r.-", ...
                  history.multigrid.sweep, history.multigrid.change, "k.-");
  set (lines, "linewidth", 1.5);
  grid on;
  legend ("exact Gauss-Seidel", "'Omega','auto'", "'Method','multigrid'", ...
          "location", "northeast");
  title ("largest change, each method to the same error");
  xlabel ("sweep (Gauss-Seidel, 'auto') or iteration (multigrid)");
  ylabel ("largest change");
end

% White over the corners of the grid, which are not part of the mesh.
function blank_outside_disc (mesh)
  r = mesh.radius;
  w = max (abs ([mesh.x, mesh.y])) + abs (mesh.x(2) - mesh.x(1));
  t = linspace (0, 2 * pi, 361);
  % Around the square, in to the circle, round it the other way, back out.
  x = [w, w, -w, -w, w, w, r * cos(-t)];
  y = [0, w, w, -w, -w, 0, r * sin(-t)];
  patch (x, y, "w", "edgecolor", "none");
end
