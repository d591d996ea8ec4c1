# Cross-compiles for 32-bit ARM (armhf) with Debian's g++-arm-linux-gnueabihf;
# the tests run under qemu-user.
set(OCCRANK_CROSS arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# GCC notes on every span passed by value that its ARM calling convention
# changed in GCC 7.1; nothing here links with code built before that.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
