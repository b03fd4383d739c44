# Writes a C++ source defining `std::string_view FUNCTION()` that returns the
# text of INPUT, so page-side scripts and data documents are compiled in.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DFUNCTION=<ns::name> -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")uvra_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string terminator )uvra_text\"")
endif()
string(REGEX MATCH "^(.*)::([A-Za-z_0-9]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; edit that file.\n#include \"${HEADER}\"\n\nnamespace ${namespace} {\n\nstd::string_view ${name}() {\n    static constexpr std::string_view text = R\"uvra_text(${content})uvra_text\";\n    return text;\n}\n\n}  // namespace ${namespace}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
