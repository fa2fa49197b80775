// State registration (Inscrição Estadual) check: one table-driven rule per state.
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

// True when `uf` is one of the 27 state codes or "EX" (abroad), written in capitals.
bool UFValida(std::string_view uf);

// Outcome of a state registration check.
struct TResultadoIE {
  std::string MsgErro;          // empty when the registration is valid
  std::string DigitoCalculado;  // last check digit computed (empty when none was reached)
  std::string DoctoValidado;    // the registration as checked, padded where the state pads it
};

// Checks `docto` (already cleaned: separators removed, upper-cased, trimmed) as a
// registration of the state `uf`. "ISENTO" is valid for any state. With `ajustarTamanho` the
// registration is left-padded with '0' (or cut) to the state's length first; with
// `exibeDigitoCorreto` a wrong check digit's message carries the computed one.
TResultadoIE ValidarInscricaoEstadual(std::string_view docto, std::string_view uf,
                                      bool ajustarTamanho, bool exibeDigitoCorreto);

}  // namespace fiscal
