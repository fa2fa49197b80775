/*
 * Turns a state and a local date-time into the UTC offset text written after it. FusoHorarioDaUF
 * reads the shared setting behind ConfFusoHorario and answers with the machine's offset, the
 * stored manual text, or a state table adjusted for summer time. The table path asks
 * EmHorarioDeVerao, which builds the season's limits from third Sundays; the February limit also
 * depends on Carnival, and so on Easter. A manual offset is checked when it is stored, not when it
 * is read, and the mode must already be manual at that point.
 */
#include "fiscal/TimeZone.h"

#include <cstdlib>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

// Brazil abolished summer time in 2019: the season that began in 2018 was the last one.
constexpr int kUltimoAnoInicioVerao = 2018;
// That last season began on the first Sunday of November instead of the third of October.
constexpr int kPrimeiroAnoInicioEmNovembro = 2018;

constexpr std::string_view kUFsComVerao = ".MT.MS.GO.MG.ES.RJ.SP.PR.SC.RS.DF.";
constexpr std::string_view kUFsMenos4 = ".AM.RR.RO.MT.MS.";
constexpr std::string_view kUFsMenos3 =
    ".AP.PA.MA.PI.TO.GO.CE.RN.PB.PE.AL.SE.BA.MG.ES.RJ.SP.PR.SC.RS.DF.";
constexpr std::string_view kUFsMenos5 = ".AC.";

bool NaLista(std::string_view lista, std::string_view uf) {
  return PosicaoNaListaEmoldurada(lista, uf, '.') != std::string_view::npos;
}

std::string FormatarDeslocamento(int minutos) {
  // The sign is taken before the absolute value, so offsets under an hour keep it: -30 gives
  // "-00:30".
  const char sinal = minutos < 0 ? '-' : '+';
  const int absoluto = std::abs(minutos);
  const int horas = absoluto / 60;
  const int resto = absoluto % 60;
  std::string texto(1, sinal);
  texto += static_cast<char>('0' + horas / 10 % 10);
  texto += static_cast<char>('0' + horas % 10);
  texto += ':';
  texto += static_cast<char>('0' + resto / 10);
  texto += static_cast<char>('0' + resto % 10);
  return texto;
}

// Raises the first rule the offset text breaks; digits are required where the form has them.
void ValidarTimeZoneStr(const std::string& texto) {
  const std::u32string t = rtl::Utf8Decode(texto);
  // Has to come first, because the tests below index t[0] to t[5].
  if (t.size() != 6) throw rtl::Exception("Tamanho de TimeZone deve ser 6. Ex: -03:00");
  if (t[0] != U'+' && t[0] != U'-')
    throw rtl::Exception("Primeiro caractere deve ser \"+,-\". Ex: -03:00");
  if (t[3] != U':') throw rtl::Exception("Quarto caractere deve ser \":\". Ex: -03:00");
  if (!EhDigito(t[1]) || !EhDigito(t[2]))
    throw rtl::Exception("Hora deve estar entre -11 a +14. Ex: -03:00");
  int hora = static_cast<int>((t[1] - U'0') * 10 + (t[2] - U'0'));
  if (t[0] == U'-') hora = -hora;
  if (hora < -11 || hora > 14) throw rtl::Exception("Hora deve estar entre -11 a +14. Ex: -03:00");
  if (!EhDigito(t[4]) || !EhDigito(t[5]))
    throw rtl::Exception("Minuto deve estar entre 0 a 59. Ex: -03:00");
  const int minuto = static_cast<int>((t[4] - U'0') * 10 + (t[5] - U'0'));
  if (minuto > 59) throw rtl::Exception("Minuto deve estar entre 0 a 59. Ex: -03:00");
}

}  // namespace

void TTimeZoneConf::Assign(const TTimeZoneConf& source) {
  modo_ = source.modo_;
  timeZoneStr_ = source.timeZoneStr_;
}

void TTimeZoneConf::SetModoDeteccao(TTimeZoneModoDeteccao modo) {
  if (modo == modo_) return;
  modo_ = modo;
  if (modo_ != tzManual)
    timeZoneStr_.clear();
  else if (timeZoneStr_.empty())
    timeZoneStr_ = FusoHorarioDoSistema();
}

void TTimeZoneConf::SetTimeZoneStr(const std::string& texto) {
  if (texto == timeZoneStr_) return;
  // Outside manual mode the text is dropped without being checked, so a malformed one raises
  // nothing.
  if (modo_ != tzManual) {
    timeZoneStr_.clear();
    return;
  }
  if (rtl::Trim(texto).empty()) {
    timeZoneStr_ = FusoHorarioDoSistema();
    return;
  }
  ValidarTimeZoneStr(texto);
  timeZoneStr_ = texto;
}

TTimeZoneConf& ConfFusoHorario() {
  static TTimeZoneConf conf;
  return conf;
}

std::string FusoHorarioDoSistema() {
  return FormatarDeslocamento(rtl::GetClock().CurrentUtcOffsetMinutes());
}

std::string FusoLidoOuDaUF(const std::string& fusoLido, std::string_view uf,
                           rtl::TDateTime dataHora) {
  return fusoLido.empty() ? FusoHorarioDaUF(uf, dataHora) : fusoLido;
}

std::string FusoHorarioDaUF(std::string_view uf, rtl::TDateTime dataHora) {
  const TTimeZoneConf& conf = ConfFusoHorario();
  if (conf.ModoDeteccao() == tzSistema) return FusoHorarioDoSistema();
  if (conf.ModoDeteccao() == tzManual) return conf.TimeZoneStr();

  // Only the table mode gets here. The lookup is case-sensitive: "sp" is in no list and ends at
  // the final "-03:00" without summer time.
  if (uf.empty() || uf == "90" || uf == "91") uf = "DF";
  const bool verao = EmHorarioDeVerao(uf, dataHora);
  if (NaLista(kUFsMenos4, uf)) return verao ? "-03:00" : "-04:00";
  if (NaLista(kUFsMenos3, uf)) return verao ? "-02:00" : "-03:00";
  if (NaLista(kUFsMenos5, uf)) return "-05:00";
  return "-03:00";
}

bool EmHorarioDeVerao(std::string_view uf, rtl::TDateTime dataHora) {
  if (!NaLista(kUFsComVerao, uf)) return false;
  const rtl::DateParts data = rtl::DecodeDate(dataHora);
  // The season that covers the date began in October of this year or of the year before.
  const int anoInicio = data.month >= 10 ? data.year : data.year - 1;
  if (anoInicio > kUltimoAnoInicioVerao || anoInicio < 1) return false;
  // A season spans New Year. For 15 January 2019 anoInicio is 2018, and the limits are 4 November
  // 2018 and 17 February 2019.
  const rtl::TDateTime inicio = DataInicioVerao(anoInicio);
  const rtl::TDateTime fim = DataFimVerao(anoInicio + 1);
  // The end is midnight at the start of its Sunday: 00:00 that day is still summer time, a later
  // hour is not.
  return dataHora >= inicio && dataHora <= fim;
}

rtl::TDateTime DataInicioVerao(int ano) {
  if (ano >= kPrimeiroAnoInicioEmNovembro) return TerceiroDomingo(ano, 11) - 14;
  return TerceiroDomingo(ano, 10);
}

rtl::TDateTime DataFimVerao(int ano) {
  rtl::TDateTime fim = TerceiroDomingo(ano, 2);
  // Carnival Sunday is two days before the Tuesday. In 2015 Carnival falls on 17 February, so the
  // third Sunday, the 15th, gives way to the 22nd.
  if (fim == DataCarnaval(ano) - 2) fim += 7;
  return fim;
}

rtl::TDateTime TerceiroDomingo(int ano, int mes) {
  // DayOfWeek numbers Sunday as 1. The first Sunday is at most six steps away, so the result lies
  // between the 15th and the 21st.
  rtl::TDateTime dia = rtl::EncodeDate(ano, mes, 1);
  while (rtl::DayOfWeek(dia) != 1) dia += 1;
  return dia + 14;
}

rtl::TDateTime DataCarnaval(int ano) {
  return DataPascoa(ano) - 47;
}

// The full Gregorian computus: the short form with fixed constants misses the corrections that
// move some years' Easter back a week (2049 falls on 18 April, not 25).
rtl::TDateTime DataPascoa(int ano) {
  const int a = ano % 19;
  const int b = ano / 100;
  const int c = ano % 100;
  const int d = b / 4;
  const int e = b % 4;
  const int f = (b + 8) / 25;
  const int g = (b - f + 1) / 3;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4;
  const int k = c % 4;
  // The constant 32 keeps the dividend from going negative, since h is at most 29 and k at most 3.
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  // Counts h + l days on from 22 March, less the rare correction m. For 2019, h is 29, l is 1 and
  // m is 0: 144 / 31 gives month 4, and the remainder 20 gives day 21.
  const int mes = (h + l - 7 * m + 114) / 31;
  const int dia = (h + l - 7 * m + 114) % 31 + 1;
  return rtl::EncodeDate(ano, mes, dia);
}

}  // namespace fiscal
