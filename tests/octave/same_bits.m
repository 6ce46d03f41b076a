function same = same_bits(a, b)
%SAME_BITS  True when two double arrays have the same size and the same bits:
%   NaN matches only a NaN of the same sign and payload, -0 only -0.
same = isequal(size(a), size(b)) && ...
       isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end
