# cmake -DIN=FILE -DOUT=HEADER -DNAME=SYMBOL -P embed.cmake: FILE's bytes as a C++ array
# SYMBOL (and its size SYMBOLSize), so that kvpack carries them.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Made from ${IN} by embed.cmake.\n#pragma once\n#include <cstddef>\n"
  "inline constexpr unsigned char ${NAME}[] = {${bytes}};\ninline constexpr std::size_t ${NAME}Size = ${size};\n")
