# Turns a compiled catalogue (.mo) into a C++ source that holds its bytes, so the program
# carries its own catalogue: cmake -DINPUT=ja.mo -DOUTPUT=ja_mo.cpp -DNAME=MINUETA_JA_MO -P
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
# Lines of 16 bytes, for a readable file.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new "#include <cstddef>\n\n// Made by cmake/catalogue.cmake from ${NAME}.\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}_SIZE;\n"
  "const unsigned char ${NAME}[] = {\n${bytes}0};\nconst size_t ${NAME}_SIZE = ${size};\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
