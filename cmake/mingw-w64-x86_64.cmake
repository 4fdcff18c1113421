# Cross build for Windows x86-64 with Debian's mingw-w64 compiler (the posix thread model, which
# std::thread and std::mutex need). The result is one static executable that needs only the DLLs
# that come with Windows.
#
#   scripts/build-mingw-deps.sh
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The dependencies are looked up under BRACKLE_MINGW_PREFIX, by default the prefix that
# scripts/build-mingw-deps.sh fills (${BRACKLE_DEPS_CACHE:-/var/cache/brackle}/mingw/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRACKLE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRACKLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRACKLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRACKLE_MINGW_TRIPLET}-windres)

if(NOT BRACKLE_MINGW_PREFIX)
  if(DEFINED ENV{BRACKLE_MINGW_PREFIX})
    set(BRACKLE_MINGW_PREFIX $ENV{BRACKLE_MINGW_PREFIX})
  elseif(DEFINED ENV{BRACKLE_DEPS_CACHE})
    set(BRACKLE_MINGW_PREFIX $ENV{BRACKLE_DEPS_CACHE}/mingw/prefix)
  else()
    set(BRACKLE_MINGW_PREFIX /var/cache/brackle/mingw/prefix)
  endif()
endif()
# Kept in the cache, so that try_compile projects and later runs see the same prefix.
set(BRACKLE_MINGW_PREFIX ${BRACKLE_MINGW_PREFIX} CACHE PATH "Prefix of the mingw builds of the dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRACKLE_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${BRACKLE_MINGW_TRIPLET} ${BRACKLE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs beside the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine when it is there (ctest and gtest_discover_tests use this).
find_program(BRACKLE_WINE wine)
if(BRACKLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRACKLE_WINE})
endif()
