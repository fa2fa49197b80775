/*
 * Drives TZefoValidador, TZefoCalcDigito and the mask functions through tables of inputs, and
 * compares the results with fixed expectations or with the output of a Python script. A typical
 * validator case sets the kind, Complemento and flags, passes the text to SetDocumento, calls
 * Validar and then reads MsgErro and DigitoCalculado, because a changed document discards the
 * earlier result. Two tests share the list that ReferenceCases loads once and split it by kind, so
 * neither needs the other to run first. The mask functions are called directly, and Formatar is
 * checked to reach the same forms through a validator.
 */
#include "fiscal/Validator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"

namespace fiscal {
namespace {

// One line of the script's output: three tokens split by whitespace, so a field can be neither
// empty nor contain a blank. In CHAVE lines expected is the check digit itself; in the others "1"
// means the number must pass.
struct ReferenceCase {
  std::string kind, number, expected;
};

// Cases judged by python-stdnum and by the published rules, written in python.
const std::vector<ReferenceCase>& ReferenceCases() {
  // The function-local static runs the lambda on first use only, so the Python process starts once
  // and both callers get a reference to the same list.
  static const std::vector<ReferenceCase> cases = [] {
    std::vector<ReferenceCase> out;
    // TRELM_TEST_DIR must expand to a string literal, since it is joined to its neighbours at
    // compile time. The single quotes keep a path with blanks in one argument. Because of 2>&1 a
    // Python traceback also lands in text, where it yields a few odd triples instead of the
    // thousands the tests demand.
    const std::string command = "/usr/bin/python3 '" TRELM_TEST_DIR "/document_reference.py' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // The empty list is the failure signal: the counts demanded by both tests turn it into a
    // failure rather than a pass with nothing compared.
    if (pipe == nullptr) return out;
    std::string text;
    // Output arrives in chunks of up to 4096 bytes, and a line cut between two chunks is whole
    // again only in text, so parsing waits until everything is read.
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    // Reused for each triple; the loop ends at the first incomplete one, which is not added.
    ReferenceCase c;
    while (lines >> c.kind >> c.number >> c.expected) out.push_back(c);
    return out;
  }();
  return cases;
}

// Whatever is not named here falls through to docGTIN, so callers must drop CHAVE first or it
// would be judged as a GTIN. A new kind printed by the script needs its own line.
TZefoValTipoDocto KindOf(const std::string& kind) {
  if (kind == "CPF") return docCPF;
  if (kind == "CNPJ") return docCNPJ;
  if (kind == "PIS") return docPIS;
  if (kind == "RENAVAM") return docRenavam;
  if (kind == "CNH") return docCNH;
  return docGTIN;
}

TEST(Validator, AgreesWithTheReferenceJudges) {
  const auto& cases = ReferenceCases();
  ASSERT_GT(cases.size(), 5000u) << "the python reference (python3-stdnum) did not run";
  size_t compared = 0;
  for (const ReferenceCase& c : cases) {
    // These lines carry a digit in expected, not a verdict, and KindOf has no entry for them; the
    // next test takes them.
    if (c.kind == "CHAVE") continue;
    // The reference library accepts a CPF of one repeated digit; ours does not (tested below).
    if (c.kind == "CPF" && c.number.find_first_not_of(c.number[0]) == std::string::npos) continue;
    // A fresh validator for each number keeps the message and digit of one case out of the next.
    TZefoValidador v;
    v.TipoDocto = KindOf(c.kind);
    v.SetDocumento(c.number);
    EXPECT_EQ(v.Validar(), c.expected == "1") << c.kind << " " << c.number << ": " << v.MsgErro();
    ++compared;
  }
  // Counts what is left after both continue lines, so a loop that skips too much fails even when
  // the list itself was long enough.
  EXPECT_GT(compared, 8000u);
}

TEST(Validator, AccessKeyDigitAgreesWithTheReference) {
  size_t compared = 0;
  for (const ReferenceCase& c : ReferenceCases()) {
    if (c.kind != "CHAVE") continue;
    // The weights run from 2 to 9 from the right and then start again at 2. For 52998224725 the
    // sum is 279, 279 mod 11 is 4 and 11 - 4 gives "7", as CalculatorWeights expects of the same
    // function.
    EXPECT_EQ(DigitoModulo11(c.number, 2, 9), c.expected) << c.number;
    ++compared;
  }
  EXPECT_EQ(compared, 300u);
}

// Relies on a new validator judging CPF, as TipoDocto is first set for the CNPJ. The digits of
// 529982247 weighted 10 down to 2 sum to 295, remainder 9 by 11, digit 2. With that 2 appended and
// weights 11 down to 2 the sum is 347, remainder 6, digit 5, hence "25".
TEST(Validator, WellKnownNumbers) {
  TZefoValidador v;
  v.SetDocumento("529.982.247-25");
  EXPECT_TRUE(v.Validar()) << v.MsgErro();
  EXPECT_EQ(v.DigitoCalculado(), "25");
  EXPECT_EQ(v.DoctoValidado(), "52998224725");
  v.TipoDocto = docCNPJ;
  v.SetDocumento("11.222.333/0001-81");
  EXPECT_TRUE(v.Validar()) << v.MsgErro();
  EXPECT_EQ(v.DigitoCalculado(), "81");
  // These helpers return the error text itself, so an empty string means the document is valid.
  EXPECT_EQ(MensagemValidacaoCPF("529.982.247-25"), "");
  EXPECT_EQ(MensagemValidacaoCNPJ("11222333000181"), "");
  EXPECT_EQ(MensagemValidacaoCPF(""), "CPF não pode ser vazio.");
  EXPECT_EQ(MensagemValidacaoCNPJ("11.222.333/0001-80"), "CNPJ inválido.");
  EXPECT_EQ(MensagemValidacaoIE("110.042.490.114", "SP"), "");
  EXPECT_EQ(MensagemValidacaoIE("110.042.490.115", "SP"),
            "Insc.Estadual inválida para SP Dígito verificador inválido.");
}

// One validator run: settings, document and both outputs. The field digito stays empty when the
// check ends before a digit is computed, as with a wrong length or a CPF of one repeated digit,
// and in the UF and CNH rows. Otherwise it holds the computed digit, for valid and invalid numbers
// alike.
struct MessageCase {
  TZefoValTipoDocto kind;
  std::string documento;
  std::string complemento;
  // Goes to ExibeDigitoCorreto, which adds the computed digits to the CPF, CNPJ, state
  // registration and cheque messages. The PIS, card, SUFRAMA, GTIN and RENAVAM rows name the digit
  // even with it off.
  bool exibe;
  // Goes to AjustarTamanho, which pads with zeros on the left: the CPF 1234567890 is judged as
  // 01234567890 and passes with digits 90. The CNH row shows that kind still refusing ten digits.
  bool ajustar;
  std::string msg;  // empty: valid
  std::string digito;
};

TEST(Validator, MessagesOfEveryKind) {
  const std::vector<MessageCase> cases = {
      // CPF
      {docCPF, "111.111.111-11", "", true, false, "CPF inválido !", ""},
      {docCPF, "5299822472", "", false, false, "CPF deve ter 11 dígitos. (Apenas números)", ""},
      {docCPF, "529982247A5", "", false, false, "CPF deve ter 11 dígitos. (Apenas números)", ""},
      {docCPF, "123456789", "", false, true, "CPF inválido.", "97"},
      {docCPF, "1234567890", "", false, true, "", "90"},
      {docCPF, "529.982.247-24", "", false, false, "CPF inválido.", "25"},
      {docCPF, "529.982.247-15", "", true, false, "CPF inválido... Dígito calculado: 25", "25"},
      // CNPJ
      {docCNPJ, "00000000000000", "", true, false, "CNPJ inválido.", ""},
      {docCNPJ, "1122233300018", "", false, false, "CNPJ deve ter 14 dígitos. (Apenas números)",
       ""},
      {docCNPJ, "11222333000191", "", true, false, "CNPJ inválido... Digito calculado: 81", "81"},
      // UF: the document is upper-cased, the codes are matched whole
      {docUF, "ex", "", false, false, "", ""},
      {docUF, "SP", "", false, false, "", ""},
      {docUF, "XX", "", false, false, "UF inválido: XX", ""},
      {docUF, "SP,RJ", "", false, false, "UF inválido: SP,RJ", ""},
      {docUF, "S", "", false, false, "UF inválido: S", ""},
      // state registration
      {docInscEst, " isento ", "", false, false, "", ""},
      {docInscEst, "110.042.490.114", "SP", false, false, "", "4"},
      {docInscEst, "110.042.490.114", "", false, false, "Informe a UF no campo Complemento", ""},
      {docInscEst, "110.042.490.114", "sp", false, false, "UF inválido: sp", ""},
      {docInscEst, "110.042.491.114", "SP", true, false,
       "Insc.Estadual inválida para SP Dígito verificador inválido... Calculado: 0", "0"},
      {docInscEst, "120000000", "GO", false, false,
       "Insc.Estadual inválida para GO Dígito 2 deveria ser 0,1,5 ", ""},
      // cheque: digit over all but the last, weights 2..9
      {docNumCheque, "12343", "", false, false, "", "3"},
      {docNumCheque, "0", "", false, false, "", "0"},
      {docNumCheque, "12345", "", true, false, "Número de Cheque inválido... Dígito correto: 3",
       "3"},
      {docNumCheque, "12345", "", false, false, "Número de Cheque inválido.", "3"},
      {docNumCheque, "12 345", "", false, false, "Digite apenas os números do Cheque", ""},
      // PIS: the digit is always named
      {docPIS, "1234567890", "", false, false, "PIS deve ter 11 dígitos. (Apenas números)", ""},
      {docPIS, "120.5487.734-9", "", false, false, "PIS inválido... Dígito calculado: 6", "6"},
      // card (Luhn)
      {docCartaoCredito, "378282246310005", "", false, false, "", "5"},
      {docCartaoCredito, "4111 1111 1111 1111", "", false, false, "Cartão deve ter apenas Números",
       ""},
      {docCartaoCredito, "4111111111111112", "", false, false,
       "Numero do Cartão Inválido... Dígito calculado: 1", "1"},
      {docCartaoCredito, "0", "", false, false, "", "0"},
      // SUFRAMA: nine digits at least, the rest not examined
      {docSuframa, "100100104", "", false, false, "", "4"},
      {docSuframa, "10010010499", "", false, false, "", "4"},
      {docSuframa, "10010010", "", false, false,
       "Código SUFRAMA deve ter no mínimo 9 dígitos. (Apenas números)", ""},
      {docSuframa, "100100105", "", false, false, "Número SUFRAMA inválido. Dígito calculado: 4",
       "4"},
      // GTIN
      {docGTIN, "7891000315507", "", false, false, "", "7"},
      {docGTIN, "12345670", "", false, false, "", "0"},
      {docGTIN, "789100031550A", "", false, false,
       "Código GTIN inválido, o código GTIN deve conter somente números.", ""},
      {docGTIN, "789100031", "", false, false,
       "Código GTIN inválido, o código GTIN deve ter 8, 12, 13 ou 14 caracteres.", ""},
      {docGTIN, "7891000315508", "", false, false, "Código GTIN inválido. Dígito calculado: 7",
       "7"},
      // RENAVAM
      {docRenavam, "639884962", "", false, false, "RENAVAM deve ter 11 dígitos. (Apenas números)",
       ""},
      {docRenavam, "00639884963", "", false, false, "RENAVAM inválido... Dígito calculado: 2", "2"},
      // CNH
      {docCNH, "22222222222", "", false, false, "C.N.H. não deve conter números repetidos !", ""},
      {docCNH, "1234567890", "", false, true, "C.N.H. deve ter 11 dígitos. (Apenas números)", ""},
      {docCNH, "12345678901", "", false, false, "C.N.H. Inválida !!", ""},
  };
  for (const MessageCase& c : cases) {
    TZefoValidador v;
    v.TipoDocto = c.kind;
    v.Complemento = c.complemento;
    v.ExibeDigitoCorreto = c.exibe;
    v.AjustarTamanho = c.ajustar;
    // Comes after the kind and flags and before Validar. Reading MsgErro between this call and
    // Validar would give "Função Validar não foi chamada" instead of the verdict.
    v.SetDocumento(c.documento);
    EXPECT_EQ(v.Validar(), c.msg.empty()) << c.documento;
    EXPECT_EQ(v.MsgErro(), c.msg) << c.documento;
    EXPECT_EQ(v.DigitoCalculado(), c.digito) << c.documento;
  }
}

TEST(Validator, EmailRules) {
  struct Case {
    std::string email;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"fulano@empresa.com.br", true},
      {"a_b-c.d@x-y.com", true},
      {"a@b.com", false},  // 7 characters
      {"ab@c.com", true},
      {" ab@c.com", false},  // the blank is a character, and a forbidden one
      {"fulano@@empresa.com", false},
      {"fu@lano@empresa.com", false},
      {"fulano@empresacom", false},
      {"fu.lano@empresacom", false},  // the only '.' before the '@'
      {"fulano@empresa..com", false},
      {".fulano@empresa.com", false},
      {"fulano@empresa.com.", false},
      {"@fulano.empresa.com", false},
      {"fulano.empresa.com@", false},
      {"fulano.@empresa.com", false},
      {"fulano@.empresa.com", false},
      {"joão@empresa.com", false},
      {"JOÃO@empresa.com", false},
      {"a#b@empresa.com", false},
      {"a\\b@empresa.com", false},
      {"a|b@empresa.com", false},
      {"a§b@empresa.com", false},
      {"a˜b@empresa.com", false},
      {"a³b@empresa.com", false},
      {"a:b@empresa.com", false},
      {"añb@empresa.com", false},
  };
  for (const Case& c : cases) {
    TZefoValidador v;
    v.TipoDocto = docEmail;
    v.SetDocumento(c.email);
    EXPECT_EQ(v.Validar(), c.valid) << c.email;
    if (!c.valid) {
      // Only this row is short enough for the length message; another invalid address under 8
      // characters would need the condition widened.
      EXPECT_EQ(v.MsgErro(), c.email == "a@b.com"
                                 ? "e-mail não pode conter menos do que 8 caracteres!"
                                 : "e-mail inválido!")
          << c.email;
    }
  }
}

TEST(Validator, PostalCodeRangesAndState) {
  struct Range {
    const char* from;
    const char* to;
    const char* uf;
  };
  // Rows ascend and neighbouring rows differ in state, which the edge checks below depend on. AM,
  // DF and GO have two rows each, with another state in between. No row covers 78900000 to
  // 78999999 or anything below 01000000.
  const Range ranges[] = {{"01000000", "19999999", "SP"}, {"20000000", "28999999", "RJ"},
                          {"29000000", "29999999", "ES"}, {"30000000", "39999999", "MG"},
                          {"40000000", "48999999", "BA"}, {"49000000", "49999999", "SE"},
                          {"50000000", "56999999", "PE"}, {"57000000", "57999999", "AL"},
                          {"58000000", "58999999", "PB"}, {"59000000", "59999999", "RN"},
                          {"60000000", "63999999", "CE"}, {"64000000", "64999999", "PI"},
                          {"65000000", "65999999", "MA"}, {"66000000", "68899999", "PA"},
                          {"68900000", "68999999", "AP"}, {"69000000", "69299999", "AM"},
                          {"69300000", "69399999", "RR"}, {"69400000", "69899999", "AM"},
                          {"69900000", "69999999", "AC"}, {"70000000", "72799999", "DF"},
                          {"72800000", "72999999", "GO"}, {"73000000", "73699999", "DF"},
                          {"73700000", "76799999", "GO"}, {"76800000", "76999999", "RO"},
                          {"77000000", "77999999", "TO"}, {"78000000", "78899999", "MT"},
                          {"79000000", "79999999", "MS"}, {"80000000", "87999999", "PR"},
                          {"88000000", "89999999", "SC"}, {"90000000", "99999999", "RS"}};
  // Returns the message rather than the result of Validar, so that an expectation can tell a wrong
  // state from a wrong length; empty means accepted.
  const auto check = [](const std::string& cep, const std::string& uf) {
    TZefoValidador v;
    v.TipoDocto = docCEP;
    v.Complemento = uf;
    v.SetDocumento(cep);
    v.Validar();
    return v.MsgErro();
  };
  const auto shifted = [](const char* cep, int delta) {
    char out[16];
    // The conversion to int reads base 10 and loses the leading zero, and %08d puts it back:
    // 01000000 with delta -1 becomes 00999999.
    std::snprintf(out, sizeof out, "%08d", std::stoi(cep) + delta);
    return std::string(out);
  };
  for (const Range& r : ranges) {
    const std::string wrong = "CEP inválido para " + std::string(r.uf) + " !";
    EXPECT_EQ(check(r.from, r.uf), "") << r.from;
    EXPECT_EQ(check(r.to, r.uf), "") << r.to;
    // Without a state the code only has to fall inside one of the ranges.
    EXPECT_EQ(check(r.from, ""), "") << r.from;
    // The neighbours across each edge belong to another state or to none.
    EXPECT_EQ(check(shifted(r.from, -1), r.uf), wrong) << r.from;
    // 99999999 + 1 has nine digits and would fail by length, with a different message.
    if (std::string(r.to) != "99999999") {
      EXPECT_EQ(check(shifted(r.to, 1), r.uf), wrong) << r.to;
    }
  }
  EXPECT_EQ(check("01310-100", "RJ"), "CEP inválido para RJ !");
  EXPECT_EQ(check("01310-100", " SP "), "");
  EXPECT_EQ(check("00999-999", ""), "CEP inválido !");
  // EX is an accepted UF code but has no postal range, so the error names the state. The
  // lower-case sp below is stopped earlier, as an invalid UF: Complemento is trimmed but not
  // upper-cased.
  EXPECT_EQ(check("00999-999", "EX"), "CEP inválido para EX !");
  EXPECT_EQ(check("01310-100", "sp"), "UF inválido: sp");
  EXPECT_EQ(check("1310-100", "SP"), "CEP deve ter 8 dígitos. (Apenas números)");
  EXPECT_EQ(check("01310-10A", "SP"), "CEP deve ter 8 dígitos. (Apenas números)");
  TZefoValidador v;
  v.TipoDocto = docCEP;
  // Padding turns 1310100 into 01310100, and DoctoValidado returns the padded form.
  v.AjustarTamanho = true;
  v.SetDocumento("1310-100");
  EXPECT_TRUE(v.Validar());
  EXPECT_EQ(v.DoctoValidado(), "01310100");
}

TEST(Validator, EmptyDocumentNamesItsKind) {
  // Indexed by the enum value, so the entries must follow the order of TZefoValTipoDocto, with
  // docCPF equal to 0. A kind inserted before docCNH needs its name here too, or the loop reads
  // wrong entries and runs past the end.
  const char* names[] = {"CPF",
                         "CNPJ",
                         "UF",
                         "Inscrição Estadual",
                         "Número de Cheque",
                         "PIS",
                         "CEP",
                         "Número de Cartão",
                         "SUFRAMA",
                         "GTIN",
                         "Renavam",
                         "E-Mail",
                         "Carteira Nacional de Habilitação"};
  for (int kind = docCPF; kind <= docCNH; ++kind) {
    TZefoValidador v;
    v.TipoDocto = static_cast<TZefoValTipoDocto>(kind);
    int events = 0;
    v.OnMsgErro = [&](const std::string&) { ++events; };
    // Blanks alone count as an empty document.
    v.SetDocumento("   ");
    EXPECT_FALSE(v.Validar());
    EXPECT_EQ(v.MsgErro(), std::string(names[kind]) + " não pode ser vazio.");
    EXPECT_EQ(events, 1);
    // The second Validar judges the same document again. Now the empty text is valid, the old
    // message is cleared and no event fires, so the count stays at 1.
    v.PermiteVazio = true;
    EXPECT_TRUE(v.Validar());
    EXPECT_EQ(v.MsgErro(), "");
    EXPECT_EQ(events, 1);
  }
}

TEST(Validator, ReportsThroughEventThenException) {
  TZefoValidador v;
  std::vector<std::string> seen;
  v.OnMsgErro = [&](const std::string& m) { seen.push_back(m); };
  v.SetDocumento("52998224725");
  EXPECT_TRUE(v.Validar());
  EXPECT_TRUE(seen.empty());

  // The handler stays attached: RaiseExcept adds the exception to the event instead of replacing
  // it, and both carry the same text.
  v.RaiseExcept = true;
  v.SetDocumento("52998224724");
  try {
    v.Validar();
    // Returns from the test without throwing, so the handler below sees only what Validar throws.
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "CPF inválido.");
    ASSERT_EQ(seen.size(), 1u);  // the event came first
    EXPECT_EQ(seen[0], "CPF inválido.");
  }
}

// Follows one validator through several changes, so each step depends on the state left by the one
// before. MsgErro starts empty, becomes the not-called notice once a different document is set,
// and is emptied by a successful Validar. DoctoValidado is already cleaned before Validar runs.
TEST(Validator, DocumentChangeResetsTheResult) {
  TZefoValidador v;
  EXPECT_EQ(v.MsgErro(), "");
  v.SetDocumento("529.982.247-25");
  EXPECT_EQ(v.MsgErro(), "Função Validar não foi chamada");
  EXPECT_EQ(v.DoctoValidado(), "52998224725");
  ASSERT_TRUE(v.Validar());
  EXPECT_EQ(v.DigitoCalculado(), "25");
  v.SetDocumento("529.982.247-25");  // the same value changes nothing
  EXPECT_EQ(v.MsgErro(), "");
  EXPECT_EQ(v.DigitoCalculado(), "25");
  // The same eleven digits written differently: the comparison is on the text as given, so this
  // counts as a change and drops the result.
  v.SetDocumento("529 982 247 25");
  EXPECT_EQ(v.MsgErro(), "Função Validar não foi chamada");
  EXPECT_EQ(v.DigitoCalculado(), "");
  EXPECT_EQ(v.DoctoValidado(), "529 982 247 25");  // inner blanks are not separators
  // Replaces the whole set of ignored characters, and LimparDocumento applies it to the document
  // already set.
  v.IgnorarChar = " ";
  EXPECT_EQ(v.LimparDocumento(), "52998224725");
  v.TipoDocto = docEmail;
  v.SetDocumento(" Fulano@Empresa.com ");
  EXPECT_EQ(v.DoctoValidado(), "Fulano@Empresa.com");
  v.TipoDocto = docInscEst;
  v.IgnorarChar = "./-";
  // Cleaning this kind also upper-cases the leading p.
  v.SetDocumento("p-0110042.4/3002");
  EXPECT_EQ(v.LimparDocumento(), "P011004243002");
}

TEST(Validator, CalculatorWeights) {
  struct Case {
    std::string documento;
    // The bounds of the weight cycle, applied from the right, and an optional starting weight; 0
    // lies outside the bounds, so it means starting at inicial.
    int inicial, final, atual;
    TZefoCalcDigFormula formula;
    long long soma;
    int resto, digito;
  };
  // The digit is the base minus the remainder. First row: the sum is 53, 53 mod 11 is 9, and 11 -
  // 9 gives 2. An empty text gives digit 0, not 11. The frModulo10PIS row turns remainder 2 into
  // 9, so it subtracts from 11, whereas frModulo10 turns 7 into 3.
  const std::vector<Case> cases = {
      // 2, 3, 4, 5, 6, 7, 8, 9, 2, ... from the right
      {"11111111111", 2, 9, 0, frModulo11, 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 2 + 3 + 4, 9, 2},
      // a non-digit weighs nothing but takes its weight
      {"1A1", 2, 9, 0, frModulo11, 2 + 4, 6, 5},
      // starting weight inside the range
      {"11111", 2, 9, 5, frModulo11, 5 + 6 + 7 + 8 + 9, 2, 9},
      // starting weight outside the range is ignored
      {"11111", 2, 9, 12, frModulo11, 2 + 3 + 4 + 5 + 6, 9, 2},
      // descending 2, 1, 2, 1 with digit sums: the Luhn digit of 7992739871 is 3
      {"7992739871", 2, 1, 0, frModulo10, 67, 7, 3},
      {"", 2, 9, 0, frModulo11, 0, 0, 0},
      {"1", 2, 9, 0, frModulo10PIS, 2, 2, 9},
      {"0000005", 2, 9, 0, frModulo10, 1, 1, 9},  // 2 × 5 = 10 counts 1 + 0
  };
  for (const Case& c : cases) {
    TZefoCalcDigito calc;
    calc.MultiplicadorInicial = c.inicial;
    calc.MultiplicadorFinal = c.final;
    calc.MultiplicadorAtual = c.atual;
    calc.FormulaDigito = c.formula;
    calc.Documento = c.documento;
    calc.Calcular();
    EXPECT_EQ(calc.SomaDigitos, c.soma) << c.documento;
    EXPECT_EQ(calc.ModuloFinal, c.resto) << c.documento;
    EXPECT_EQ(calc.DigitoFinal, c.digito) << c.documento;
  }
  TZefoCalcDigito calc;
  // Moved away from the defaults first, so that the checks below prove CalculoPadrao resets them.
  calc.MultiplicadorInicial = 3;
  calc.FormulaDigito = frModulo10;
  calc.CalculoPadrao();
  EXPECT_EQ(calc.MultiplicadorInicial, 2);
  EXPECT_EQ(calc.MultiplicadorFinal, 9);
  EXPECT_EQ(calc.FormulaDigito, frModulo11);
  EXPECT_EQ(DigitoModulo11("52998224725", 2, 9), "7");
}

// The document masks pad with zeros on the left and keep the leading digits of a longer input: the
// CPF 5299822472599 loses its last two. AplicarMascara fills from the right and keeps the trailing
// characters, so 123456 in **-** gives 34-56.
TEST(Masks, DocumentsAndPostalCodes) {
  struct Case {
    std::string got, want;
  };
  // A CEP of up to five digits is taken as the prefix: 1310 becomes 01310 and gets -000, while the
  // six digits of 131010 are padded to eight and give 00131-010. MascararCNPJOuCPF treats 14
  // digits as a CNPJ but cuts 13 down to a CPF. The last row shows that a mask position takes a
  // whole character, not a byte.
  const std::vector<Case> cases = {
      {MascararCPF("52998224725"), "529.982.247-25"},
      {MascararCPF("529.982.247-25"), "529.982.247-25"},
      {MascararCPF("1234567890"), "012.345.678-90"},
      {MascararCPF("5299822472599"), "529.982.247-25"},
      {MascararCNPJ("11222333000181"), "11.222.333/0001-81"},
      {MascararCNPJ("1222333000181"), "01.222.333/0001-81"},
      {MascararCNPJOuCPF("11.222.333/0001-81"), "11.222.333/0001-81"},
      {MascararCNPJOuCPF("5299822472599"), "529.982.247-25"},
      {MascararCNPJOuCPF("52998224725"), "529.982.247-25"},
      {MascararCNPJOuCPF("-./"), ""},
      {MascararCheque("123435"), "012343-5"},
      {MascararCheque(" 12345678 "), "123456-7"},
      {MascararPIS("12054877342"), "12.05487.734.2"},
      {MascararPIS("123"), "00.00000.012.3"},
      {MascararCEP("1310"), "01310-000"},
      {MascararCEP("01310"), "01310-000"},
      {MascararCEP("01310-100"), "01310-100"},
      {MascararCEP("131010"), "00131-010"},
      {MascararCEP("013101001"), "01310-100"},
      {MascararCEP(""), "00000-000"},
      {MascararCEPNumero(1310100), "01310-100"},
      {AplicarMascara(" 123 ", "**-**"), "01-23"},
      {AplicarMascara("123456", "**-**"), "34-56"},
      {AplicarMascara("ção", "*-**"), "ç-ão"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Masks, Phones) {
  struct Case {
    std::string phone, ddd, want;
  };
  // An area code inside the number wins over the ddd argument, and 0800 and 0300 numbers ignore
  // it. Zeros before the area code are dropped, also after the country code 55. Short numbers are
  // padded to eight digits, but a text without digits, or with only zeros as in 000, gives an
  // empty result.
  const std::vector<Case> cases = {
      {"0800 123 4567", "", "0800-123-4567"},
      {"0800 123 4567", "11", "0800-123-4567"},
      {"0300 123 4567", "", "0300-123-4567"},
      {"98765-4321", "11", "(11)98765-4321"},
      {"98765-4321", "", "98765-4321"},
      {"3333-4444", "21", "(21)3333-4444"},
      {"3333-4444", "", "3333-4444"},
      {"123", "", "0000-0123"},
      {"(11) 3333-4444", "21", "(11)3333-4444"},
      {"011 3333-4444", "", "(11)3333-4444"},
      {"(11) 98765-4321", "", "(11)98765-4321"},
      {"55 11 3333 4444", "", "+55(11)3333-4444"},
      {"+55 11 98765-4321", "", "+55(11)98765-4321"},
      {"55 000 11 98765-4321", "", "+55(11)98765-4321"},
      {"5500000000000", "", "0000-0550"},
      {"", "11", ""},
      {"000", "11", ""},
      {"(  )    -    ", "11", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MascararTelefone(c.phone, c.ddd), c.want) << c.phone;
}

TEST(Masks, StateRegistrations) {
  struct Case {
    std::string ie, uf, want;
  };
  const std::vector<Case> cases = {
      {"0100482300112", "AC", "01.004.823/001-12"},
      {"240000048", "AL", "240000048"},
      {"030123459", "AP", "030123459"},
      {"999999990", "am", "99.999.999-0"},
      {"123456638", "BA", "1234566-38"},
      {"12345663", "BA", "0123456-63"},
      {"060000015", "CE", "06000001-5"},
      {"0730000100109", "DF", "07300001001-09"},
      {"0623079040081", "MG", "062.307.904/0081"},
      {"00130000019", "MT", "0013000001-9"},
      {"159999995", "PA", "15-999999-5"},
      {"1234567850", "PR", "123.45678-50"},
      {"032141840", "PE", "0321418-40"},
      {"18100100000049", "PE", "18.1.001.0000004-9"},
      {"99999999", "RJ", "99.999.99-9"},
      {"200400401", "RN", "20.040.040-1"},
      {"2000400400", "RN", "20.0.040.040-0"},
      {"2243658792", "RS", "224/3658792"},
      {"101625213", "RO", "101.62521-3"},
      {"00000000625213", "RO", "0000000062521-3"},
      {"110042490114", "SP", "110.042.490.114"},
      {"P011004243002", "SP", "P-01100424.3/002"},
      {"29010227836", "TO", "29.01.022783-6"},
      {"290102278", "TO", "29.010.227-8"},
      {"251040852", "SC", "251.040.852"},
      {"ISENTO", "SP", "ISENTO"},
      {" isento ", "MG", " isento "},
      {"12345", "EX", "12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(MascararIE(c.ie, c.uf), c.want) << c.uf << " " << c.ie;
}

TEST(Masks, FormatarWritesTheKindsDisplayForm) {
  struct Case {
    TZefoValTipoDocto kind;
    std::string documento, complemento, want;
  };
  // Formatar needs no call to Validar and does not judge the number: this PIS ends in 2 although
  // its computed digit is 6. SUFRAMA and GTIN have no mask, so only the cleaned digits come back.
  const std::vector<Case> cases = {
      {docCPF, "52998224725", "", "529.982.247-25"},
      {docCNPJ, "11222333000181", "", "11.222.333/0001-81"},
      {docInscEst, "110.042.490.114", "SP", "110.042.490.114"},
      {docNumCheque, "123435", "", "012343-5"},
      {docPIS, "12054877342", "", "12.05487.734.2"},
      {docCEP, "01310100", "", "01310-100"},
      {docSuframa, "100.100.104", "", "100100104"},
      {docGTIN, "7891000315507", "", "7891000315507"},
  };
  for (const Case& c : cases) {
    TZefoValidador v;
    v.TipoDocto = c.kind;
    v.Complemento = c.complemento;
    v.SetDocumento(c.documento);
    EXPECT_EQ(v.Formatar(), c.want) << c.documento;
  }
}

}  // namespace
}  // namespace fiscal
