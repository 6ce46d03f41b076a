function memory_level_check(module, share, shares)
%MEMORY_LEVEL_CHECK  Call MODULE many times in this session for each kind of
%   call, valid or refused at each stage of the checks, and fail when the
%   session's resident memory grows by more than a few bytes a call. Each kind
%   is warmed up first so that the allocator settles, then called in rounds:
%   the allocator grows or trims its heap by a megabyte now and then, a leak
%   grows it in every round, so the median round is judged. A leak of 64
%   bytes a call shows as half a megabyte a round. Prints the bytes per call
%   of every kind on stderr (the module's own console output may be sent away).
%   MEMORY_LEVEL_CHECK(MODULE, SHARE, SHARES) takes kinds SHARE,
%   SHARE + SHARES, ... only, so that sessions side by side share the kinds out.
if nargin < 3
  [share, shares] = deal(1, 1);
end
warmup = 3000;
rounds = 5;
calls = 8000;  % a round
bound = 16;  % bytes per call
% Under a preloaded sanitizer runtime freed blocks wait in its quarantine and
% LeakSanitizer checks for leaks instead (scripts/memcheck.sh): a short run.
sanitized = ~isempty(strfind(getenv('LD_PRELOAD'), 'asan'));
if sanitized
  [warmup, rounds, calls] = deal(10, 1, 200);
end
kinds = call_kinds(module);
failed = {};
for k = share:shares:rows(kinds)
  [name, nout, args] = kinds{k, 1:3};
  warned = columns(kinds) > 3 && ~isempty(kinds{k, 4});
  if warned
    warning(kinds{k, 4}, 'laplace_relax:nonFinite');
  end
  run_calls(module, nout, args, warmup, warned);
  growth = zeros(1, rounds);
  for r = 1:rounds
    before = resident_bytes();
    run_calls(module, nout, args, calls, warned);
    growth(r) = resident_bytes() - before;
  end
  if warned
    warning('on', 'laplace_relax:nonFinite');
  end
  per_call = median(growth) / calls;
  fprintf(stderr, '%s %-28s %8.1f bytes per call\n', module, name, per_call);
  if per_call > bound
    failed{end + 1} = name;
  end
end
if ~isempty(failed) && ~sanitized
  error('memory_level_check:grew', '%s: resident memory grew by more than %d bytes a call: %s', ...
        module, bound, strjoin(failed, ', '));
end
end

% CAPTURED: through evalc, so that thousands of warnings shown do not fill
% the log.
function run_calls(module, nout, args, calls, captured)
out = cell(1, nout);
for i = 1:calls
  try
    if captured
      evalc('[out{:}] = feval(module, args{:});');
    elseif nout == 0
      feval(module, args{:});
    else
      [out{:}] = feval(module, args{:});
    end
  catch
  end
end
end

function bytes = resident_bytes()
pages = sscanf(fileread('/proc/self/statm'), '%d');
bytes = pages(2) * 4096;
end

% {name, outputs, arguments[, state of the laplace_relax:nonFinite warning]}:
% one row for each way through the module.
function kinds = call_kinds(module)
switch module
  case 'laplace_relax'
    kinds = relax_kinds();
  case 'inside_ring_sector'
    kinds = membership_kinds({[1 0.5 0.2]}, 'point');
  case 'inside_ring_sector_points'
    kinds = [membership_kinds({rand(50, 3)}, 'points');
             {'refused: pointColumns', 1, {rand(50, 2), [0 0 0], ring_sector()}}];
  otherwise
    error('memory_level_check:module', 'no call kinds for %s', module);
end
end

function sector = ring_sector()
sector = [0 0 0.5 2 -1 1 0 90];
end

function kinds = membership_kinds(point, name)
margin = [0 0 0];
sector = ring_sector();
valid = [point, {margin, sector}];
kinds = {
  'valid', 1, valid;
  'valid, no output', 0, valid;
  'refused: nargin', 1, valid(1:2);
  'refused: nargout', 2, valid;
  'refused: notDouble', 1, [point, {single(margin), sector}];
  'refused: complex', 1, [point, {margin, complex(sector)}];
  'refused: sparse', 1, [point, {sparse(margin), sector}];
  'refused: notMatrix', 1, [point, {ones(1, 3, 2), sector}];
  'refused: tooFewValues', 1, [point, {margin, sector(1:7)}]};
end

function kinds = relax_kinds()
% A chain of 20 nodes, the two ends fixed.
n = 20;
potential = rand(n, 1);
coefficient = ones(n, 1);
flag = [0; -ones(n - 2, 1); 0];
neighbours = [[0; (1:n - 2)'; 0], [0; (3:n)'; 0]];
far = neighbours;
far(5, 1) = n + 5;  % a free node names node 25 of 20
valid = {3, 0, potential, coefficient, flag, neighbours};
with = @(slot, value) [valid(1:slot - 1), {value}, valid(slot + 1:end)];
weightless = with(4, zeros(n, 1));  % every free node gets 0/0: a nonFinite warning
kinds = {
  'valid, one output', 1, valid;
  'valid, three outputs', 3, valid;
  'valid, max_sweeps 0', 1, with(1, 0);
  'refused: nargin', 1, valid(1:5);
  'valid, four outputs and options', 4, [valid, {'Omega', 1.5, 'Display', 'off'}];
  'valid, automatic factor', 1, [valid, {'omega', 'auto', 'display', 'off'}];
  'valid, multigrid', 4, [valid, {'Method', 'multigrid', 'Display', 'off'}];
  'valid, multigrid to the end', 1, [with(2, 1e-12), {'Method', 'multigrid', 'Display', 'off'}];
  'valid, multigrid sweeping', 1, [with(4, zeros(n, 1)), {'Method', 'multigrid'}];
  'refused: optionConflict', 1, [valid, {'Method', 'multigrid', 'Omega', 1.5}];
  'refused: nargout', 5, valid;
  'refused: notDouble', 1, with(2, single(0));
  'refused: complex', 1, with(3, complex(potential));
  'refused: sparse', 1, with(4, sparse(coefficient));
  'refused: notMatrix', 1, with(3, ones(n, 1, 2));
  'refused: tooFewValues', 1, with(1, []);
  'refused: tooLarge', 1, with(3, zeros(2^31, 0));
  'refused: neighbourCount', 1, with(6, ones(n, 7));
  'refused: nodeCount', 1, with(5, [flag; 0]);
  'refused: neighbourIndex', 1, with(6, far);
  'refused: coefficient short', 1, with(4, ones(n - 1, 1));
  'refused: optionName', 1, [valid, {'Tolerance', 1}];
  'refused: optionPair', 1, [valid, {'Omega'}];
  'refused: optionValue', 1, [valid, {'Display', 'loud'}]};
kinds(:, 4) = {''};
kinds(end + 1, :) = {'valid, nonFinite warning', 1, weightless, 'on'};
kinds(end + 1, :) = {'valid, nonFinite warning off', 1, weightless, 'off'};
kinds(end + 1, :) = {'valid, nonFinite warning error', 1, weightless, 'error'};
end
