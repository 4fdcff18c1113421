# Turns a file into a C++ source holding its bytes unchanged, as a char array.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT}
"// Generated from the skill document at build time; do not edit.\n"
"#include \"upkeep/skill_document.h\"\n"
"namespace brackle {\n"
"namespace {\n"
"const char kBytes[] = {${bytes} 0};\n"
"}\n"
"std::string_view skillDocument() { return std::string_view(kBytes, ${byte_count}); }\n"
"}\n")
