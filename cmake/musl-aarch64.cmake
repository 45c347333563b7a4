# Linux on 64-bit ARM (Debian's arm64), static against musl: see musl-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOVRAST_CLANG_TARGET aarch64-linux-musl)
set(TOVRAST_MUSL_TRIPLE aarch64-linux-musl)
set(TOVRAST_GCC_TRIPLE aarch64-linux-gnu)
set(TOVRAST_DEBIAN_ARCH arm64)
set(TOVRAST_TARGET_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
