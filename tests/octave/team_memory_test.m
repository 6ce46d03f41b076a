% A large multigrid call on a team of threads leaves the session holding no
% more memory than the same call on one thread: what the team's members
% allocate and free must not stay behind in their allocators' arenas, where
% the session's own allocations cannot use it. Each way is called until the
% session's resident memory settles; the team's may then lie at most 2 MB a
% member above one thread's. Equal coefficients and a linear function on the
% rim make that function the exact solution, which the converged call must
% meet within the tolerance. Exits with status 1 on failure.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
if ~exist('/proc/self/statm', 'file')
  disp('team_memory_test: no /proc/self/statm here; nothing to measure');
  return;
end
mesh = grid_mesh(400, 1);  % about 5e5 nodes
n = rows(mesh.points);
rim = any(mesh.neighbours == 0, 2);
node_flag = -ones(n, 1);
node_flag(rim) = 0;
exact = (mesh.points(:, 1) + 0.5 * mesh.points(:, 2)) / 400;
potential0 = zeros(n, 1);
potential0(rim) = exact(rim);
coefficient = ones(n, 1);
members = 8;

resident = @() sscanf(fileread('/proc/self/statm'), '%d')(2) * 4096;
function settled = settled_memory(resident, solve)
  settled = Inf;
  for k = 1:4
    x = solve(); clear x;
    now = resident();
    if k > 2 && now >= settled
      break;
    end
    settled = now;
  end
end
solve = @(threads) laplace_relax(30, 1e-6, potential0, coefficient, node_flag, mesh.neighbours, ...
                                 'Method', 'multigrid', 'Display', 'off', 'Threads', threads);
alone = settled_memory(resident, @() solve(1));
team = settled_memory(resident, @() solve(members));
extra = (team - alone) / 1e6;
fprintf('team_memory_test: %d nodes; after %d threads'' calls %+.1f MB against one thread''s\n', ...
        n, members, extra);
check(extra <= 2 * (members - 1), ...
      'a team of %d left %.1f MB more in the session than one thread', members, extra);
[u, ~, bound] = solve(members);
check(bound < 1e-6, 'not converged: bound %g', bound);
check(max(abs(u - exact)) <= 1e-6, 'error %g against the exact solution', max(abs(u - exact)));
