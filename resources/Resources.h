// Data compiled into the program (the service-address table, the municipality list), found by
// name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace resources {

struct TRecurso {
  std::string_view nome;
  std::string_view dados;  // the file's bytes, as committed
};

// Every resource, in the order they were listed at build time.
std::span<const TRecurso> Recursos();

// The bytes of the resource of that name, letter case ignored (resource names of the original
// platform were); nothing when there is none.
std::optional<std::string_view> AcharRecurso(std::string_view nome);

}  // namespace resources
