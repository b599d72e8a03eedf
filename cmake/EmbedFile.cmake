# Writes INPUT's bytes as a C++ array named SYMBOL in NAMESPACE to OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <span>\n\nnamespace ${NAMESPACE} {\nnamespace {\nalignas(16) const unsigned char data[${size} + 1] = {\n${bytes}0};\n}\nextern const std::span<const unsigned char> ${SYMBOL};\nconst std::span<const unsigned char> ${SYMBOL}{data, ${size}};\n}\n")
