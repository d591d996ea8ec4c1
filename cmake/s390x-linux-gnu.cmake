# Cross-compiles for 64-bit big-endian IBM Z with Debian's g++-s390x-linux-gnu;
# the tests run under qemu-user.
set(OCCRANK_CROSS s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
