# Builds the Linux binary statically against musl (Debian's musl-tools). The
# tool uses only the C library, so musl-gcc compiles its C++ as well, with
# musl's headers and no C++ runtime.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER musl-gcc)
set(TOVRAST_MUSL ON CACHE BOOL "Linked against musl" FORCE)
