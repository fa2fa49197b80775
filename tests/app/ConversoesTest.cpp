/*
 * Checks the conversions from field text to numbers, dates and times, and the validation of CPF
 * and CNPJ numbers, by what they return, what message box they show and whether the calling
 * handler runs on. Tests built on the fixture replace the dialogs with a recording double and run
 * each call inside RunHandler, whose result tells a normal end from an abort. Tables of cases
 * drive most tests, and the recorded boxes are cleared before each row so that rows stay
 * independent. The document checker needs no dialogs and is tested directly, first with chosen
 * numbers and then against Python's stdnum on random ones.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <random>

#include "app/Conversoes.h"
#include "app/UCnpjCpf.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"
#include "tests/support/PythonOracle.h"

namespace {

using widgets::ScriptedDialogs;

// Dialogs are installed process-wide through SetDialogs, so the fixture swaps them in for one test
// and puts the earlier ones back afterwards.
class ConversoesTest : public testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<ScriptedDialogs>();
    // The raw pointer is taken before the move, because d is null once ownership passes to
    // SetDialogs.
    dialogos_ = d.get();
    anteriores_ = widgets::SetDialogs(std::move(d));
    // Error messages quote the object name as "Campo" and the tooltip as "Instrução", so the
    // expected texts below depend on these two strings.
    edit_.setObjectName("EdtVlrTotPrest");
    edit_.setToolTip("Valor total da prestação");
  }
  void TearDown() override { widgets::SetDialogs(std::move(anteriores_)); }

  // Borrowed, not owned: it is usable only while the scripted dialogs are installed, that is,
  // between SetUp and TearDown.
  ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> anteriores_;
  // A QWidget, so a QApplication must exist before the fixture is constructed.
  QLineEdit edit_;
};

// Lets a table row pick a conversion; the differing result types all meet in one double in
// Converter.
enum class Rotina { Int, Float, Curr, Date, Time };

// Runs one conversion of `texto` as a handler would; the value is written to `valor` when the
// conversion ends normally, and the result says whether the handler ran to its end.
bool Converter(Rotina r, QLineEdit& e, const std::string& texto, double& valor) {
  e.setText(QString::fromStdString(texto));
  // When a conversion aborts, control leaves the lambda before the assignment, so valor keeps what
  // the caller put there. Callers use this to see that no value came out.
  return widgets::RunHandler([&] {
    switch (r) {
      case Rotina::Int:
        valor = app::Trelm_StrToInt(&e);
        break;
      case Rotina::Float:
        valor = app::Trelm_StrToFloat(&e);
        break;
      case Rotina::Curr:
        valor = app::Trelm_StrToCurr(&e).ToDouble();
        break;
      case Rotina::Date:
        valor = app::Trelm_StrToDate(&e);
        break;
      case Rotina::Time:
        valor = app::Trelm_StrToTime(&e);
        break;
    }
  });
}

TEST_F(ConversoesTest, TextsGiveTheirValueOrOneBoxNamingTheFieldAndASilentAbort) {
  // Each prefix ends right after "Conteúdo: ", so the rejected text can be appended to it
  // directly.
  const std::string inteiro = "Erro na conversão para número inteiro.\rConteúdo: ";
  const std::string flutuante = "Erro na conversão para número com ponto flutuante.\rConteúdo: ";
  const std::string data = "Erro na conversão para Data.\rConteúdo: ";
  const std::string hora = "Erro na conversão para Hora.\rConteúdo: ";
  const double d2018 = rtl::EncodeDate(2018, 2, 28);
  // The same text can fare differently by routine: "1.234,56" is refused as Int and Float, but
  // Curr accepts the thousands dots and gives 1234.56. An empty text converts to 0 in every
  // routine. "2147483648" is one above the largest 32-bit signed integer, and "12,34567" comes
  // back rounded to four decimals, 12.3457.
  struct Caso {
    Rotina rotina;
    std::string texto;
    double valor;          // when it converts
    std::string mensagem;  // the message's start when it does not
  } casos[] = {
      {Rotina::Int, "", 0, ""},
      {Rotina::Int, "12", 12, ""},
      {Rotina::Int, "-7", -7, ""},
      {Rotina::Int, "12a", 0, inteiro},
      {Rotina::Int, "1.234,56", 0, inteiro},
      {Rotina::Int, "2147483648", 0, inteiro},
      {Rotina::Float, "", 0, ""},
      {Rotina::Float, "10,125", 10.125, ""},
      {Rotina::Float, "12a", 0, flutuante},
      {Rotina::Float, "10.125", 0, flutuante},
      {Rotina::Float, "1.234,56", 0, flutuante},
      {Rotina::Curr, "", 0, ""},
      {Rotina::Curr, "1.234,56", 1234.56, ""},
      {Rotina::Curr, "1.234.567,8", 1234567.8, ""},
      {Rotina::Curr, "10,125", 10.125, ""},
      {Rotina::Curr, "12,34567", 12.3457, ""},
      {Rotina::Curr, "12a", 0, flutuante},
      {Rotina::Curr, "1.23,4", 0, flutuante},
      {Rotina::Curr, "1,234.56", 0, flutuante},
      // A grouped whole part begins with one to three digits, the first of them not a zero:
      // "0.500" and "1234.567" are no thousands (they were read as 500 and 1234567).
      {Rotina::Curr, "-1.234,5", -1234.5, ""},
      {Rotina::Curr, "0.500", 0, flutuante},
      {Rotina::Curr, "-0.500", 0, flutuante},
      {Rotina::Curr, "00.500", 0, flutuante},
      {Rotina::Curr, "1234.567", 0, flutuante},
      {Rotina::Curr, "0.123.456,7", 0, flutuante},
      {Rotina::Curr, "1e300", 0, flutuante},
      {Rotina::Date, "", 0, ""},
      {Rotina::Date, "28/02/2018", d2018, ""},
      {Rotina::Date, "31/02/2018", 0, data},
      {Rotina::Date, "12a", 0, data},
      {Rotina::Time, "", 0, ""},
      {Rotina::Time, "12:30", 0.5 + 0.5 / 24, ""},
      {Rotina::Time, "25:61", 0, hora},
      {Rotina::Time, "12a", 0, hora},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    dialogos_->Shown.clear();
    // A marker that no row expects as a result, so an untouched valor can be told from a converted
    // 0.
    double valor = -1;
    const bool terminou = Converter(c.rotina, edit_, c.texto, valor);
    if (c.mensagem.empty()) {
      EXPECT_TRUE(terminou);
      // The tolerance absorbs binary rounding; 12:30, for instance, is the day fraction 0.5 + 0.5
      // / 24 = 0.520833..., which has no exact double.
      EXPECT_NEAR(valor, c.valor, 1e-9);
      EXPECT_TRUE(dialogos_->Shown.empty());
    } else {
      // The handler stops at the conversion: no 0 goes on into the document.
      EXPECT_FALSE(terminou);
      EXPECT_EQ(valor, -1);
      // Comparing the whole list checks the count as well as the text: a second box would fail the
      // row just as a wrong message would.
      const std::vector<ScriptedDialogs::Entry> esperado = {
          {"information",
           c.mensagem + c.texto + "\rCampo: EdtVlrTotPrest\rInstrução: Valor total da prestação"}};
      EXPECT_EQ(dialogos_->Shown, esperado);
    }
  }
}

TEST_F(ConversoesTest, AmountsFollowTheRegionalSettings) {
  rtl::TFormatSettings ponto;
  ponto.DecimalSeparator = '.';
  ponto.ThousandSeparator = ',';
  // The swapped separators hold until escopo leaves scope at the end of the test, so the other
  // tests keep the default settings.
  rtl::ScopedFormatSettings escopo(ponto);
  double v = 0;
  EXPECT_TRUE(Converter(Rotina::Curr, edit_, "1,234.56", v));
  EXPECT_DOUBLE_EQ(v, 1234.56);
  EXPECT_TRUE(dialogos_->Shown.empty());
  EXPECT_FALSE(Converter(Rotina::Curr, edit_, "1.234,56", v));
  // ASSERT rather than EXPECT, because the next check indexes the first entry.
  ASSERT_EQ(dialogos_->Shown.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the field part of
  // the message is left unchecked.
  EXPECT_EQ(dialogos_->Shown[0].text.rfind(
                "Erro na conversão para número com ponto flutuante.\rConteúdo: 1.234,56", 0),
            0u);
}

TEST(RetirarPontuacao, RemovesTheSevenMarksAndKeepsEverythingElse) {
  const std::pair<std::string, std::string> casos[] = {
      {"11.222.333/0001-81", "11222333000181"},
      {"a b:c", "a bc"},
      {".-/;_=:", ""},
      {"x,y (1)", "x,y (1)"},
      {"", ""},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(app::RetirarPontuacao(texto), esperado);
}

// Three outcomes are told apart: a wrong digit count shows a box and aborts, wrong check digits
// show a box and return false with the handler running on, and a text without digits returns false
// silently. Eleven digits are judged as a CPF and fourteen as a CNPJ.
TEST_F(ConversoesTest, CNPJValidoChecksDigitCountThenCheckDigits) {
  const std::string contagem =
      "CPF/CNPJ inválido. Verifique o número de dígitos.\rCampo: CNPJ do Emitente";
  struct Caso {
    std::string doc;
    bool terminou;
    bool resultado;
    std::string mensagem;
  } casos[] = {
      {"", true, false, ""},
      {"./-", true, false, ""},
      {"11.222.333/0001-81", true, true, ""},
      {"11222333000181", true, true, ""},
      {"111.444.777-35", true, true, ""},
      {"11.222.333/0001-82", true, false, "CNPJ 11222333000182 inválido!\rCampo: CNPJ do Emitente"},
      {"111.444.777-36", true, false, "CPF 11144477736 inválido!\rCampo: CNPJ do Emitente"},
      // Eighteen characters pass the count and fail the check.
      {"112223330001810000", true, false,
       "CNPJ 112223330001810000 inválido!\rCampo: CNPJ do Emitente"},
      {"123", false, false, contagem},
      {"1122233300018", false, false, contagem},
      // Blanks are no digits: a number pasted with a blank at either end, or typed in groups,
      // is counted and checked by its digits, as the document takes them. Counted, a blank made
      // a right number fail the count and end the generation, and made eleven digits a "CNPJ".
      {"11 222 333 0001 81", true, true, ""},
      {"11 222 333 0001 8", false, false, contagem},
      {" 11.222.333/0001-81", true, true, ""},
      {"11.222.333/0001-81 ", true, true, ""},
      {"\t111.444.777-35  ", true, true, ""},
      {"11.222.333 / 0001-81", true, true, ""},
      {"11.222.333/0001-82 ", true, false,
       "CNPJ 11222333000182 inválido!\rCampo: CNPJ do Emitente"},
      {"111.444.777-36   ", true, false, "CPF 11144477736 inválido!\rCampo: CNPJ do Emitente"},
      {" 1122233300018 ", false, false, contagem},
      {"   ", true, false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.doc);
    dialogos_->Shown.clear();
    // Stays false when the call aborts, which is why the rows with a count error also expect a
    // false result.
    bool r = false;
    EXPECT_EQ(widgets::RunHandler([&] { r = app::CNPJValido(c.doc, "CNPJ do Emitente"); }),
              c.terminou);
    EXPECT_EQ(r, c.resultado);
    std::vector<ScriptedDialogs::Entry> esperado;
    // A row without a message leaves the expected list empty, so the comparison then demands that
    // no box appeared.
    if (!c.mensagem.empty()) esperado.push_back({"information", c.mensagem});
    EXPECT_EQ(dialogos_->Shown, esperado);
  }
}

// The same bad date, 31/02/2018, gives a quiet false without the focus flag, but a box and an
// abort with it. An empty text returns false without a box even when the flag is set.
TEST_F(ConversoesTest, ValidarDataAbortsOnlyWhenAskedToMoveTheFocus) {
  struct Caso {
    std::string texto;
    bool mudaFoco;
    bool terminou;
    bool resultado;
    bool mensagem;
  } casos[] = {
      {"", true, true, false, false},
      {"25/12/2018", true, true, true, false},
      {"31/02/2018", false, true, false, false},
      {"31/02/2018", true, false, false, true},
      {"25/12/", true, false, false, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    dialogos_->Shown.clear();
    edit_.setText(QString::fromStdString(c.texto));
    bool r = false;
    EXPECT_EQ(widgets::RunHandler([&] { r = app::ValidarData(&edit_, c.mudaFoco); }), c.terminou);
    EXPECT_EQ(r, c.resultado);
    std::vector<ScriptedDialogs::Entry> esperado;
    if (c.mensagem) esperado.push_back({"information", "Data inválida: " + c.texto});
    EXPECT_EQ(dialogos_->Shown, esperado);
  }
}

// The type follows from the digit count alone, so a number with wrong check digits still gets one,
// while other lengths leave it empty. For 000.002.233 the weights 10 down to 2 give 2*5 + 2*4 +
// 3*3 + 3*2 = 33, remainder 0 modulo 11; for 000.003.603 they give 15 + 24 + 6 = 45, remainder 1.
// Both make the first check digit 0.
TEST(TVerificaCnpjCpf, WeightsRemaindersAndLengths) {
  struct Caso {
    std::string numero;
    bool autentico;
    std::string tipo;
  } casos[] = {
      {"111.444.777-35", true, "Cpf"},
      {"111.444.777-36", false, "Cpf"},
      {"11.222.333/0001-81", true, "Cnpj"},
      {"11.222.333/0001-80", false, "Cnpj"},
      // First sums leaving remainder 0 and 1: first check digit 0.
      {"000.002.233-01", true, "Cpf"},
      {"000.003.603-09", true, "Cpf"},
      {"000.003.603-19", false, "Cpf"},
      {"111.111.111-11", true, "Cpf"},
      {"00000000000", true, "Cpf"},
      {"1234567890", false, ""},
      {"123456789012", false, ""},
      {"", false, ""},
      {"abc", false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.numero);
    app::TVerificaCnpjCpf v(c.numero);
    // Order matters here: the type is empty after construction and is filled in by EAutentico, so
    // it is read once before and once after that call.
    EXPECT_EQ(v.TipoDoc(), "");
    EXPECT_EQ(v.EAutentico(), c.autentico);
    EXPECT_EQ(v.TipoDoc(), c.tipo);
  }
}

TEST(TVerificaCnpjCpf, InstancesKeepTheirOwnNumber) {
  app::TVerificaCnpjCpf cpf("111.444.777-35");
  // Built before the first object is evaluated, so state shared between instances would make cpf
  // judge the wrong number or report the wrong type.
  app::TVerificaCnpjCpf cnpj("11.222.333/0001-80");
  EXPECT_TRUE(cpf.EAutentico());
  EXPECT_FALSE(cnpj.EAutentico());
  EXPECT_EQ(cpf.TipoDoc(), "Cpf");
}

// Puts the dots, slash and dash of a CPF or CNPJ into its digits.
std::string Pontuar(const std::string& d) {
  // Any length other than 11 is treated as 14 digits: 11222333000181 becomes 11.222.333/0001-81.
  // Fewer than 12 digits there would make the last substr throw.
  if (d.size() == 11)
    return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" +
         d.substr(12);
}

TEST(TVerificaCnpjCpf, AgreesWithPythonStdnumOnSeededRandomNumbers) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may map the generator's output differently in another one.
  std::mt19937 gerador(20260512);
  std::uniform_int_distribution<int> digito(0, 9);
  // Random bases completed by the oracle with their check digits.
  std::string bases;
  for (int i = 0; i < 400; ++i) {
    // Alternates CPF bases of 9 digits with CNPJ bases of 12, giving 200 of each.
    const int n = i % 2 == 0 ? 9 : 12;
    std::string b;
    for (int k = 0; k < n; ++k) b += static_cast<char>('0' + digito(gerador));
    bases += b + "\n";
  }
  const std::string completar =
      "import sys\n"
      "from stdnum.br import cpf, cnpj\n"
      "for b in sys.stdin.read().split():\n"
      "    print(b + (cpf._calc_check_digits(b) if len(b) == 9 else cnpj.calc_check_digits(b)))\n";
  const std::vector<std::string> validos =
      testsupport::Lines(testsupport::RunPython(completar, bases));
  // Stops here if the oracle returned too little, since the steps below rely on complete numbers.
  ASSERT_EQ(validos.size(), 400u);
  // Each valid number, the same with one digit changed, with and without punctuation.
  std::vector<std::string> numeros;
  std::uniform_int_distribution<int> um(1, 9);
  for (const std::string& v : validos) {
    std::string trocado = v;
    const size_t pos = std::uniform_int_distribution<size_t>(0, v.size() - 1)(gerador);
    // Adding 1 to 9 modulo 10 always yields a different digit: 7 plus 5 becomes 2. The position
    // may also fall on a check digit.
    trocado[pos] = static_cast<char>('0' + (trocado[pos] - '0' + um(gerador)) % 10);
    // Each valid number yields four entries, 1600 in all, with the plain and punctuated forms next
    // to each other.
    for (const std::string& n : {v, trocado}) {
      numeros.push_back(n);
      numeros.push_back(Pontuar(n));
    }
  }
  std::string entrada;
  for (const std::string& n : numeros) entrada += n + "\n";
  // Punctuation is stripped only to choose between the two modules by length; is_valid receives
  // the number as written. One answer is printed per input, in input order.
  const std::string verificar =
      "import sys\n"
      "from stdnum.br import cpf, cnpj\n"
      "for n in sys.stdin.read().split():\n"
      "    m = n.replace('.', '').replace('/', '').replace('-', '')\n"
      "    print(1 if (cpf if len(m) == 11 else cnpj).is_valid(n) else 0)\n";
  const std::vector<std::string> respostas =
      testsupport::Lines(testsupport::RunPython(verificar, entrada));
  // Answers are matched to numbers by index, so the sizes must agree before the loop.
  ASSERT_EQ(respostas.size(), numeros.size());
  int autenticos = 0;
  for (size_t i = 0; i < numeros.size(); ++i) {
    const bool nosso = app::TVerificaCnpjCpf(numeros[i]).EAutentico();
    autenticos += nosso;
    // The one number the two rules would decide differently is all zeros (stdnum refuses the
    // value 0); random bases make it practically impossible.
    EXPECT_EQ(nosso, respostas[i] == "1") << numeros[i];
  }
  // One changed digit can rarely still pass (remainders 0 and 1 both give digit 0).
  EXPECT_GE(autenticos, 800);
  // The 400 valid numbers count twice, plain and punctuated, which gives the floor of 800. A
  // changed number that still passes adds 2, so the ceiling tolerates up to 39 of them.
  EXPECT_LT(autenticos, 880);
}

}  // namespace
