# Writes the page script as the text constant `browser::page::script`, a raw string literal.
# Run as: cmake -DINPUT=<script.js> -DOUTPUT=<file.cpp> -P embed_script.cmake
file(READ "${INPUT}" text)
set(delimiter "korvel_js")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the delimiter of its raw string literal")
endif()
file(WRITE "${OUTPUT}.new"
    "// Generated from ${INPUT} at build time.\n"
    "#include \"extensions/browser/src/page.hpp\"\n\n"
    "namespace browser::page {\n\n"
    "const std::string_view script = R\"${delimiter}(${text})${delimiter}\";\n\n"
    "}  // namespace browser::page\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
