# cmake -DIN=<text file> -DOUT=<source> -DNAMESPACE=<ns> -DFUNCTION=<name> -P EmbedText.cmake
#
# Writes a C++ source whose function <ns>::<name>() returns the text file's contents as a
# std::string_view. The text goes in as a raw string literal; a file that holds the literal's
# closing sequence is refused.
file(READ "${IN}" text)
set(delimiter "kestrom_embed")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr std::string_view text = R\"${delimiter}(${text})${delimiter}\";\n"
  "  return text;\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
