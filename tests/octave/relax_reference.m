function [u, console] = relax_reference(max_sweeps, tolerance, u, c, flag, nb, omega)
%RELAX_REFERENCE  The relaxation solve written from its formula, one operation
%   at a time in the order the module keeps, and the console text it prints
%   (with the laplace_relax:nonFinite warning where it gives one, as evalc
%   shows it with warning('off', 'backtrace')).
%   MAX_SWEEPS is the sweep limit as an integer; the other arguments are
%   those of laplace_relax.
%
%   g = sum_k (c(i) + c(j_k)) * u(j_k,:) / (K*c(i) + sum_k c(j_k)),
%   products rounded one by one and summed from 0 in ascending k; u(i,:)
%   becomes g, or with factor OMEGA (default 1) u + OMEGA * (g - u) where u
%   is finite.
if nargin < 7
  omega = 1;
end
console = '';
start = u;
stop = sprintf('stopping criterion: maximum iteration number reached\n');
K = columns(nb);
for sweep = 0:max_sweeps - 1
  before = u;
  for i = 1:rows(flag)
    if flag(i) ~= -1
      continue;
    end
    j = fix(nb(i, :));
    coeff_sum = 0;
    for k = 1:K
      coeff_sum = coeff_sum + c(j(k));
    end
    total_weight = K * c(i) + coeff_sum;
    row_sum = zeros(1, columns(u));
    for k = 1:K
      row_sum = row_sum + (c(j(k)) + c(i)) * u(j(k), :);
    end
    g = row_sum / total_weight;
    if omega ~= 1
      finite = isfinite(u(i, :));
      g(finite) = u(i, finite) + omega * (g(finite) - u(i, finite));
    end
    u(i, :) = g;
  end
  change = abs(u(:) - before(:));
  largest = max([-1; change(~isnan(change))]);
  if mod(sweep, 100) == 0
    % The module's console formats with C printf, which writes inf, not Inf.
    console = [console sprintf('it=%d\n', sweep) ...
               strrep(sprintf('delta=%+.0e\n', largest), 'Inf', 'inf')];
  end
  if tolerance > largest
    stop = sprintf('stopping criterion: calculation precision reached\n');
    break;
  end
end
console = [console stop non_finite_warning(start, u, flag)];
end

% The laplace_relax:nonFinite warning for the free nodes that turned
% non-finite, as evalc shows it with warning('off', 'backtrace'); '' for none.
function text = non_finite_warning(start, u, flag)
text = '';
n = rows(flag);
turned = isfinite(start(1:n, :)) & ~isfinite(u(1:n, :)) & (flag(:, 1) == -1);
nodes = nnz(any(turned, 2));
fields = nnz(any(turned, 1));
if nodes > 0
  plural = {'s', '', 's'};
  text = sprintf(['warning: laplace_relax: the solve left non-finite values at %d free ' ...
                  'node%s in %d field%s that started finite.\n'], ...
                 nodes, plural{min(nodes, 2) + 1}, fields, plural{min(fields, 2) + 1});
end
end
