# Linux on 32-bit ARM, ARMv7 with hard float (Debian's armhf: VFPv3-D16 and
# Thumb-2, as on a Raspberry Pi 2 or later), static against musl: see
# musl-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TOVRAST_CLANG_TARGET armv7a-linux-musleabihf)
set(TOVRAST_MUSL_TRIPLE arm-linux-musleabihf)
set(TOVRAST_GCC_TRIPLE arm-linux-gnueabihf)
set(TOVRAST_DEBIAN_ARCH armhf)
set(TOVRAST_TARGET_FLAGS "-mfloat-abi=hard -mfpu=vfpv3-d16 -mthumb")
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
