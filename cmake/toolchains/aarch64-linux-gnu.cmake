# Linux on 64-bit ARM with Debian's cross compiler (g++-aarch64-linux-gnu);
# the test programs run under qemu-user (qemu-user), with the target's
# libraries from /usr/aarch64-linux-gnu.
#
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MEX_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${MEX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MEX_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${MEX_CROSS_TRIPLE})

# Libraries and packages of the target only; programs (objdump) of this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MEX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
