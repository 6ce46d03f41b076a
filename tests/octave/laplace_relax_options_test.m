% laplace_relax's options 'Omega', 'Display' and 'Threads' and its fourth output in an
% Octave session: fixed factors bit for bit against relax_reference, factor 1
% the same call as none, the display levels, and every bad option refused
% with its identifier. Exits with status 1 on the first failure.

rand('twister', 20261219);
warning('off', 'backtrace');  % warnings as relax_reference writes them
n = 40;
line_nb = [[1, 1:n-2, n-1]', [2, 3:n, n]'];
line_u = [0; 0.5 * ones(n - 2, 1); 1];
line_flag = [0; -ones(n - 2, 1); 0];
line = {line_u, ones(n, 1), line_flag, line_nb};

%% Fixed factors on random meshes, as the reference
for trial = 1:30
  m = random_mesh();
  omega = 0.2 + 1.79 * rand();
  sweeps = randi(12);
  args = {sweeps, 0, m.potential, m.coefficient, m.node_flag, m.neighbours};
  printed = evalc('[u, s, d, w] = laplace_relax(args{:}, ''Omega'', omega);');
  [expected, expected_text] = relax_reference(sweeps, 0, args{3:end}, omega);
  check(same_bits(u, expected), 'trial %d, factor %.17g: result differs', trial, omega);
  check(strcmp(printed, expected_text), 'trial %d: console "%s"', trial, printed);
  check(s == sweeps && w == omega, 'trial %d: sweeps %g, factor %.17g', trial, s, w);
end

%% Factor 1 and the default display are the call without options
printed_plain = evalc('[u1, s1, d1] = laplace_relax(250, 0, line{:});');
printed_one = evalc('[u2, s2, d2, w2] = laplace_relax(250, 0, line{:}, ''omega'', 1, ''DISPLAY'', ''Iter'');');
check(same_bits(u1, u2) && s1 == s2 && same_bits(d1, d2) && strcmp(printed_plain, printed_one), ...
      'factor 1 differs from the call without options');
check(w2 == 1, 'factor 1 reported as %g', w2);
evalc('[~, ~, ~, w] = laplace_relax(10, 0, line{:});');
check(w == 1, 'no option: factor reported as %g', w);

%% Display levels: only the text changes
limit_text = sprintf('stopping criterion: maximum iteration number reached\n');
printed = evalc('u3 = laplace_relax(250, 0, line{:}, ''Display'', ''final'');');
check(strcmp(printed, limit_text) && same_bits(u3, u1), 'final: "%s"', printed);
printed = evalc('u4 = laplace_relax(250, 0, line{:}, ''Display'', ''off'');');
check(isempty(printed) && same_bits(u4, u1), 'off: "%s"', printed);

%% A good factor converges in far fewer sweeps
[~, gs_sweeps] = laplace_relax(1e6, 1e-10, line{:}, 'Display', 'off');
[u, sor_sweeps] = laplace_relax(1e6, 1e-10, line{:}, 'Omega', 2 / (1 + sin(pi / (n - 1))), ...
                               'Display', 'off');
check(10 * sor_sweeps < gs_sweeps, 'over-relaxed %d sweeps, Gauss-Seidel %d', sor_sweeps, gs_sweeps);
check(max(abs(u - (0:n-1)' / (n - 1))) < 1e-8, 'over-relaxed solve is off');

%% 'auto' estimates the factor; passed back, the factor solves as fast
[u, auto_sweeps, ~, w] = laplace_relax(1e6, 1e-10, line{:}, 'Omega', 'auto', 'Display', 'off');
check(w > 1.5 && w < 2 && 5 * auto_sweeps < gs_sweeps, 'auto: factor %g, %d sweeps', w, auto_sweeps);
check(max(abs(u - (0:n-1)' / (n - 1))) < 1e-8, 'auto solve is off');
[~, again] = laplace_relax(1e6, 1e-10, line{:}, 'Omega', w, 'Display', 'off');
check(again <= auto_sweeps, 'the estimated factor took %d sweeps, auto %d', again, auto_sweeps);
[u2, s2] = laplace_relax(1e6, 1e-10, line{:}, 'omega', 'AUTO', 'Display', 'off');
check(same_bits(u, u2) && s2 == auto_sweeps, 'auto differs between calls');

%% 'Threads': the same bits on any count, on a grid large enough for a team
n = 200;
[x, y] = ndgrid(1:n, 1:n);
inner = x > 1 & x < n & y > 1 & y < n;
id = reshape(1:n^2, n, n);
nb = [id(max(x - 1, 1)(:)), id(min(x + 1, n)(:)), id(:, [1 1:n-1])(:), id(:, [2:n n])(:)];
grid_args = {[x(:) / n, y(:) / n], ones(n^2, 1), -double(inner(:)), nb};
[u1, s1, c1, w1] = laplace_relax(300, 0, grid_args{:}, 'Omega', 'auto', 'Display', 'off', ...
                                 'Threads', 1);
for t = [2 3 8]
  [ut, st, ct, wt] = laplace_relax(300, 0, grid_args{:}, 'Omega', 'auto', 'Display', 'off', ...
                                   'THREADS', t);
  check(same_bits(u1, ut) && st == s1 && same_bits(c1, ct) && same_bits(w1, wt), ...
        '%d threads differ from one', t);
end

%% Bad options
good = {10, 0, line{:}};
bad = {
  'unknown name',            'optionName',  {'Tolerance', 1}
  'numeric name',            'optionName',  {1.5, 'Omega'}
  'cell name',               'optionName',  {{'Omega'}, 1.5}
  'name, NUL, more',         'optionName',  {['Omega' 0 'xyz'], 1.5}
  'name, then a NUL',        'optionName',  {['Display' 0], 'off'}
  'a NUL, then the name',    'optionName',  {[0 'Omega'], 1.5}
  'Omega without a value',   'optionPair',  {'Omega'}
  'Display without a value', 'optionPair',  {'Omega', 1.5, 'Display'}
  'Omega 0',                 'optionValue', {'Omega', 0}
  'Omega 2',                 'optionValue', {'Omega', 2}
  'Omega NaN',               'optionValue', {'Omega', NaN}
  'Omega two values',        'optionValue', {'Omega', [1.5 1.5]}
  'Omega single',            'optionValue', {'Omega', single(1.5)}
  'Omega int32',             'optionValue', {'Omega', int32(1)}
  'Omega complex',           'optionValue', {'Omega', complex(1.5, 0)}
  'Omega sparse',            'optionValue', {'Omega', sparse(1.5)}
  'Omega logical',           'optionValue', {'Omega', true}
  'Omega text',              'optionValue', {'Omega', 'fast'}
  'Display unknown',         'optionValue', {'Display', 'verbose'}
  'auto, NUL, more',         'optionValue', {'Omega', ['auto' 0 'junk']}
  'off, then a NUL',         'optionValue', {'Display', ['off' 0]}
  'Display number',          'optionValue', {'Display', 0}
  'Threads 0',               'optionValue', {'Threads', 0}
  'Threads 2.5',             'optionValue', {'Threads', 2.5}
  'Threads Inf',             'optionValue', {'threads', Inf}
  'Threads int32',           'optionValue', {'Threads', int32(2)}
  'Threads text',            'optionValue', {'Threads', 'all'}
};
bits_before = typecast(line_u, 'uint64');
for b = 1:rows(bad)
  printed = evalc('expect_refused(''laplace_relax'', bad{b, 2}, bad{b, 1}, [good, bad{b, 3}], 4);');
  check(isempty(printed), '%s: printed "%s"', bad{b, 1}, printed);
end
check(isequal(typecast(line_u, 'uint64'), bits_before), 'a refused call changed potential');
