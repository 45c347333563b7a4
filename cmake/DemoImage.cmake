# Writes a demo image to try the tool on:
#   cmake -DOUTPUT=FILE -P cmake/DemoImage.cmake
# 3,146,240 bytes, the size of a headered image, holding nothing of any game:
# dots, and the EarthBound title where the tool reads it (0x101C0). CMake
# strings cannot hold zero bytes, so the filler is text.
if(NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=FILE -P DemoImage.cmake")
endif()
set(size 3146240)
set(title_offset 65984) # 0x101C0
set(title "EARTH BOUND (J)")
string(LENGTH "${title}" title_length)
math(EXPR rest "${size} - ${title_offset} - ${title_length}")
string(REPEAT "." ${title_offset} before)
string(REPEAT "." ${rest} after)
# Written afresh each time, so that every build leaves an image to grow.
file(WRITE "${OUTPUT}" "${before}${title}${after}")
