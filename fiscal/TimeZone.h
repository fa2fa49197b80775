// UTC offsets written after every date-time of the fiscal layouts: the machine's offset, a
// per-state table with the Brazilian summer-time rule, or an offset typed by the user.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"

namespace fiscal {

// Ordinals are saved in configuration files: keep the order.
enum TTimeZoneModoDeteccao { tzSistema, tzPCN, tzManual };

class TTimeZoneConf {
 public:
  TTimeZoneConf() = default;
  virtual ~TTimeZoneConf() = default;
  TTimeZoneConf(const TTimeZoneConf&) = delete;
  TTimeZoneConf& operator=(const TTimeZoneConf&) = delete;

  // Copies mode and text as they are, bypassing the property rules.
  virtual void Assign(const TTimeZoneConf& source);

  TTimeZoneModoDeteccao ModoDeteccao() const { return modo_; }
  // Leaving manual mode empties the text; entering it with no text takes the system offset.
  void SetModoDeteccao(TTimeZoneModoDeteccao modo);

  const std::string& TimeZoneStr() const { return timeZoneStr_; }
  // Only manual mode keeps a text; a blank one becomes the system offset. Raises rtl::Exception
  // with the rule's message for a malformed offset and then keeps the former text.
  void SetTimeZoneStr(const std::string& texto);

 private:
  TTimeZoneModoDeteccao modo_ = tzSistema;
  std::string timeZoneStr_;
};

// The one setting every XML writer consults; callers copy their configuration into it.
TTimeZoneConf& ConfFusoHorario();

// Offset text ("-03:00") for a state abbreviation and a local date-time, by ConfFusoHorario's
// mode. Never fails: an unknown abbreviation gives "-03:00".
std::string FusoHorarioDaUF(std::string_view uf, rtl::TDateTime dataHora);
// The offset a document read from XML gave a date-time (kept so that its signed text stays the
// same), else FusoHorarioDaUF's for one made here.
std::string FusoLidoOuDaUF(const std::string& fusoLido, std::string_view uf,
                           rtl::TDateTime dataHora);
// The machine's offset at this moment ("-03:00", "+05:30"), whatever date is being written.
std::string FusoHorarioDoSistema();

bool EmHorarioDeVerao(std::string_view uf, rtl::TDateTime dataHora);
rtl::TDateTime DataInicioVerao(int ano);
rtl::TDateTime DataFimVerao(int ano);
rtl::TDateTime TerceiroDomingo(int ano, int mes);
rtl::TDateTime DataCarnaval(int ano);
rtl::TDateTime DataPascoa(int ano);

}  // namespace fiscal
