% laplace_relax in an Octave session with arrays at and beyond the 32-bit
% counts, and a table of ten million rows whose one bad entry is at the end:
% each refused with a clear message, and repeated refusals keep no memory.
% Uses check.m and expect_refused.m of tests/octave. Exits with status 1 on
% the first failure.

rss = @() sscanf(fileread('/proc/self/statm'), '%d')(2) * 4096;

%% Empty arrays whose other dimension passes 2^31 - 1 (they cost nothing to make)
expect_refused('laplace_relax', 'tooLarge', '2^31 x 0 potential', ...
               {1, 0, zeros(2^31, 0), [], zeros(0, 1), zeros(0, 1)});
expect_refused('laplace_relax', 'tooLarge', '0 x 2^31 potential', ...
               {1, 0, zeros(0, 2^31), [], zeros(0, 1), zeros(0, 1)});
expect_refused('laplace_relax', 'tooLarge', '2^32 + 1 node_flag rows', ...
               {1, 0, zeros(4, 1), ones(4, 1), zeros(2^32 + 1, 0), zeros(4, 1)});
expect_refused('laplace_relax', 'tooLarge', '0 x (2^32 + 2) neighbours (K = 2 if wrapped)', ...
               {1, 0, zeros(4, 1), ones(4, 1), zeros(0, 1), zeros(0, 2^32 + 2)});
% The widest empty potential is solved, without a scratch row per column.
printed = evalc('u = laplace_relax(5, 0, zeros(0, 2^31 - 1), [], zeros(0, 1), zeros(0, 1));');
check(isequal(size(u), [0, 2^31 - 1]), 'empty potential: result of size %s', mat2str(size(u)));
check(~isempty(strfind(printed, 'stopping criterion')), 'empty potential: console "%s"', printed);

%% Ten million free nodes in a ring (node i names node i + 1), K = 1
n = 1e7;
u = zeros(n, 1);
c = ones(n, 1);
flag = -ones(n, 1);
nb = [2:n, 1]';
nb(end) = n + 1;   % the one bad entry
c_short = ones(n - 1, 1);
nb_ok = [2:n, 1]';
before = rss();
for call = 1:3
  try
    laplace_relax(1, 0, u, c, flag, nb);
    check(false, '10^7 rows: a bad last entry was accepted');
  catch err
    check(strcmp(err.identifier, 'laplace_relax:neighbourIndex'), '10^7 rows: %s', err.identifier);
    check(~isempty(strfind(err.message, 'entry (10000000,1) of free node 10000000 is 10000001')), ...
          '10^7 rows: message "%s"', err.message);
  end
  expect_refused('laplace_relax', 'tooFewValues', '10^7 rows, coefficient one short', ...
                 {1, 0, u, c_short, flag, nb_ok});
end
grown = rss() - before;
% Under a preloaded sanitizer runtime freed blocks wait in its quarantine and
% LeakSanitizer checks for leaks instead (scripts/memcheck.sh).
sanitized = ~isempty(strfind(getenv('LD_PRELOAD'), 'asan'));
check(sanitized || grown < 50e6, '10^7 rows: resident memory grew by %d bytes', grown);
check(isequal(nb(end), n + 1) && isequal(u, zeros(n, 1)), '10^7 rows: an argument changed');
printf('huge inputs: refused; resident memory %+d bytes after six refused 10^7-row calls\n', grown);
