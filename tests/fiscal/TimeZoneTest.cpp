#include "fiscal/TimeZone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace fiscal {
namespace {

using rtl::EncodeDate;
using rtl::EncodeDateTime;

std::string Iso(rtl::TDateTime d) {
  const rtl::DateParts p = rtl::DecodeDate(d);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buffer;
}

// Keeps the process-wide setting as the test found it.
class ConfGuard {
 public:
  ConfGuard() { saved_.Assign(ConfFusoHorario()); }
  ~ConfGuard() { ConfFusoHorario().Assign(saved_); }

 private:
  TTimeZoneConf saved_;
};

TTimeZoneConf& Modo(TTimeZoneModoDeteccao modo) {
  ConfFusoHorario().SetModoDeteccao(modo);
  return ConfFusoHorario();
}

TEST(FusoHorarioDaUF, TableWithSummerTime) {
  ConfGuard guard;
  Modo(tzPCN);
  const rtl::TDateTime verao = EncodeDateTime(2018, 1, 10, 12, 0, 0, 0);
  const rtl::TDateTime inverno = EncodeDateTime(2018, 7, 10, 12, 0, 0, 0);
  struct Caso {
    const char* uf;
    const char* emVerao;
    const char* foraVerao;
  };
  const Caso casos[] = {
      {"SP", "-02:00", "-03:00"},    {"RS", "-02:00", "-03:00"},    {"DF", "-02:00", "-03:00"},
      {"91", "-02:00", "-03:00"},    {"90", "-02:00", "-03:00"},    {"", "-02:00", "-03:00"},
      {"BA", "-03:00", "-03:00"},    {"TO", "-03:00", "-03:00"},    {"MT", "-03:00", "-04:00"},
      {"MS", "-03:00", "-04:00"},    {"AM", "-04:00", "-04:00"},    {"RO", "-04:00", "-04:00"},
      {"AC", "-05:00", "-05:00"},    {"XX", "-03:00", "-03:00"},    {"sp", "-03:00", "-03:00"},
      {".SP", "-03:00", "-03:00"},   {"SP.", "-03:00", "-03:00"},   {"S", "-03:00", "-03:00"},
      {"SP.RJ", "-03:00", "-03:00"}, {"AM.RR", "-03:00", "-03:00"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(FusoHorarioDaUF(c.uf, verao), c.emVerao) << "'" << c.uf << "'";
    EXPECT_EQ(FusoHorarioDaUF(c.uf, inverno), c.foraVerao) << "'" << c.uf << "'";
  }
}

TEST(FusoHorarioDaUF, ManualModeGivesTheStoredText) {
  ConfGuard guard;
  Modo(tzManual).SetTimeZoneStr("+05:45");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2018, 1, 10)), "+05:45");
  EXPECT_EQ(FusoHorarioDaUF("AC", EncodeDate(2018, 7, 10)), "+05:45");
}

TEST(EmHorarioDeVerao, WindowEnds) {
  struct Caso {
    rtl::TDateTime quando;
    bool esperado;
  };
  const Caso casos[] = {
      {EncodeDateTime(2017, 10, 14, 23, 59, 59, 0), false},
      {EncodeDateTime(2017, 10, 15, 0, 0, 0, 0), true},
      {EncodeDateTime(2017, 12, 31, 23, 0, 0, 0), true},
      {EncodeDateTime(2018, 2, 17, 23, 59, 59, 0), true},
      {EncodeDateTime(2018, 2, 18, 0, 0, 0, 0), true},  // only the first instant of the last day
      {EncodeDateTime(2018, 2, 18, 10, 0, 0, 0), false},
      {EncodeDateTime(2018, 9, 30, 12, 0, 0, 0), false},
      // Carnival Sunday 2012 was 19 February, so that season ran one week longer.
      {EncodeDateTime(2012, 2, 20, 12, 0, 0, 0), true},
      {EncodeDateTime(2012, 2, 26, 0, 0, 0, 0), true},
      {EncodeDateTime(2012, 2, 26, 0, 0, 1, 0), false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(EmHorarioDeVerao("SP", c.quando), c.esperado) << Iso(c.quando);
    EXPECT_FALSE(EmHorarioDeVerao("BA", c.quando)) << Iso(c.quando);
  }
  EXPECT_FALSE(EmHorarioDeVerao("sp", EncodeDate(2018, 1, 10)));
}

// Summer time was abolished in 2019: the 2018/2019 season is the last one the rule covers.
TEST(EmHorarioDeVerao, EndsWithThe2018Season) {
  ConfGuard guard;
  Modo(tzPCN);
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2018, 10, 21)), "-03:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDateTime(2018, 11, 3, 23, 59, 59, 0)), "-03:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2018, 11, 4)), "-02:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDateTime(2019, 1, 15, 9, 0, 0, 0)), "-02:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2019, 2, 17)), "-02:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDateTime(2019, 2, 17, 1, 0, 0, 0)), "-03:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2019, 10, 20)), "-03:00");
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDateTime(2024, 1, 10, 14, 30, 0, 0)), "-03:00");
  EXPECT_EQ(FusoHorarioDaUF("MT", EncodeDate(2024, 1, 10)), "-04:00");
  // Dates the date routines cannot encode are simply outside summer time.
  EXPECT_FALSE(EmHorarioDeVerao("SP", EncodeDate(9999, 11, 1)));
  EXPECT_FALSE(EmHorarioDeVerao("SP", EncodeDate(1, 3, 1)));
  EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(1, 3, 1)), "-03:00");
}

// The seasons since the rule of third Sundays began (October 2008) against the time-zone
// database's São Paulo, at noon of every day: the 2018 season began on 4 November.
TEST(EmHorarioDeVerao, AgreesWithTheTimeZoneDatabaseFrom2008) {
  const std::string oracle = testsupport::RunPython(
      "import datetime\n"
      "from zoneinfo import ZoneInfo\n"
      "z = ZoneInfo('America/Sao_Paulo')\n"
      "d = datetime.date(2008, 7, 1)\n"
      "while d < datetime.date(2021, 1, 1):\n"
      "    t = datetime.datetime(d.year, d.month, d.day, 12, tzinfo=z)\n"
      "    print(d.year, d.month, d.day, 1 if t.dst() else 0)\n"
      "    d += datetime.timedelta(days=1)\n");
  std::istringstream in(oracle);
  int ano = 0, mes = 0, dia = 0, verao = 0, linhas = 0;
  while (in >> ano >> mes >> dia >> verao) {
    ++linhas;
    const rtl::TDateTime meioDia = EncodeDateTime(ano, mes, dia, 12, 0, 0, 0);
    EXPECT_EQ(EmHorarioDeVerao("SP", meioDia), verao == 1) << Iso(meioDia);
  }
  EXPECT_GT(linhas, 4500);
  EXPECT_EQ(Iso(DataInicioVerao(2018)), "2018-11-04");
}

TEST(SummerTimeDates, KnownDates) {
  EXPECT_EQ(Iso(DataFimVerao(2012)), "2012-02-26");
  EXPECT_EQ(Iso(DataFimVerao(2015)), "2015-02-22");
  EXPECT_EQ(Iso(DataFimVerao(2018)), "2018-02-18");
  EXPECT_EQ(Iso(DataInicioVerao(2017)), "2017-10-15");
  EXPECT_EQ(Iso(TerceiroDomingo(2018, 7)), "2018-07-15");
  EXPECT_EQ(Iso(TerceiroDomingo(2015, 2)), "2015-02-15");  // the 1st is a Sunday
  EXPECT_EQ(Iso(DataCarnaval(2012)), "2012-02-21");
  EXPECT_EQ(Iso(DataPascoa(2012)), "2012-04-08");
}

TEST(SummerTimeDates, EasterMatchesAnIndependentComputus) {
  // 1954, 1981, 2049 and 2076 need the corrections the short form leaves out.
  EXPECT_EQ(Iso(DataPascoa(2049)), "2049-04-18");
  EXPECT_EQ(Iso(DataPascoa(1954)), "1954-04-18");
  EXPECT_EQ(Iso(DataPascoa(1981)), "1981-04-19");
  EXPECT_EQ(Iso(DataPascoa(2076)), "2076-04-19");
  const std::string oracle = testsupport::RunPython(
      "from dateutil.easter import easter\n"
      "for y in range(1583, 4100): print(y, easter(y).isoformat())\n");
  std::istringstream in(oracle);
  int ano = 0, linhas = 0;
  std::string data;
  while (in >> ano >> data) {
    ++linhas;
    EXPECT_EQ(Iso(DataPascoa(ano)), data) << ano;
  }
  EXPECT_EQ(linhas, 4100 - 1583);
}

TEST(SummerTimeDates, SeasonEndsMatchAnIndependentRule) {
  const std::string oracle = testsupport::RunPython(
      "import datetime\n"
      "from dateutil.easter import easter\n"
      "for y in range(1900, 2100):\n"
      "    d = datetime.date(y, 2, 1)\n"
      "    d += datetime.timedelta(days=(6 - d.weekday()) % 7 + 14)\n"
      "    if d == easter(y) - datetime.timedelta(days=49): d += datetime.timedelta(days=7)\n"
      "    print(y, d.isoformat())\n");
  std::istringstream in(oracle);
  int ano = 0, linhas = 0;
  std::string data;
  while (in >> ano >> data) {
    ++linhas;
    EXPECT_EQ(Iso(DataFimVerao(ano)), data) << ano;
  }
  EXPECT_EQ(linhas, 200);
}

TEST(TTimeZoneConf, ModeAndTextRules) {
  rtl::SetClock(std::make_unique<rtl::FixedClock>(EncodeDate(2018, 1, 10), 330));
  TTimeZoneConf conf;
  EXPECT_EQ(conf.ModoDeteccao(), tzSistema);
  EXPECT_EQ(conf.TimeZoneStr(), "");
  conf.SetTimeZoneStr("-03:00");  // dropped outside manual mode
  EXPECT_EQ(conf.TimeZoneStr(), "");
  conf.SetModoDeteccao(tzManual);
  EXPECT_EQ(conf.TimeZoneStr(), "+05:30");
  conf.SetTimeZoneStr("-03:00");
  conf.SetModoDeteccao(tzManual);  // same mode: nothing changes
  EXPECT_EQ(conf.TimeZoneStr(), "-03:00");
  conf.SetModoDeteccao(tzPCN);
  EXPECT_EQ(conf.TimeZoneStr(), "");
  conf.SetModoDeteccao(tzManual);
  conf.SetTimeZoneStr("   ");
  EXPECT_EQ(conf.TimeZoneStr(), "+05:30");

  TTimeZoneConf fonte;
  fonte.SetModoDeteccao(tzManual);
  fonte.SetTimeZoneStr("-05:00");
  TTimeZoneConf alvo;
  alvo.Assign(fonte);
  EXPECT_EQ(alvo.ModoDeteccao(), tzManual);
  EXPECT_EQ(alvo.TimeZoneStr(), "-05:00");
  TTimeZoneConf padrao;
  alvo.Assign(padrao);
  EXPECT_EQ(alvo.ModoDeteccao(), tzSistema);
  EXPECT_EQ(alvo.TimeZoneStr(), "");
  rtl::SetClock(nullptr);
}

TEST(TTimeZoneConf, ManualTextValidation) {
  const std::string tamanho = "Tamanho de TimeZone deve ser 6. Ex: -03:00";
  const std::string primeiro = "Primeiro caractere deve ser \"+,-\". Ex: -03:00";
  const std::string quarto = "Quarto caractere deve ser \":\". Ex: -03:00";
  const std::string hora = "Hora deve estar entre -11 a +14. Ex: -03:00";
  const std::string minuto = "Minuto deve estar entre 0 a 59. Ex: -03:00";
  struct Caso {
    const char* texto;
    std::string erro;  // empty: accepted
  };
  const Caso casos[] = {
      {"+14:00", ""},       {"-11:00", ""},       {"+00:00", ""},       {"-00:59", ""},
      {"-12:00", hora},     {"+15:00", hora},     {"+-3:00", hora},     {"- 3:00", hora},
      {"-0a:00", hora},     {"-03:60", minuto},   {"-03:+5", minuto},   {"-03: 5", minuto},
      {"-03:0é", minuto},   {"-3:00", tamanho},   {"-03:000", tamanho}, {"03:000", primeiro},
      {"−03:00", primeiro}, {"*03:00", primeiro}, {"-0300 ", quarto},   {"+03-00", quarto},
  };
  for (const Caso& c : casos) {
    TTimeZoneConf conf;
    conf.SetModoDeteccao(tzManual);
    conf.SetTimeZoneStr("-02:00");
    if (c.erro.empty()) {
      EXPECT_NO_THROW(conf.SetTimeZoneStr(c.texto)) << c.texto;
      EXPECT_EQ(conf.TimeZoneStr(), c.texto);
      continue;
    }
    try {
      conf.SetTimeZoneStr(c.texto);
      ADD_FAILURE() << "accepted " << c.texto;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.erro) << c.texto;
    }
    EXPECT_EQ(conf.TimeZoneStr(), "-02:00") << c.texto;
  }
}

TEST(FusoHorarioDoSistema, FormatsTheClockOffset) {
  const std::pair<int, const char*> casos[] = {
      {-180, "-03:00"}, {330, "+05:30"}, {0, "+00:00"},   {-570, "-09:30"},
      {345, "+05:45"},  {-30, "-00:30"}, {840, "+14:00"}, {-720, "-12:00"},
  };
  for (const auto& [minutos, texto] : casos) {
    rtl::SetClock(std::make_unique<rtl::FixedClock>(EncodeDate(2018, 1, 10), minutos));
    EXPECT_EQ(FusoHorarioDoSistema(), texto);
  }
  rtl::SetClock(nullptr);
}

// The real clock: the zone of the environment at the moment of the call.
TEST(FusoHorarioDoSistema, FollowsTheEnvironmentZone) {
  ConfGuard guard;
  const std::pair<const char*, const char*> zonas[] = {
      {"America/Sao_Paulo", nullptr}, {"Asia/Kolkata", "+05:30"}, {"UTC", "+00:00"}};
  for (const auto& [zona, fixo] : zonas) {
    testsupport::ScopedTimeZone tz(zona);
    std::string esperado = testsupport::RunPython(
        "import time\n"
        "z = time.strftime('%z')\n"
        "print(z[:3] + ':' + z[3:], end='')\n");
    if (fixo) {
      EXPECT_EQ(esperado, fixo) << zona;
    }
    EXPECT_EQ(FusoHorarioDoSistema(), esperado) << zona;

    Modo(tzSistema);
    // The machine's offset now, not the one the written date had: a 2015 summer date in São
    // Paulo still gets today's offset.
    EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDate(2015, 1, 10)), esperado) << zona;
    Modo(tzManual);
    EXPECT_EQ(ConfFusoHorario().TimeZoneStr(), esperado) << zona;
    ConfFusoHorario().SetTimeZoneStr(" ");
    EXPECT_EQ(ConfFusoHorario().TimeZoneStr(), esperado) << zona;
    Modo(tzSistema);
    EXPECT_EQ(ConfFusoHorario().TimeZoneStr(), "") << zona;

    // The table does not depend on the machine's zone.
    Modo(tzPCN);
    EXPECT_EQ(FusoHorarioDaUF("SP", EncodeDateTime(2018, 1, 10, 12, 0, 0, 0)), "-02:00") << zona;
    EXPECT_EQ(FusoHorarioDaUF("AC", EncodeDateTime(2018, 1, 10, 12, 0, 0, 0)), "-05:00") << zona;
    EXPECT_TRUE(EmHorarioDeVerao("SP", EncodeDateTime(2018, 2, 18, 0, 0, 0, 0))) << zona;
    EXPECT_EQ(Iso(DataFimVerao(2012)), "2012-02-26") << zona;
    Modo(tzSistema);
  }
}

// The hour that the change back from summer time repeats: a zone whose summer time (-02:00)
// ended half an hour ago, so that the local time now also was a summer time an hour before. The
// machine is on standard time (-03:00), and so is the offset, for a document written now.
TEST(FusoHorarioDoSistema, RightInTheHourThatTheChangeBackRepeats) {
  ConfGuard guard;
  const time_t agora = time(nullptr);
  // POSIX rules give each change as a zero-based day of the year and the local time on the clock
  // then running: summer time began two days ago and ended 30 minutes ago, on its clock (UTC-2).
  tm inicio{};
  tm fim{};
  const time_t inicioUtc = agora - 2 * 86400;
  const time_t fimNoRelogioDeVerao = agora - 1800 - 2 * 3600;
  gmtime_r(&inicioUtc, &inicio);
  gmtime_r(&fimNoRelogioDeVerao, &fim);
  char zona[96];
  std::snprintf(zona, sizeof zona, "<-03>3<-02>2,%d/0,%d/%02d:%02d:%02d", inicio.tm_yday,
                fim.tm_yday, fim.tm_hour, fim.tm_min, fim.tm_sec);
  testsupport::ScopedTimeZone tz(zona);
  const std::string esperado = testsupport::RunPython(
      "import time\n"
      "z = time.strftime('%z')\n"
      "print(z[:3] + ':' + z[3:], end='')\n");
  EXPECT_EQ(esperado, "-03:00") << zona;
  EXPECT_EQ(FusoHorarioDoSistema(), "-03:00") << zona;
  Modo(tzSistema);
  EXPECT_EQ(FusoHorarioDaUF("SP", rtl::Now()), "-03:00") << zona;
}

TEST(ConfFusoHorario, OneInstanceWithDefaults) {
  EXPECT_EQ(&ConfFusoHorario(), &ConfFusoHorario());
  // No test leaves it changed, so it still holds the defaults.
  EXPECT_EQ(ConfFusoHorario().ModoDeteccao(), tzSistema);
  EXPECT_EQ(ConfFusoHorario().TimeZoneStr(), "");
}

}  // namespace
}  // namespace fiscal
