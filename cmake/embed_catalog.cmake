# Writes a compiled message catalog into a C++ source as a table of bytes,
# for a program that carries its catalogs in itself:
#   cmake -DIN=pl.mo -DOUT=polish_catalog.cpp -DNAME=polish_catalog -P cmake/embed_catalog.cmake
# The source defines NAME_bytes and NAME_size.
file(READ "${IN}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "(..)" "0x\\1," bytes "${bytes}")
# Lines of 16 bytes.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}" "// Made by cmake/embed_catalog.cmake from ${IN}; not to be edited.
#include <cstddef>

extern const unsigned char ${NAME}_bytes[];
extern const std::size_t ${NAME}_size;
const unsigned char ${NAME}_bytes[] = {
    ${bytes}};
const std::size_t ${NAME}_size = ${size};
")
