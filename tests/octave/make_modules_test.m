% make_modules.m in Octave: builds every module into a fresh folder with
% mkoctfile, and the modules it writes load, solve as the reference does and
% carry their help. Exits with status 1 on the first failure.

source_dir = fileparts(fileparts(fileparts(mfilename('fullpath'))));
addpath(source_dir);
output_dir = tempname();
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(output_dir, 's'));
evalc('make_modules(output_dir);');

for file = {'laplace_relax.mex', 'laplace_relax.m', 'inside_ring_sector.mex', ...
            'inside_ring_sector.m', 'inside_ring_sector_points.mex', ...
            'inside_ring_sector_points.m', 'Contents.m'}
  check(exist(fullfile(output_dir, file{1}), 'file') > 0, 'make_modules wrote no %s', file{1});
end
addpath(output_dir);
check(strcmp(which('laplace_relax'), fullfile(output_dir, 'laplace_relax.mex')), ...
      'laplace_relax is not the module just built: %s', which('laplace_relax'));

rand('twister', 7);
warning('off', 'backtrace');  % warnings as relax_reference writes them
for trial = 1:10
  m = random_mesh();
  args = {20, 0, m.potential, m.coefficient, m.node_flag, m.neighbours};
  printed = evalc('u = laplace_relax(args{:});');
  [expected, expected_text] = relax_reference(20, 0, args{3:end});
  check(same_bits(u, expected) && strcmp(printed, expected_text), 'trial %d differs', trial);
end
expect_refused('laplace_relax', 'neighbourCount', 'K = 7', {1, 0, 1, 1, -1, ones(1, 7)});

check(inside_ring_sector([1 1 0.5], [0 0 0], [2 1 0 0 1 0 0 90]) == 1, 'inside_ring_sector');
expect_refused('inside_ring_sector', 'tooFewValues', 'short sector', {[1 1 0.5], [0 0 0], 1:7});

text = evalc('help inside_ring_sector');
check(~isempty(strfind(text, 'INSIDE_RING_SECTOR')), 'no help text: "%s"', text);
text = evalc('help(output_dir)');
check(~isempty(strfind(text, 'laplace_relax')), 'no Contents.m listing: "%s"', text);

exit(0);
