# Windows x86-64 with Debian's MinGW-w64 cross compiler (g++-mingw-w64-x86-64),
# the compiler that Octave for Windows is built with and that MATLAB offers
# for free. The test programs run under wine, in a prefix of the build folder.
#
#   cmake -S . -B build-mingw --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MEX_CROSS_TRIPLE x86_64-w64-mingw32)

# The POSIX thread model: GoogleTest needs std::mutex, which the win32 one lacks.
set(CMAKE_C_COMPILER ${MEX_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEX_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEX_CROSS_TRIPLE}-windres)
# Test programs that carry their runtime, so that wine needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Modules carry theirs too (libstdc++, libgcc and the winpthreads behind
# std::thread): a host loads them with no DLL of ours beside them.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

set(CMAKE_FIND_ROOT_PATH /usr/${MEX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
