# cmake -DIN=prog.bin -DOUT=prog.inc -DSYMBOL=name -P bin2c.cmake
# Writes the bytes of IN as a C array `SYMBOL` (and `SYMBOL_size`) for inclusion into a program
# that carries the image, such as an SH-4 program that loads a sound program.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE ${OUT} "/* Generated from ${IN}; do not edit. */\n"
  "static const unsigned char ${SYMBOL}[${bytes}] __attribute__((aligned(32))) = {\n    ${body}\n};\n"
  "#define ${SYMBOL}_size ${bytes}u\n")
