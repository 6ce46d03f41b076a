function check(condition, varargin)
%CHECK  End the session with exit status 1 and a message unless CONDITION holds.
%   CHECK(CONDITION, FORMAT, ...) prints the formatted message on stderr first.
if ~condition
  fprintf(2, 'FAILED: %s\n', sprintf(varargin{:}));
  exit(1);
end
end
