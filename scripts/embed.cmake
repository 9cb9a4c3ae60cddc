# Writes OUTPUT, a C++ file holding INPUT's bytes as `NAME` and its size as `NAME_size`.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE ${OUTPUT} "// Generated at build time; do not edit.\n#include <cstddef>\nextern const unsigned char ${NAME}[];\nextern const size_t ${NAME}_size;\nalignas(16) const unsigned char ${NAME}[${size} + 1] = {\n${body}0};\nconst size_t ${NAME}_size = ${size};\n")
