# Turns an assembled boot sector into a C++ source defining a byte array.
# cmake -DIN=file.bin -DOUT=file.cpp -DNAME=identifier -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE "${OUT}"
"// Generated from ${IN}; do not edit.\n#include \"dos/shell/boot_code.h\"\n\nnamespace pc::boot {\nconst unsigned char ${NAME}[${size}] = {\n    ${body}\n};\nconst unsigned ${NAME}_size = ${size};\n}  // namespace pc::boot\n")
