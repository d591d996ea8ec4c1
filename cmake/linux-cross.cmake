# What the Linux cross toolchains share: Debian's cross compiler for the
# triplet OCCRANK_CROSS (set by the file that includes this one) and
# qemu-user to run what it builds. Programs are linked statically, so qemu
# runs them, tests included, without the target's libraries.
string(REGEX MATCH "^[^-]+" OCCRANK_CROSS_CPU "${OCCRANK_CROSS}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${OCCRANK_CROSS_CPU})
set(CMAKE_C_COMPILER ${OCCRANK_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${OCCRANK_CROSS}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${OCCRANK_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# qemu names its user-mode emulators by CPU, which Debian's triplets mostly match.
set(OCCRANK_QEMU_CPU ${OCCRANK_CROSS_CPU})
if(OCCRANK_QEMU_CPU MATCHES "^i[3-6]86$")
  set(OCCRANK_QEMU_CPU i386)
endif()
find_program(OCCRANK_QEMU NAMES qemu-${OCCRANK_QEMU_CPU})
if(OCCRANK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OCCRANK_QEMU})
endif()
