function output_dir = make_modules(output_dir)
%MAKE_MODULES  Build the compiled modules inside MATLAB or GNU Octave.
%   MAKE_MODULES compiles every module listed in modules.txt with the host's
%   own compiler driver (mex in MATLAB, mkoctfile --mex in Octave) and writes
%   the modules, their help files and Contents.m into build-host/matlab or
%   build-host/octave beside this file. For users without CMake.
%
%   MAKE_MODULES(OUTPUT_DIR) writes them into OUTPUT_DIR instead.
%   DIR = MAKE_MODULES(...) returns the folder; add it with ADDPATH(DIR).
%
%   Floating-point contraction (fused multiply-add) is turned off, so the
%   modules give the same results, bit for bit, as every other build. In
%   GNU Octave the multigrid's sources are compiled at -O3, as CMake builds
%   them (its calls of several fields run up to a third faster), unless
%   CXXFLAGS is set: then its flags are the ones used for every source.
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
includes = strcat('-I', fullfile(root, {'host', 'problem', 'relax', 'multigrid', 'ring_sector', 'gateways', 'threads'}));
modules = module_list(fullfile(root, 'modules.txt'));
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
own_flags = isempty(flags);
if own_flags
  restore = onCleanup(@() unsetenv('CXXFLAGS'));
  flags = mkoctfile('-p', 'CXXFLAGS');
else
  restore = onCleanup(@() setenv('CXXFLAGS', flags));
end
flags = [strtrim(flags) ' -std=c++17 -ffp-contract=off'];
setenv('CXXFLAGS', flags);
% Export mexFunction only, as the CMake build does, where the linker can say
% so; on Windows mkoctfile links Octave's import libraries itself.
link = {};
if ismac()
  link = {'-Wl,-exported_symbol,_mexFunction'};
elseif isunix()
  link = {['-Wl,--version-script=' fullfile(root, 'host', 'mex_exports.map')]};
end
object_dir = tempname();
mkdir(object_dir);
remove_objects = onCleanup(@() confirm_and_remove(object_dir));
multigrid_flags = flags;
if own_flags
  multigrid_flags = [flags ' -O3'];
end
sources = multigrid_objects(sources, includes, multigrid_flags, object_dir);
setenv('CXXFLAGS', flags);
mkoctfile('--mex', includes{:}, link{:}, '-o', fullfile(output_dir, [name '.mex']), sources{:});
end

% The multigrid's sources compiled to objects with `flags` (-O3 unrolls and
% vectorises its loops over a node's fields: the same operations in each
% field, so the same results): the sources with those objects in their place.
function sources = multigrid_objects(sources, includes, flags, object_dir)
setenv('CXXFLAGS', flags);
multigrid = ~cellfun(@isempty, regexp(sources, '[\\/]multigrid[\\/][^\\/]+\.cpp$', 'once'));
for s = reshape(find(multigrid), 1, [])
  [~, base] = fileparts(sources{s});
  object = fullfile(object_dir, [base '.o']);
  mkoctfile('--mex', '-c', includes{:}, '-o', object, sources{s});
  sources{s} = object;
end
end

function confirm_and_remove(folder)
confirm = confirm_recursive_rmdir(false);
rmdir(folder, 's');
confirm_recursive_rmdir(confirm);
end

function build_for_matlab(output_dir, name, includes, sources)
mex('-outdir', output_dir, '-output', name, matlab_compiler_flags(), includes{:}, sources{:});
end

% C++17 and no contraction, in the variable that the selected compiler's
% options file passes to it: COMPFLAGS for Microsoft Visual C++ (and Intel on
% Windows), CXXFLAGS for g++ on Linux, MinGW-w64 g++ on Windows and Xcode's
% clang++ on macOS.
function flags = matlab_compiler_flags()
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(compiler)
  error('make_modules:compiler', 'no C++ compiler is selected: run mex -setup C++');
end
if ispc() && ~strcmpi(compiler(1).Manufacturer, 'GNU')
  flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
else
  flags = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
end
end

% The modules of modules.txt: a line with a module's name and its help file,
% then its sources on indented lines; # starts a comment line.
function modules = module_list(file)
lines = regexp(fileread(file), '\r?\n', 'split');
modules = struct('name', {}, 'help', {}, 'sources', {});
for l = 1:numel(lines)
  line = lines{l};
  words = regexp(strtrim(line), '\s+', 'split');
  if isempty(words{1}) || words{1}(1) == '#'
    continue;
  end
  if any(line(1) == sprintf(' \t'))
    if isempty(modules)
      error('make_modules:modules', '%s: sources before the first module: %s', file, line);
    end
    modules(end).sources = [modules(end).sources, words];
  elseif numel(words) == 2
    modules(end + 1) = struct('name', words{1}, 'help', words{2}, 'sources', {{}});
  else
    error('make_modules:modules', '%s: expected "NAME HELP_FILE", got: %s', file, line);
  end
end
if isempty(modules)
  error('make_modules:modules', 'no modules in %s', file);
end
end
