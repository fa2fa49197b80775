# Writes a C++ source holding the bytes of ENTRADA as the string view Recurso_<NOME>.
file(READ "${ENTRADA}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _lista "${_hex}")
file(WRITE "${SAIDA}" "#include <string_view>\nnamespace resources {\nnamespace {\n"
  "const char dados[] = {${_lista} 0};\n}\n"
  "extern const std::string_view Recurso_${NOME};\n"
  "const std::string_view Recurso_${NOME}(dados, ${_bytes});\n}\n")
