% Potential relaxation and ring-sector membership (compiled modules)
% Version 1.0.0 18-Dec-2026
%
% Potential relaxation
%   laplace_relax             - Steady potential fields on a node mesh by Gauss-Seidel sweeps.
%
% Ring-sector membership
%   inside_ring_sector        - Whether a point lies in a cylindrical ring sector.
%   inside_ring_sector_points - Which of many points lie in a cylindrical ring sector.
%
% The modules are built with CMake, or inside MATLAB or Octave by
% make_modules.m at the top of the source tree.
