function expect_refused(module, mnemonic, name, args, nout)
%EXPECT_REFUSED  Call MODULE(ARGS{:}) with NOUT outputs (default 1) and check
%   that it raises an error whose identifier is MODULE:MNEMONIC.
if nargin < 5
  nout = 1;
end
identifier = '';
try
  out = cell(1, nout);
  [out{:}] = feval(module, args{:});
catch err
  identifier = err.identifier;
end
check(strcmp(identifier, [module ':' mnemonic]), '%s: %s raised "%s", expected "%s:%s"', ...
      module, name, identifier, module, mnemonic);
end
