# Cross-compiles for 32-bit ARM (armhf) with Debian's g++-arm-linux-gnueabihf;
# the tests run under qemu-user.
set(OCCRANK_CROSS arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
