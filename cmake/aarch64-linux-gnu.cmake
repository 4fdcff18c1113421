# Cross build for Linux on ARM64 with Debian's cross compiler (g++-aarch64-linux-gnu) and Debian's
# arm64 development packages installed beside the host's (multiarch: libraries in
# /usr/lib/aarch64-linux-gnu, headers in /usr/include). scripts/install-deps.sh installs both.
#
#   prefix=$(scripts/build-static-deps.sh linux-arm64)
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DBRACKLE_STATIC=ON -DCMAKE_PREFIX_PATH="$prefix"
#
# The libraries Debian ships only as shared ones (libcurl, simdjson, cpp-httplib) come from the
# prefix that scripts/build-static-deps.sh linux-arm64 fills.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and CMake package files are looked up in the arm64 directories of the multiarch
# layout, never in the host's x86_64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config reads the arm64 .pc files only (the prefix of CMAKE_PREFIX_PATH is added by CMake).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Test programs run under qemu-user (ctest and gtest_discover_tests use this). An arm64 program
# that they start in turn reaches qemu through the kernel's binfmt registration.
find_program(BRACKLE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(BRACKLE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRACKLE_QEMU_AARCH64})
endif()
