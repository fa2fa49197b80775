/*
 * Finds embedded data by scanning the resource list in order, so the first of two equal names
 * wins.
 */
#include "resources/Resources.h"

#include <algorithm>
#include <cctype>

namespace resources {

std::optional<std::string_view> AcharRecurso(std::string_view nome) {
  // Unsigned parameters, because tolower is undefined for negative char values such as UTF-8
  // bytes.
  const auto igual = [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  };
  for (const TRecurso& r : Recursos()) {
    if (std::ranges::equal(r.nome, nome, igual)) return r.dados;
  }
  return std::nullopt;
}

}  // namespace resources
