% laplace_relax in an Octave session: results and console text bit for bit
% against relax_reference, the caller's arrays untouched, and every bad
% argument refused with a laplace_relax:* error while the session goes on.
% Exits with status 1 on the first failure.

rand('twister', 20261218);
warning('off', 'backtrace');  % warnings as relax_reference writes them
limit_text = sprintf('stopping criterion: maximum iteration number reached\n');

%% Random meshes: result and console exactly as the reference
for trial = 1:60
  m = random_mesh();
  tolerance = 0;
  if mod(trial, 3) == 0
    tolerance = 1e-3;
  end
  sweeps = randi(25);
  args = {sweeps, tolerance, m.potential, m.coefficient, m.node_flag, m.neighbours};
  bits_before = cellfun(@(a) typecast(a(:), 'uint64'), args, 'UniformOutput', false);
  printed = evalc('u = laplace_relax(args{:});');
  [expected, expected_text] = relax_reference(sweeps, tolerance, args{3:end});
  check(same_bits(u, expected), 'trial %d: result differs from the reference', trial);
  check(strcmp(printed, expected_text), 'trial %d: console "%s", expected "%s"', ...
        trial, printed, expected_text);
  bits_after = cellfun(@(a) typecast(a(:), 'uint64'), args, 'UniformOutput', false);
  check(isequal(bits_before, bits_after), 'trial %d: an argument changed', trial);
end

%% A long solve: reports after sweeps 0, 100 and 200, then the limit
n = 40;
line_nb = [[1, 1:n-2, n-1]', [2, 3:n, n]'];
line_u = [0; 0.5 * ones(n - 2, 1); 1];
line_flag = [0; -ones(n - 2, 1); 0];
printed = evalc('u = laplace_relax(250, 0, line_u, ones(n, 1), line_flag, line_nb);');
[expected, expected_text] = relax_reference(250, 0, line_u, ones(n, 1), line_flag, line_nb);
check(same_bits(u, expected), 'long solve: result differs');
check(strcmp(printed, expected_text), 'long solve: console "%s"', printed);
check(numel(strfind(printed, 'it=')) == 3, 'long solve: expected three reports');

%% Sweep limits: truncation and the values that run no sweep
chain_u = [0 1; 0.5 0.5; 0.5 0.5; 1 0];
chain_c = [1; 2; 3; 4];
chain_flag = [0; -1; -1; 1];
chain_nb = [0 0; 1 3; 2 4; 0 0];   % fixed rows padded with 0
limits = {0, 0; -3, 0; 0.7, 0; -0.5, 0; NaN, 0; Inf, 0; -Inf, 0; 2^31, 0; ...
          -2^31 - 1, 0; 2.9, 2; [3 100], 3};
for l = 1:rows(limits)
  printed = evalc('u = laplace_relax(limits{l, 1}, 0, chain_u, chain_c, chain_flag, chain_nb);');
  [expected, expected_text] = relax_reference(limits{l, 2}, 0, chain_u, chain_c, chain_flag, ...
                                              chain_nb);
  check(same_bits(u, expected), 'sweep limit %g: result differs', limits{l, 1}(1));
  check(strcmp(printed, expected_text), 'sweep limit %g: console "%s"', limits{l, 1}(1), printed);
end
printed = evalc('u = laplace_relax(0, 0, chain_u, chain_c, chain_flag, chain_nb);');
check(strcmp(printed, limit_text) && same_bits(u, chain_u), 'limit 0: not just the limit message');

%% Shapes the module accepts
evalc('u = laplace_relax(5, 0, chain_u, chain_c, -ones(1, 4), [2 3; 0 0; 0 0; 0 0]);');
expected = relax_reference(5, 0, chain_u, chain_c, -1, [2 3; 0 0; 0 0; 0 0]);
check(same_bits(u, expected) && same_bits(u(2:end, :), chain_u(2:end, :)), ...
      '1xN node_flag: only node 1 may change');
evalc('u = laplace_relax(5, 0, chain_u, chain_c, [-1; -1], [2 2; 1 3; NaN -7; Inf 0]);');
expected = relax_reference(5, 0, chain_u, chain_c, [-1; -1], [2 2; 1 3; NaN -7; Inf 0]);
check(same_bits(u, expected) && same_bits(u(3:end, :), chain_u(3:end, :)), ...
      'fewer flags than rows: rows beyond them changed');
evalc('u = laplace_relax(5, NaN, chain_u, chain_c(1:3), [0; -1], [0 0; 2 3.99]);');
expected = relax_reference(5, NaN, chain_u, chain_c(1:3), [0; -1], [0 0; 2 3.99]);
check(same_bits(u, expected), 'coefficient only for swept and named nodes');
evalc('u = laplace_relax(3, 0, zeros(0, 3), [], zeros(0, 1), zeros(0, 1));');
check(isequal(size(u), [0 3]), 'empty potential: result size');
% Octave keeps eye() as a diagonal matrix and 1:4 as a range: read as full.
evalc('u = laplace_relax(5, 0, eye(4), 1:4, chain_flag, chain_nb);');
expected = relax_reference(5, 0, full(eye(4)), (1:4)', chain_flag, chain_nb);
check(same_bits(u, expected), 'diagonal-matrix potential, range coefficient');

%% Every bad argument is refused with its identifier
good = {10, 0, chain_u, chain_c, chain_flag, chain_nb};
with = @(slot, value) [good(1:slot - 1), {value}, good(slot + 1:end)];
with_nb = @(row, col, number) with(6, subsasgn(chain_nb, substruct('()', {row, col}), number));
bad = {
  'no arguments',                     'nargin',         {}
  'five arguments',                   'nargin',         good(1:5)
  'int32 max_sweeps',                 'notDouble',      with(1, int32(10))
  'single tolerance',                 'notDouble',      with(2, single(0))
  'logical potential',                'notDouble',      with(3, chain_u > 0)
  'char coefficient',                 'notDouble',      with(4, 'abcd')
  'cell node_flag',                   'notDouble',      with(5, {0; -1; -1; 1})
  'struct neighbours',                'notDouble',      with(6, struct('nb', chain_nb))
  'function handle neighbours',       'notDouble',      with(6, @sin)
  'uint8 potential',                  'notDouble',      with(3, uint8(chain_u))
  'sparse logical node_flag',         'notDouble',      with(5, sparse(chain_flag > 0))
  'complex potential',                'complex',        with(3, complex(chain_u, 0))
  'complex tolerance',                'complex',        with(2, 1i)
  'sparse coefficient',               'sparse',         with(4, sparse(chain_c))
  'sparse neighbours',                'sparse',         with(6, sparse(chain_nb))
  '3-D potential',                    'notMatrix',      with(3, ones(4, 1, 2))
  '3-D node_flag',                    'notMatrix',      with(5, -ones(4, 1, 2))
  'empty max_sweeps',                 'tooFewValues',   with(1, [])
  'empty tolerance',                  'tooFewValues',   with(2, zeros(1, 0))
  '4x0 node_flag',                    'tooFewValues',   with(5, zeros(4, 0))
  'coefficient without node 2',       'tooFewValues',   with(4, 1)
  'coefficient without named node 4', 'tooFewValues',   with(4, [1; 2; 3])
  '2^31 potential rows',              'tooLarge',       with(3, zeros(2^31, 0))
  '2^31 node_flag rows',              'tooLarge',       with(5, zeros(2^31, 0))
  'K = 0',                            'neighbourCount', with(6, zeros(4, 0))
  'K = 7',                            'neighbourCount', with(6, ones(4, 7))
  'more flags than potential rows',   'nodeCount',      with(5, -ones(5, 1))
  'more flags than neighbour rows',   'nodeCount',      with(6, chain_nb(1:3, :))
  'neighbour 0',                      'neighbourIndex', with_nb(2, 1, 0)
  'neighbour 0.5',                    'neighbourIndex', with_nb(2, 1, 0.5)
  'neighbour -1',                     'neighbourIndex', with_nb(2, 2, -1)
  'neighbour 5 of 4 rows',            'neighbourIndex', with_nb(3, 2, 5)
  'neighbour NaN',                    'neighbourIndex', with_nb(3, 1, NaN)
  'neighbour Inf',                    'neighbourIndex', with_nb(3, 2, Inf)
  'neighbour -Inf',                   'neighbourIndex', with_nb(2, 2, -Inf)
};
bits_before = typecast(chain_u(:), 'uint64');
for b = 1:rows(bad)
  expect_refused('laplace_relax', bad{b, 2}, bad{b, 1}, bad{b, 3});
end
expect_refused('laplace_relax', 'nargout', 'five outputs', good, 5);
check(isequal(typecast(chain_u(:), 'uint64'), bits_before), 'a refused call changed potential');

% The session goes on, and the module still solves.
printed = evalc('u = laplace_relax(good{:});');
[expected, expected_text] = relax_reference(10, 0, good{3:end});
check(same_bits(u, expected) && strcmp(printed, expected_text), 'solve after the errors differs');

%% A solve that turns finite values non-finite warns, after the same numbers
% A chain whose free nodes weigh nothing: 0/0 at all three, in both fields.
weightless = {[0 1; 0.5 0.5; 0.5 0.5; 0.5 0.5; 1 0], [1; 0; 0; 0; 1], [0; -1; -1; -1; 0], ...
              [1 2; 1 3; 2 4; 3 5; 4 5]};
[expected, expected_text] = relax_reference(20, 0, weightless{:});
check(all(isnan(expected(2:4, :))(:)), 'the weightless chain does not turn NaN');
lastwarn('');
printed = evalc('u = laplace_relax(20, 0, weightless{:});');
[message, identifier] = lastwarn();
check(strcmp(identifier, 'laplace_relax:nonFinite'), 'warning "%s"', identifier);
check(~isempty(strfind(message, '3 free nodes in 2 fields')), 'warning message "%s"', message);
check(same_bits(u, expected) && strcmp(printed, expected_text), 'the warned solve differs');
% Turned off as every warning is: the same numbers and text, nothing else.
warning('off', 'laplace_relax:nonFinite');
lastwarn('');
printed = evalc('[u, sweeps] = laplace_relax(20, 0, weightless{:});');
check(isempty(lastwarn()), 'a warning turned off still came: %s', lastwarn());
check(same_bits(u, expected) && sweeps == 20 && ...
      strcmp(printed, regexprep(expected_text, 'warning: [^\n]*\n', '')), ...
      'with the warning off the solve differs: "%s"', printed);
warning('on', 'laplace_relax:nonFinite');
% Turned into an error, it is raised with the same identifier; the session goes on.
warning('error', 'laplace_relax:nonFinite');
expect_refused('laplace_relax', 'nonFinite', 'warning made an error', [{20, 0}, weightless]);
warning('on', 'laplace_relax:nonFinite');
printed = evalc('u = laplace_relax(good{:});');
[expected, expected_text] = relax_reference(10, 0, good{3:end});
check(same_bits(u, expected) && strcmp(printed, expected_text), 'solve after the warnings differs');

%% Help text from the file beside the module
check_help('laplace_relax');

exit(0);
