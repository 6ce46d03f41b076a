function check_help(module)
  % `help MODULE` shows the first line of the help file beside the built
  % module and its See also line.
  help_file = fullfile(fileparts(which(module)), [module '.m']);
  fid = fopen(help_file);
  h1 = strtrim(strrep(fgetl(fid), '%', ''));
  fclose(fid);
  text = evalc(['help ' module]);
  check(~isempty(strfind(text, h1)) && ~isempty(strfind(text, 'See also')), ...
        'help %s: "%s"', module, text);
end
