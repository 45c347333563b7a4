# Builds a static Linux binary against musl for another processor, with clang
# and lld and only Debian's packages: musl-dev:<arch> for musl's headers, start
# files and libc.a, and libgcc-12-dev-<arch>-cross for the compiler's runtime
# (libgcc.a, crtbegin.o). Included by musl-aarch64.cmake and musl-armv7.cmake,
# which set TOVRAST_CLANG_TARGET (clang's target), TOVRAST_MUSL_TRIPLE (Debian's
# musl folder) and TOVRAST_GCC_TRIPLE (Debian's cross GCC folder). As musl-gcc
# does for musl.cmake, the C++ is compiled with musl's headers alone and no C++
# runtime: the tool uses only the C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${TOVRAST_CLANG_TARGET})

set(musl_include /usr/include/${TOVRAST_MUSL_TRIPLE})
set(musl_lib /usr/lib/${TOVRAST_MUSL_TRIPLE})
if(NOT EXISTS ${musl_lib}/libc.a)
  message(FATAL_ERROR "No ${musl_lib}/libc.a: install Debian's musl-dev:${TOVRAST_DEBIAN_ARCH}")
endif()
# The newest cross GCC's runtime, wherever the version number puts it.
file(GLOB gcc_runtimes /usr/lib/gcc-cross/${TOVRAST_GCC_TRIPLE}/*/libgcc.a)
list(SORT gcc_runtimes COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_runtimes 0 gcc_runtime)
if(NOT gcc_runtime)
  message(FATAL_ERROR "No libgcc.a for ${TOVRAST_GCC_TRIPLE}: install Debian's libgcc-12-dev-${TOVRAST_DEBIAN_ARCH}-cross")
endif()
get_filename_component(gcc_lib ${gcc_runtime} DIRECTORY)

# No system or C++ headers, only musl's (and clang's own, such as stddef.h).
set(CMAKE_CXX_FLAGS_INIT "${TOVRAST_TARGET_FLAGS} -nostdlibinc -isystem ${musl_include}")
# -B finds musl's start files and GCC's crtbegin.o; -L musl's libc.a before
# anything of the build machine's. No C++ runtime, as with musl-gcc; the
# compile flags come to the link as well, where -nostdlibinc means nothing.
# Static even for CMake's own checks: no musl loader for these is installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -fuse-ld=lld -nostdlib++ -B${musl_lib} -L${musl_lib} -B${gcc_lib} -L${gcc_lib} -Wno-unused-command-line-argument")

# GNU strip, as for the x86_64 build (Debian's binutils-<triple>), for
# cmake --install --strip; scripts/release names it itself.
find_program(CMAKE_STRIP NAMES ${TOVRAST_GCC_TRIPLE}-strip llvm-strip)

set(CMAKE_FIND_ROOT_PATH ${musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(TOVRAST_MUSL ON CACHE BOOL "Linked against musl" FORCE)
