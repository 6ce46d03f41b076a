function u = face_values (angle, height, fixed, fields)
  % Start values of the benchmark meshes: 0 at free nodes; at fixed node i,
  % field f holds (1 + cos(f * angle(i) + f)) / 2 * height(i).
  u = zeros (numel (angle), fields);
  for f = 1:fields
    u(fixed, f) = (1 + cos (f * angle(fixed) + f)) / 2 .* height(fixed);
  end
end
