# Turns a file into a C++ source holding its bytes unchanged, as a char array returned by the
# function FUNCTION (default skillDocument) declared in HEADER (default upkeep/skill_document.h).
if(NOT DEFINED HEADER)
  set(HEADER upkeep/skill_document.h)
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION skillDocument)
endif()
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
get_filename_component(input_name ${INPUT} NAME)
file(WRITE ${OUTPUT}
"// Generated from ${input_name} at build time; do not edit.\n"
"#include \"${HEADER}\"\n"
"namespace brackle {\n"
"namespace {\n"
"const char kBytes[] = {${bytes} 0};\n"
"}\n"
"std::string_view ${FUNCTION}() { return std::string_view(kBytes, ${byte_count}); }\n"
"}\n")
