# 64-bit ARM Linux, built on Debian with its cross compilers
# (crossbuild-essential-arm64) against the :arm64 libraries that multiarch
# installs beside the machine's own, and run on this machine by qemu's user
# emulation (qemu-user): the tests, and the test discovery at build time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and their CMake files from /usr/lib/aarch64-linux-gnu only,
# never the machine's own in /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Plain qemu-aarch64: the programs ask for the loader /lib/ld-linux-aarch64.so.1,
# which libc6:arm64 installs with its C library, so loader and C library are
# one package's. Pointing qemu at the cross compiler's tree instead
# (-L /usr/aarch64-linux-gnu, or QEMU_LD_PREFIX) mixes that tree's loader with
# libc6:arm64's C library, and fork() then hangs in the child; the emulator
# is therefore started with QEMU_LD_PREFIX removed from its environment.
# Programs are run through it explicitly, never through binfmt_misc, which
# may not be mounted.
find_program(VGA_QEMU_AARCH64 qemu-aarch64)
find_program(VGA_ENV env)
if(NOT VGA_QEMU_AARCH64 OR NOT VGA_ENV)
  message(FATAL_ERROR "The arm64 build runs its tests under qemu-aarch64: install qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VGA_ENV} -u QEMU_LD_PREFIX ${VGA_QEMU_AARCH64})
