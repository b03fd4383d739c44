# Writes a C++ source defining `std::span<const std::uint8_t> FUNCTION()` over
# the bytes of INPUT (small binary files such as the window icons).
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DFUNCTION=<ns::name> -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX MATCH "^(.*)::([A-Za-z_0-9]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; edit that file.\n#include \"${HEADER}\"\n\nnamespace ${namespace} {\n\nstd::span<const std::uint8_t> ${name}() {\n    static constexpr std::uint8_t bytes[] = {${bytes}};\n    return bytes;\n}\n\n}  // namespace ${namespace}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
