// Small steps shared by the units of the CT-e XML writer.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Variant.h"

namespace fiscal::ctew {

// Blank when every character is up to ' ', as rtl::Trim would leave it empty.
inline bool Vazio(std::string_view texto) {
  for (const char c : texto)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// "#" and the item number with three digits, as the layout numbers its items.
inline std::string Id(int numero) {
  if (numero >= 0 && numero <= 999) {
    const char id[] = {'#', static_cast<char>('0' + numero / 100),
                       static_cast<char>('0' + numero / 10 % 10),
                       static_cast<char>('0' + numero % 10)};
    return std::string(id, sizeof id);
  }
  return "#" + InteiroComZeros(numero, 3);
}

inline rtl::Variant Data(rtl::TDateTime valor) {
  return rtl::Variant::FromDateTime(valor);
}

}  // namespace fiscal::ctew
