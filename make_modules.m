function output_dir = make_modules(output_dir)
%MAKE_MODULES  Build the compiled modules inside MATLAB or GNU Octave.
%   MAKE_MODULES compiles every module listed in CMakeLists.txt with the host's
%   own compiler driver (mex in MATLAB, mkoctfile --mex in Octave) and writes
%   the modules, their help files and Contents.m into build-host/matlab or
%   build-host/octave beside this file. For users without CMake.
%
%   MAKE_MODULES(OUTPUT_DIR) writes them into OUTPUT_DIR instead.
%   DIR = MAKE_MODULES(...) returns the folder; add it with ADDPATH(DIR).
%
%   Floating-point contraction (fused multiply-add) is turned off, so the
%   modules give the same results, bit for bit, as every other build.
%
%   See also LAPLACE_RELAX, INSIDE_RING_SECTOR, MEX, MKOCTFILE.

root = fileparts(mfilename('fullpath'));
in_octave = exist('OCTAVE_VERSION', 'builtin') > 0;
if nargin < 1
  hosts = {'matlab', 'octave'};
  output_dir = fullfile(root, 'build-host', hosts{in_octave + 1});
end
if ~exist(output_dir, 'dir')
  mkdir(output_dir);
end

% Our stand-in host/include/mex.h must stay off the include path: each host
% brings its own.
includes = strcat('-I', fullfile(root, {'host', 'relax', 'ring_sector'}));
modules = cmake_modules(fullfile(root, 'CMakeLists.txt'));
for m = 1:numel(modules)
  module = modules(m);
  sources = fullfile(root, module.sources);
  fprintf('%s\n', module.name);
  if in_octave
    build_for_octave(root, output_dir, module.name, includes, sources);
  else
    build_for_matlab(output_dir, module.name, includes, sources);
  end
  copyfile(fullfile(root, module.help), fullfile(output_dir, [module.name '.m']));
end
copyfile(fullfile(root, 'Contents.m'), fullfile(output_dir, 'Contents.m'));
end

function build_for_octave(root, output_dir, name, includes, sources)
flags = getenv('CXXFLAGS');
if isempty(flags)
  restore = onCleanup(@() unsetenv('CXXFLAGS'));
  flags = mkoctfile('-p', 'CXXFLAGS');
else
  restore = onCleanup(@() setenv('CXXFLAGS', flags));
end
setenv('CXXFLAGS', [strtrim(flags) ' -std=c++17 -ffp-contract=off']);
link = {};
if isunix() && ~ismac()
  % Export mexFunction only, as the CMake build does.
  link = {['-Wl,--version-script=' fullfile(root, 'host', 'mex_exports.map')]};
end
mkoctfile('--mex', includes{:}, link{:}, '-o', fullfile(output_dir, [name '.mex']), sources{:});
end

function build_for_matlab(output_dir, name, includes, sources)
if ispc()
  flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
else
  flags = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
end
mex('-outdir', output_dir, '-output', name, flags, includes{:}, sources{:});
end

% Each add_host_modules(NAME HELP file SOURCES ${LIST}) call of CMakeLists.txt
% with the files of its set(LIST ...): the one list of every module's sources.
function modules = cmake_modules(cmake_file)
text = fileread(cmake_file);
calls = regexp(text, ...
  'add_host_modules\(\s*(\w+)\s+HELP\s+(\S+)\s+SOURCES\s+\$\{(\w+)\}\s*\)', 'tokens');
modules = struct('name', {}, 'help', {}, 'sources', {});
for c = 1:numel(calls)
  list = regexp(text, ['set\(\s*' calls{c}{3} '\s+([^)]*)\)'], 'tokens', 'once');
  if isempty(list)
    error('make_modules:sources', 'no set(%s ...) in %s', calls{c}{3}, cmake_file);
  end
  sources = regexp(strtrim(list{1}), '\s+', 'split');
  modules(end + 1) = struct('name', calls{c}{1}, 'help', calls{c}{2}, 'sources', {sources});
end
if isempty(modules)
  error('make_modules:modules', 'no add_host_modules(...) calls in %s', cmake_file);
end
end
