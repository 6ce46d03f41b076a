function [best, first_result] = best_time (call)
  % Best time of up to three calls of call(), fewer when a call takes more
  % than a second; first_result is what the first call returned.
  best = Inf;
  spent = 0;
  for trial = 1:3
    start = tic;
    if (trial == 1 && nargout > 1)
      first_result = call ();
    else
      call ();
    end
    t = toc (start);
    best = min (best, t);
    spent += t;
    if (spent > 1)
      break;
    end
  end
end
