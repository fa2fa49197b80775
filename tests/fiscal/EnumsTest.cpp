/*
 * Checks the converters between fiscal enumerations and their codes, names and printed texts.
 * Small hand-made lists first pin the rules of the generic lookups: which duplicate wins, how case
 * and blanks count, and what an unknown input gives. Most converter pairs are then described as a
 * Tabela of expected rows, built by Fazer and collected by Tabelas, and the parameterised
 * RoundTrip test runs the same checks on each one. The state table, schema names, service layouts
 * and versions follow other rules and have tests of their own at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fiscal/CTeEnums.h"
#include "fiscal/Conversions.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

// ---------------------------------------------------------------------------------------------
// Generic lookups, on small lists that show the scan rules.

TEST(BuscaGenerica, ValueToTextScansTheWholeListAndGivesEmptyWhenMissing) {
  // The value 0 stands at both ends, so a scan that stopped at the first match would give "A"
  // instead of "C".
  const ParCodigo lista[] = {{"A", 0}, {"B", 1}, {"C", 0}};
  EXPECT_EQ(BuscarCodigoPorValor(0, lista), "C");  // last entry of a repeated value wins
  EXPECT_EQ(BuscarCodigoPorValor(1, lista), "B");
  EXPECT_EQ(BuscarCodigoPorValor(7, lista), "");
  // An empty list is valid input and behaves like a value that is not found.
  EXPECT_EQ(BuscarCodigoPorValor(0, std::span<const ParCodigo>()), "");
}

TEST(BuscaGenerica, TextToValueIgnoresCaseTrimsNothingAndFallsBackToFirstValue) {
  // The first entry has value 4, so the fallback can be told apart from a plain 0 and from a
  // position. "SN" and "sn" differ only in case and thus compete for the same text, and "ÁGUA"
  // shows that case is ignored for accented letters as well.
  const ParCodigo lista[] = {{"x", 4}, {"SN", 2}, {"sn", 3}, {"ÁGUA", 5}};
  struct Caso {
    const char* texto;
    int valor;
    bool ok;
  } casos[] = {
      {"SN", 3, true},  // the scan goes on after a match: the last one wins
      {"X", 4, true},   {"água", 5, true}, {" x", 4, false},
      {"x ", 4, false}, {"", 4, false},    {"y", 4, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    // The flag starts as the opposite of the expected result, so a lookup that left it untouched
    // would fail in either direction.
    bool ok = !c.ok;
    EXPECT_EQ(BuscarValorPorCodigo(c.texto, lista, ok), c.valor);
    EXPECT_EQ(ok, c.ok);
  }
  bool ok = true;
  // With no entries there is no first value to fall back on, so the result is -1.
  EXPECT_EQ(BuscarValorPorCodigo("x", std::span<const ParCodigo>(), ok), -1);
  EXPECT_FALSE(ok);
}

TEST(BuscaGenerica, PositionLookupStopsAtFirstMatchAndIndexIsBounded) {
  // "ab" and "AB" both match "Ab". The position lookup gives 1, the first of them, whereas
  // BuscarValorPorCodigo lets the last match win.
  const std::string_view lista[] = {"10", "ab", "AB"};
  bool ok = false;
  EXPECT_EQ(BuscarIndicePorCodigo("Ab", lista, ok), 1);
  EXPECT_TRUE(ok);
  // The trailing blank prevents a match, and the fallback position 0 equals the position of a real
  // "10". Only the flag tells the two apart, as the next call shows.
  EXPECT_EQ(BuscarIndicePorCodigo("10 ", lista, ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(BuscarIndicePorCodigo("10", lista, ok), 0);
  EXPECT_TRUE(ok);

  EXPECT_EQ(CodigoPorIndice(2, lista), "AB");
  // The list has three entries, so 3 is the first position past the end. Both this and a negative
  // position give an empty text rather than an out-of-range read.
  EXPECT_EQ(CodigoPorIndice(3, lista), "");
  EXPECT_EQ(CodigoPorIndice(-1, lista), "");
}

// ---------------------------------------------------------------------------------------------
// Round trip of every converter table. Each row is one enumeration value in declared order with
// the code it writes, the code it is read from and its printed text (nullptr: no entry).

struct Linha {
  // For the common row: the value is read from the same code it writes, and has no printed text. A
  // nullptr code means that it neither writes nor reads one.
  Linha(int v, const char* codigo) : valor(v), escrito(codigo), lido(codigo) {}
  // Same code both ways, plus a printed text.
  Linha(int v, const char* codigo, const char* texto)
      : valor(v), escrito(codigo), lido(codigo), impresso(texto) {}
  // For values whose two directions differ, such as cstICMSOutraUF, which writes "90" but is read
  // from "91". Either code may be nullptr on its own.
  Linha(int v, const char* escrita, const char* leitura, const char* texto)
      : valor(v), escrito(escrita), lido(leitura), impresso(texto) {}
  // Must equal the row's position in its table; RoundTrip stops at the first row where it does
  // not.
  int valor;
  // nullptr means that the converter must write an empty text for this value.
  const char* escrito;
  // nullptr means that no code leads to this value. Its written code, if it has one, then reads
  // back as some other value.
  const char* lido;
  const char* impresso = nullptr;
};

// The parameter of one RoundTrip run. The functions work on int, so tables of different
// enumerations share this one type and can also be called with ordinals that no enumerator has.
struct Tabela {
  // Becomes part of the test name, so GoogleTest needs it to be unique and made of ASCII letters,
  // digits or underscores.
  std::string nome;
  std::vector<Linha> linhas;
  std::function<std::string(int)> paraCodigo;
  // Gives the ordinal read from a code, and sets the flag to whether the code was known.
  std::function<int(std::string_view, bool&)> codigoPara;
  std::function<std::string(int)> paraTexto;  // printed text, name or short name; may be empty
  std::string textoForaDaLista;               // printed text of a value outside the enumeration
};

// Callers name E explicitly, and the type of de then selects the converter overload that takes the
// ok flag. Tables without a printed text leave out the last two arguments.
template <class E>
Tabela Fazer(std::string nome, std::vector<Linha> linhas, std::string (*para)(E),
             E (*de)(std::string_view, bool&), std::string (*texto)(E) = nullptr,
             std::string textoForaDaLista = "") {
  Tabela t{std::move(nome),
           std::move(linhas),
           [para](int v) { return para(static_cast<E>(v)); },
           [de](std::string_view c, bool& ok) { return static_cast<int>(de(c, ok)); },
           nullptr,
           std::move(textoForaDaLista)};
  // Set only for a real function. Wrapping a null pointer in the lambda would make paraTexto look
  // filled, and the test would then call through null.
  if (texto) t.paraTexto = [texto](int v) { return texto(static_cast<E>(v)); };
  return t;
}

// Rows must follow the declared order of each enumeration without gaps: a value with no code still
// needs its row, with nullptr. A new enumeration value needs a new row here, or the check just
// past the last row finds a code where it expects none.
std::vector<Tabela> Tabelas() {
  std::vector<Tabela> t;
  t.push_back(Fazer<TpcnTipoImpressao>("TipoImpressao",
                                       {{tiSemGeracao, "0"},
                                        {tiRetrato, "1"},
                                        {tiPaisagem, "2"},
                                        {tiSimplificado, "3"},
                                        {tiNFCe, "4"},
                                        {tiMsgEletronica, "5"}},
                                       TipoImpressaoParaCodigo, CodigoParaTipoImpressao));
  // The codes start at 1, so they are one ahead of the ordinals: teNormal is ordinal 0 and writes
  // "1".
  t.push_back(Fazer<TpcnTipoEmissao>("TipoEmissao",
                                     {{teNormal, "1"},
                                      {teContingencia, "2"},
                                      {teSCAN, "3"},
                                      {teDPEC, "4"},
                                      {teFSDA, "5"},
                                      {teSVCAN, "6"},
                                      {teSVCRS, "7"},
                                      {teSVCSP, "8"},
                                      {teOffLine, "9"}},
                                     TipoEmissaoParaCodigo, CodigoParaTipoEmissao));
  t.push_back(Fazer<TpcnTipoAmbiente>("TipoAmbiente", {{taProducao, "1"}, {taHomologacao, "2"}},
                                      TipoAmbienteParaCodigo, CodigoParaTipoAmbiente));
  t.push_back(Fazer<TpcnProcessoEmissao>("ProcessoEmissao",
                                         {{peAplicativoContribuinte, "0"},
                                          {peAvulsaFisco, "1"},
                                          {peAvulsaContribuinte, "2"},
                                          {peContribuinteAplicativoFisco, "3"}},
                                         ProcessoEmissaoParaCodigo, CodigoParaProcessoEmissao));
  // The irregular table. cst45 has a description but no code. cstPart10, cstPart90, cstRep41 and
  // cstRep60 write the code of a plain value and are not read back: cstPart10 writes "10", which
  // reads as cst10. cstICMSOutraUF writes "90" but is read from "91", and cstICMSSN uses "SN"
  // although its description begins with 90. cstVazio has nothing at all.
  t.push_back(Fazer<TpcnCSTIcms>(
      "CSTIcms",
      {
          {cst00, "00", "00", "00 - TRIBUTAÇÃO NORMAL DO ICMS"},
          {cst10, "10", "10", "10 - TRIBUTAÇÃO COM COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA"},
          {cst20, "20", "20", "20 - TRIBUTAÇÃO COM REDUÇÃO DE BC DO ICMS"},
          {cst30, "30", "30",
           "30 - TRIBUTAÇÃO ISENTA E COM COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA"},
          {cst40, "40", "40", "40 - ICMS ISENÇÃO"},
          {cst41, "41", "41", "41 - ICMS NÃO TRIBUTADO"},
          {cst45, nullptr, nullptr, "45 - ICMS ISENTO, NÃO TRIBUTADO OU DIFERIDO"},
          {cst50, "50", "50", "50 - ICMS SUSPENSÃO"},
          {cst51, "51", "51", "51 - ICMS DIFERIDO"},
          {cst60, "60", "60", "60 - ICMS COBRADO ANTERIORMENTE POR SUBSTITUIÇÃO TRIBUTÁRIA"},
          {cst70, "70", "70",
           "70 - TRIBUTAÇÃO COM REDUÇÃO DE BC E COBRANÇA DO ICMS POR SUBST. TRIBUTÁRIA"},
          {cst80, "80", "80",
           "80 - RESPONSABILIDADE DO RECOLHIMENTO DO ICMS ATRIBUÍDO AO TOMADOR OU 3\u00b0 POR ST"},
          {cst81, "81", "81", "81 - ICMS DEVIDO À OUTRA UF"},
          {cst90, "90", "90", "90 - ICMS OUTROS"},
          {cstPart10, "10", nullptr, nullptr},
          {cstPart90, "90", nullptr, nullptr},
          {cstRep41, "41", nullptr, nullptr},
          {cstVazio, nullptr, nullptr, nullptr},
          {cstICMSOutraUF, "90", "91",
           "90 - ICMS DEVIDO A UF DE ORIGEM DA PRESTACAO, QUANDO DIFERENTE DA UF DO EMITENTE"},
          {cstICMSSN, "SN", "SN", "90 - SIMPLES NACIONAL"},
          {cstRep60, "60", nullptr, nullptr},
      },
      CSTIcmsParaCodigo, CodigoParaCSTIcms, CSTIcmsParaDescricao));
  t.push_back(Fazer<TpcteTipoRodado>("TipoRodado",
                                     {{trNaoAplicavel, "00"},
                                      {trTruck, "01"},
                                      {trToco, "02"},
                                      {trCavaloMecanico, "03"},
                                      {trVAN, "04"},
                                      {trUtilitario, "05"},
                                      {trOutros, "06"}},
                                     TipoRodadoParaCodigo, CodigoParaTipoRodado));
  t.push_back(Fazer<TpcteTipoCarroceria>("TipoCarroceria",
                                         {{tcNaoAplicavel, "00"},
                                          {tcAberta, "01"},
                                          {tcFechada, "02"},
                                          {tcGraneleira, "03"},
                                          {tcPortaContainer, "04"},
                                          {tcSider, "05"}},
                                         TipoCarroceriaParaCodigo, CodigoParaTipoCarroceria));
  t.push_back(Fazer<TpcteModeloNF>("ModeloNF", {{moNF011AAvulsa, "01"}, {moNFProdutor, "04"}},
                                   ModeloNFParaCodigo, CodigoParaModeloNF));
  // Codes follow no numeric order, so only the row position gives the ordinal. teEPEC and
  // teEPECNFe share the name "EPEC" under different codes; that does no harm because the names are
  // only written, never read back, in this table.
  t.push_back(
      Fazer<TpcnTpEvento>("TpEvento",
                          {{teCCe, "110110", "CCe"},
                           {teCancelamento, "110111", "Cancelamento"},
                           {teManifDestConfirmacao, "210200", "Confirmacao"},
                           {teManifDestCiencia, "210210", "Ciencia"},
                           {teManifDestDesconhecimento, "210220", "Desconhecimento"},
                           {teManifDestOperNaoRealizada, "210240", "NaoRealizada"},
                           {teEncerramento, "110112", "Encerramento"},
                           {teEPEC, "110113", "EPEC"},
                           {teInclusaoCondutor, "110114", "IncCondutor"},
                           {teMultiModal, "110160", "Multimodal"},
                           {teRegistroPassagem, "310620", "RegPassagem"},
                           {teRegistroPassagemBRId, "510620", "RegPassagemBRId"},
                           {teEPECNFe, "110140", "EPEC"},
                           {teRegistroCTe, "610600", "RegCTe"},
                           {teRegistroPassagemNFeCancelado, "610501", "RegPassagemNFeCancelado"},
                           {teRegistroPassagemNFeRFID, "610550", "RegPassagemNFeRFID"},
                           {teCTeCancelado, "610601", "CTeCancelado"},
                           {teMDFeCancelado, "610611", "MDFeCancelado"},
                           {teVistoriaSuframa, "990900", "VistoriaSuframa"},
                           {tePedProrrog1, "111500", "PedProrrog1"},
                           {tePedProrrog2, "111501", "PedProrrog2"},
                           {teCanPedProrrog1, "111502", "CanPedProrrog1"},
                           {teCanPedProrrog2, "111503", "CanPedProrrog2"},
                           {teEventoFiscoPP1, "411500", "EventoFiscoPP1"},
                           {teEventoFiscoPP2, "411501", "EventoFiscoPP2"},
                           {teEventoFiscoCPP1, "411502", "EventoFiscoCPP1"},
                           {teEventoFiscoCPP2, "411503", "EventoFiscoCPP2"},
                           {teRegistroPassagemNFe, "610500", "RegPassagemNFe"},
                           {teConfInternalizacao, "990910", "ConfInternalizacao"},
                           {teCTeAutorizado, "000000", "CTeAutorizado"},
                           {teMDFeAutorizado, "610610", "MDFeAutorizado"},
                           {tePrestDesacordo, "610110", "PrestDesacordo"},
                           {teGTV, "110170", "GTV"},
                           {teMDFeAutorizado2, "310610", "MDFeAutorizado2"},
                           {teNaoEmbarque, "110115", "NaoEmbarque"},
                           {teMDFeCancelado2, "310611", "MDFeCancelado2"},
                           {teMDFeAutorizadoComCTe, "610614", "MDFeAutorizadoComCTe"}},
                          TpEventoParaCodigo, CodigoParaTpEvento, TpEventoParaNome));
  t.push_back(Fazer<TpcnUnidTransp>("UnidTransp",
                                    {{utRodoTracao, "1"},
                                     {utRodoReboque, "2"},
                                     {utNavio, "3"},
                                     {utBalsa, "4"},
                                     {utAeronave, "5"},
                                     {utVagao, "6"},
                                     {utOutros, "7"}},
                                    UnidTranspParaCodigo, CodigoParaUnidTransp));
  t.push_back(Fazer<TpcnUnidCarga>(
      "UnidCarga", {{ucContainer, "1"}, {ucULD, "2"}, {ucPallet, "3"}, {ucOutros, "4"}},
      UnidCargaParaCodigo, CodigoParaUnidCarga));
  // The last code jumps to "9" while its ordinal is 2, so a code cannot be computed from the
  // ordinal.
  t.push_back(Fazer<TpcnindIEDest>(
      "IndIEDest", {{inContribuinte, "1"}, {inIsento, "2"}, {inNaoContribuinte, "9"}},
      IndIEDestParaCodigo, CodigoParaIndIEDest));
  t.push_back(Fazer<TpcteProp>("Prop",
                               {{tpTACAgregado, "0"}, {tpTACIndependente, "1"}, {tpOutros, "2"}},
                               PropParaCodigo, CodigoParaProp));
  // The last argument is what UnidMedParaSigla gives outside the enumeration: a fixed text, where
  // the other printed texts are mostly empty.
  t.push_back(Fazer<TUnidMed>("UnidMed",
                              {{uM3, "00", "M3"},
                               {uKG, "01", "KG"},
                               {uTON, "02", "TON"},
                               {uUNIDADE, "03", "UND"},
                               {uLITROS, "04", "LT"},
                               {uMMBTU, "05", "MMBTU"}},
                              UnidMedParaCodigo, CodigoParaUnidMed, UnidMedParaSigla,
                              "NÃO DEFINIDO"));
  t.push_back(Fazer<TpcteModal>("Modal",
                                {{mdRodoviario, "01", "RODOVIÁRIO"},
                                 {mdAereo, "02", "AÉREO"},
                                 {mdAquaviario, "03", "AQUAVIÁRIO"},
                                 {mdFerroviario, "04", "FERROVIÁRIO"},
                                 {mdDutoviario, "05", "DUTOVIÁRIO"},
                                 {mdMultimodal, "06", "MULTIMODAL"}},
                                ModalParaCodigo, CodigoParaModal, ModalParaDescricao));
  t.push_back(Fazer<TTipoNavegacao>("TipoNavegacao", {{tnInterior, "0"}, {tnCabotagem, "1"}},
                                    TipoNavegacaoParaCodigo, CodigoParaTipoNavegacao));
  // The first value, tiSim, has code "1" and the second has "0". As unknown codes fall back to the
  // first value, they read as tiSim with ok false.
  t.push_back(Fazer<TIndicador>("Indicador", {{tiSim, "1"}, {tiNao, "0"}}, IndicadorParaCodigo,
                                CodigoParaIndicador));

  // Here the code is a service name, and it cannot be derived from the enumerator: LayCTeConsulta
  // is "CTeConsultaProtocolo" and the two event layouts drop the CTe prefix.
  t.push_back(Fazer<TLayOutCTe>("LayOutCTe",
                                {{LayCTeRecepcao, "CTeRecepcao"},
                                 {LayCTeRetRecepcao, "CTeRetRecepcao"},
                                 {LayCTeCancelamento, "CTeCancelamento"},
                                 {LayCTeInutilizacao, "CTeInutilizacao"},
                                 {LayCTeConsulta, "CTeConsultaProtocolo"},
                                 {LayCTeStatusServico, "CTeStatusServico"},
                                 {LayCTeCadastro, "CTeConsultaCadastro"},
                                 {LayCTeEvento, "RecepcaoEvento"},
                                 {LayCTeEventoAN, "RecepcaoEventoAN"},
                                 {LayCTeDistDFeInt, "CTeDistribuicaoDFe"},
                                 {LayCTeRecepcaoOS, "CTeRecepcaoOS"}},
                                LayOutCTeParaNomeServico, NomeServicoParaLayOutCTe));
  // Every value but moCTeOS is named "CTe", even one outside the enumeration.
  t.push_back(Fazer<TModeloCTe>("ModeloCTe", {{moCTe, "57", "CTe"}, {moCTeOS, "67", "CTeOS"}},
                                ModeloCTeParaCodigo, CodigoParaModeloCTe, ModeloCTeParaNome,
                                "CTe"));
  // The text form needs both decimals; the numeric form of the same versions is checked in the
  // VersaoCTe test.
  t.push_back(Fazer<TVersaoCTe>("VersaoCTe", {{ve200, "2.00"}, {ve300, "3.00"}}, VersaoCTeParaTexto,
                                TextoParaVersaoCTe));
  t.push_back(Fazer<TpcteFormaPagamento>(
      "FormaPagamento",
      {{fpPago, "0", "PAGO"}, {fpAPagar, "1", "A PAGAR"}, {fpOutros, "2", "OUTROS"}},
      FormaPagamentoParaCodigo, CodigoParaFormaPagamento, FormaPagamentoParaDescricao));
  t.push_back(Fazer<TpcteTipoCTe>("TipoCTe",
                                  {{tcNormal, "0", "NORMAL"},
                                   {tcComplemento, "1", "COMPLEMENTO"},
                                   {tcAnulacao, "2", "ANULAÇÃO"},
                                   {tcSubstituto, "3", "SUBSTITUTO"}},
                                  TipoCTeParaCodigo, CodigoParaTipoCTe, TipoCTeParaDescricao));
  // Code "5" is not used, so codes and ordinals part after tsMultimodal: tsTranspPessoas is
  // ordinal 5 with code "6".
  t.push_back(Fazer<TpcteTipoServico>("TipoServico",
                                      {{tsNormal, "0", "NORMAL"},
                                       {tsSubcontratacao, "1", "SUBCONTRATAÇÃO"},
                                       {tsRedespacho, "2", "REDESPACHO"},
                                       {tsIntermediario, "3", "REDESP. INTERMEDIÁRIO"},
                                       {tsMultimodal, "4", "VINC. A MULTIMODAL"},
                                       {tsTranspPessoas, "6", "TRANSP. PESSOAS"},
                                       {tsTranspValores, "7", "TRANSP. VALORES"},
                                       {tsExcessoBagagem, "8", "EXCESSO BAGAGEM"}},
                                      TipoServicoParaCodigo, CodigoParaTipoServico,
                                      TipoServicoParaDescricao));
  // Yes is "0" and no is "1" here, the reverse of Indicador and Lotacao, so the three tables are
  // not interchangeable.
  t.push_back(Fazer<TpcteRetira>("Retira", {{rtSim, "0"}, {rtNao, "1"}}, RetiraParaCodigo,
                                 CodigoParaRetira));
  t.push_back(Fazer<TpcteTomador>("Tomador",
                                  {{tmRemetente, "0", "REMETENTE"},
                                   {tmExpedidor, "1", "EXPEDIDOR"},
                                   {tmRecebedor, "2", "RECEBEDOR"},
                                   {tmDestinatario, "3", "DESTINATARIO"},
                                   {tmOutros, "4", "OUTROS"}},
                                  TomadorParaCodigo, CodigoParaTomador, TomadorParaDescricao));
  // The no value comes first, so an unknown code falls back to ltNao, unlike Retira and Indicador,
  // where the fallback is the yes value.
  t.push_back(Fazer<TpcteLotacao>("Lotacao", {{ltNao, "0"}, {ltSim, "1"}}, LotacaoParaCodigo,
                                  CodigoParaLotacao));
  // Letter codes: the lower-case pass in RoundTrip reads "n", "l", "s" and "o" as well.
  t.push_back(Fazer<TpcteDirecao>("Direcao",
                                  {{drNorte, "N"}, {drLeste, "L"}, {drSul, "S"}, {drOeste, "O"}},
                                  DirecaoParaCodigo, CodigoParaDirecao));
  t.push_back(Fazer<TpcteTipoTrafego>(
      "TipoTrafego",
      {{ttProprio, "0"}, {ttMutuo, "1"}, {ttRodoferroviario, "2"}, {ttRodoviario, "3"}},
      TipoTrafegoParaCodigo, CodigoParaTipoTrafego));
  // Digits for five values and the letter "N" for the last, which must be read in either case.
  t.push_back(Fazer<TpcteTipoDataPeriodo>("TipoDataPeriodo",
                                          {{tdSemData, "0"},
                                           {tdNaData, "1"},
                                           {tdAteData, "2"},
                                           {tdApartirData, "3"},
                                           {tdNoPeriodo, "4"},
                                           {tdNaoInformado, "N"}},
                                          TipoDataPeriodoParaCodigo, CodigoParaTipoDataPeriodo));
  t.push_back(Fazer<TpcteTipoHorarioIntervalo>("TipoHorarioIntervalo",
                                               {{thSemHorario, "0"},
                                                {thNoHorario, "1"},
                                                {thAteHorario, "2"},
                                                {thApartirHorario, "3"},
                                                {thNoIntervalo, "4"},
                                                {thNaoInformado, "N"}},
                                               TipoHorarioIntervaloParaCodigo,
                                               CodigoParaTipoHorarioIntervalo));
  // Two-character codes with gaps. The leading zero is part of the code, as the lookup compares
  // text and not numbers.
  t.push_back(Fazer<TpcteTipoDocumento>("TipoDocumento",
                                        {{tdDeclaracao, "00"},
                                         {tdDutoviario, "10"},
                                         {tdCFeSAT, "59"},
                                         {tdNFCe, "65"},
                                         {tdOutros, "99"}},
                                        TipoDocumentoParaCodigo, CodigoParaTipoDocumento));
  // The first fourteen codes are the ordinal padded to two digits, "00" to "13"; daOutros breaks
  // the pattern with "99" at ordinal 14.
  t.push_back(Fazer<TpcteTipoDocumentoAnterior>("TipoDocumentoAnterior",
                                                {{daCTRC, "00"},
                                                 {daCTAC, "01"},
                                                 {daACT, "02"},
                                                 {daNF7, "03"},
                                                 {daNF27, "04"},
                                                 {daCAN, "05"},
                                                 {daCTMC, "06"},
                                                 {daATRE, "07"},
                                                 {daDTA, "08"},
                                                 {daCAI, "09"},
                                                 {daCCPI, "10"},
                                                 {daCA, "11"},
                                                 {daTIF, "12"},
                                                 {daBL, "13"},
                                                 {daOutros, "99"}},
                                                TipoDocumentoAnteriorParaCodigo,
                                                CodigoParaTipoDocumentoAnterior));
  t.push_back(Fazer<TpcteTipoPropriedade>("TipoPropriedade", {{tpProprio, "P"}, {tpTerceiro, "T"}},
                                          TipoPropriedadeParaCodigo, CodigoParaTipoPropriedade));
  // Numbering starts at "1" here, while most of the two-value tables around it start at "0".
  t.push_back(Fazer<TpcteTrafegoMutuo>("TrafegoMutuo", {{tmOrigem, "1"}, {tmDestino, "2"}},
                                       TrafegoMutuoParaCodigo, CodigoParaTrafegoMutuo));
  t.push_back(Fazer<TpcnindNegociavel>("IndNegociavel",
                                       {{inNaoNegociavel, "0"}, {inNegociavel, "1"}},
                                       IndNegociavelParaCodigo, CodigoParaIndNegociavel));
  t.push_back(Fazer<TpcteTipoVeiculo>("TipoVeiculo", {{tvTracao, "0"}, {tvReboque, "1"}},
                                      TipoVeiculoParaCodigo, CodigoParaTipoVeiculo));
  // The printed text of rsEmitenteCTe is just "EMITENTE", and rsTomadorServico prints a blank
  // between its words, so texts must be listed and not built from the enumerators.
  t.push_back(Fazer<TpcteRspSeg>("RspSeg",
                                 {{rsRemetente, "0", "REMETENTE"},
                                  {rsExpedidor, "1", "EXPEDIDOR"},
                                  {rsRecebedor, "2", "RECEBEDOR"},
                                  {rsDestinatario, "3", "DESTINATARIO"},
                                  {rsEmitenteCTe, "4", "EMITENTE"},
                                  {rsTomadorServico, "5", "TOMADOR SERVICO"}},
                                 RspSegParaCodigo, CodigoParaRspSeg, RspSegParaDescricao));
  t.push_back(Fazer<TEspecie>(
      "Especie", {{teNumerario, "1"}, {teCheque, "2"}, {teMoeda, "3"}, {teOutros, "4"}},
      EspecieParaCodigo, CodigoParaEspecie));
  t.push_back(Fazer<TpUniMed>(
      "UniMed", {{umKG, "1"}, {umKGG, "2"}, {umLitros, "3"}, {umTI, "4"}, {umUnidades, "5"}},
      UniMedParaCodigo, CodigoParaUniMed));
  // Two-digit codes, one ahead of the ordinal up to imPI970 ("15" at ordinal 14), then "99" for
  // imOUTRO.
  t.push_back(Fazer<TpInfManu>("InfManu",
                               {{imCEEAV, "01"},
                                {imAPCDEA, "02"},
                                {imSAC, "03"},
                                {imAPDENR, "04"},
                                {imAPQI, "05"},
                                {imGSR, "06"},
                                {imNR, "07"},
                                {imAPCC, "08"},
                                {imAAGA, "09"},
                                {imPI965, "10"},
                                {imPI966, "11"},
                                {imPI967, "12"},
                                {imPI968, "13"},
                                {imPI969, "14"},
                                {imPI970, "15"},
                                {imOUTRO, "99"}},
                               InfManuParaCodigo, CodigoParaInfManu));
  // A second code set for the same enumeration. The first nine values drop the leading zero, "1"
  // instead of "01", the six from imPI965 to imPI970 have no code and write an empty text, and
  // imOUTRO keeps "99". The table needs its own name to keep the test names distinct.
  t.push_back(Fazer<TpInfManu>("InfManu200",
                               {{imCEEAV, "1"},
                                {imAPCDEA, "2"},
                                {imSAC, "3"},
                                {imAPDENR, "4"},
                                {imAPQI, "5"},
                                {imGSR, "6"},
                                {imNR, "7"},
                                {imAPCC, "8"},
                                {imAAGA, "9"},
                                {imPI965, nullptr},
                                {imPI966, nullptr},
                                {imPI967, nullptr},
                                {imPI968, nullptr},
                                {imPI969, nullptr},
                                {imPI970, nullptr},
                                {imOUTRO, "99"}},
                               InfManuParaCodigo200, CodigoParaInfManu200));
  return t;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Tabela. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Tabela& t, std::ostream* os) {
  *os << t.nome;
}

// No state of its own; the fixture only binds the Tabela parameter to the test.
class RoundTrip : public testing::TestWithParam<Tabela> {};

// Works in three passes: each listed row in both directions, then codes that no row has, then
// ordinals outside the enumeration. Expected results come only from the rows, so a table change
// needs a change in Tabelas and not here.
TEST_P(RoundTrip, WritesReadsAndPrintsAsListed) {
  const Tabela& t = GetParam();
  // Also the first ordinal past the end, used as such in the last loop.
  const int n = static_cast<int>(t.linhas.size());
  for (int i = 0; i < n; ++i) {
    const Linha& l = t.linhas[static_cast<size_t>(i)];
    SCOPED_TRACE(testing::Message() << t.nome << " ordinal " << i);
    // Rows are in the listed order, so this pins the declared order (stored ordinals).
    ASSERT_EQ(l.valor, i);
    // A nullptr in the row stands for an empty result, as for cst45.
    EXPECT_EQ(t.paraCodigo(i), l.escrito ? l.escrito : "");
    // Tables built without a text function leave this empty, and calling an empty std::function
    // would throw.
    if (t.paraTexto) {
      EXPECT_EQ(t.paraTexto(i), l.impresso ? l.impresso : "");
    }
    if (l.lido) {
      // Reads the code as listed and in lower case. For digit codes both are the same; for "SN",
      // "N" or the service names the second read shows that case is ignored.
      for (const std::string& codigo : {std::string(l.lido), rtl::LowerCase(l.lido)}) {
        bool ok = false;
        EXPECT_EQ(t.codigoPara(codigo, ok), i) << codigo;
        EXPECT_TRUE(ok) << codigo;
      }
    }
    // What a value writes reads back as the value whose reading code it is; a written code
    // nobody reads from gives the first value, not ok.
    if (l.escrito) {
      // Starts from the result for an unknown code, ordinal 0 with ok false, and is replaced when
      // some row reads the written code.
      int esperado = 0;
      bool esperadoOk = false;
      // Searches the whole table instead of expecting the row itself, because written codes
      // repeat: cstICMSOutraUF (ordinal 18) writes "90", which belongs to cst90, so 13 is
      // expected.
      for (const Linha& outra : t.linhas) {
        // The null test must come first, as a string_view cannot be built from a null pointer.
        // With it, the comparison is by content and not by address.
        if (outra.lido && std::string_view(outra.lido) == l.escrito) {
          esperado = outra.valor;
          esperadoOk = true;
        }
      }
      // Starts as the opposite of what is expected, so the converter has to set the flag itself.
      bool ok = !esperadoOk;
      EXPECT_EQ(t.codigoPara(l.escrito, ok), esperado);
      EXPECT_EQ(ok, esperadoOk);
    }
  }

  // Unknown codes, including a padded known one (nothing is trimmed), give the first value.
  const Linha& ultima = t.linhas.back();
  // None of these may become a real code in any table, since the same three are tried on all of
  // them.
  std::vector<std::string> desconhecidos = {"", "?", "999999"};
  // The last row may have no reading code, as in CSTIcms, where it is cstRep60; the padded case is
  // then left out.
  if (ultima.lido) desconhecidos.push_back(std::string(" ") + ultima.lido);
  for (const std::string& codigo : desconhecidos) {
    SCOPED_TRACE(t.nome + " code '" + codigo + "'");
    // The flag starts true, so the converter must clear it. Value 0 alone proves little, being
    // also the ordinal of the first real value.
    bool ok = true;
    EXPECT_EQ(t.codigoPara(codigo, ok), 0);
    EXPECT_FALSE(ok);
  }

  // A stored ordinal outside the enumeration writes nothing.
  for (int fora : {-1, n, 255}) {
    SCOPED_TRACE(testing::Message() << t.nome << " ordinal " << fora);
    // The three ordinals lie just below, just above and far above the range, so the converter has
    // to check both bounds.
    EXPECT_EQ(t.paraCodigo(fora), "");
    if (t.paraTexto) {
      // Not always empty: UnidMed gives "NÃO DEFINIDO" and ModeloCTe gives "CTe" here.
      EXPECT_EQ(t.paraTexto(fora), t.textoForaDaLista);
    }
  }
}

// Makes one test per table, named after it, for example
// Conversores/RoundTrip.WritesReadsAndPrintsAsListed/TipoEmissao, so a single table can be run
// with a filter.
INSTANTIATE_TEST_SUITE_P(Conversores, RoundTrip, testing::ValuesIn(Tabelas()),
                         [](const testing::TestParamInfo<Tabela>& info) {
                           return info.param.nome;
                         });

// The overloads without ok give the same value.
TEST(Conversores, OverloadsWithoutFlagAgree) {
  // Covers the reading code that differs from the written one: "90" would give cst90.
  EXPECT_EQ(CodigoParaCSTIcms("91"), cstICMSOutraUF);
  // cst45 has no reading code, so "45" is unknown and falls back to the first value. Without the
  // flag this looks the same as reading "00".
  EXPECT_EQ(CodigoParaCSTIcms("45"), cst00);
  EXPECT_EQ(CodigoParaTpEvento("110111"), teCancelamento);
  EXPECT_EQ(CodigoParaTipoDataPeriodo("n"), tdNaoInformado);
  // A full file name is accepted, because the lookup uses only the part before the first
  // underscore.
  EXPECT_EQ(NomeParaSchemaCTe("procCTe_v3.00.xsd"), schprocCTe);
  EXPECT_EQ(NumeroParaVersaoCTe(3.0), ve300);
  // "2" is not a code of this table, so the result is the first value, tiSim, and not tiNao.
  EXPECT_EQ(CodigoParaIndicador("2"), tiSim);
}

// ---------------------------------------------------------------------------------------------
// State table.

TEST(TabelaUF, EveryStateBothWaysAndExactMatch) {
  // All 27 entries are checked in both directions. The codes have gaps, so neither direction can
  // be a simple offset.
  const std::pair<const char*, int> ufs[] = {
      {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53},
      {"ES", 32}, {"GO", 52}, {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15},
      {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22}, {"RJ", 33}, {"RN", 24}, {"RS", 43},
      {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17},
  };
  for (const auto& [sigla, codigo] : ufs) {
    EXPECT_EQ(SiglaUFParaCodigo(sigla), codigo) << sigla;
    EXPECT_EQ(CodigoParaSiglaUF(codigo), sigla) << codigo;
  }
  // Unlike the list lookups, this one compares exactly: lower case, blanks and partial texts all
  // fail. The failure value is -1 and not the first entry, so callers can tell it from a real
  // code.
  for (const char* sigla : {"sp", "Sp", " SP", "SP ", "", "EX", "S"}) {
    EXPECT_EQ(SiglaUFParaCodigo(sigla), -1) << "'" << sigla << "'";
  }
  // Zero, a negative, and unassigned codes below and above the listed ones, which run from 11 to
  // 53, give an empty text.
  for (int codigo : {0, -1, 10, 90, 91, 99}) EXPECT_EQ(CodigoParaSiglaUF(codigo), "") << codigo;
}

// ---------------------------------------------------------------------------------------------
// Schemas, services, models and versions.

TEST(SchemaCTe, NamesAreTheValueNamesWithoutPrefixAndReadBack) {
  // Rows are in declared order. Each name is the enumerator without "sch", with its case kept, so
  // "cancCTe" starts in lower case and "InutCTe" does not.
  const std::pair<TSchemaCTe, const char*> nomes[] = {
      {schErro, "Erro"},
      {schCTe, "CTe"},
      {schCTeOS, "CTeOS"},
      {schcancCTe, "cancCTe"},
      {schInutCTe, "InutCTe"},
      {schEventoCTe, "EventoCTe"},
      {schresCTe, "resCTe"},
      {schresEvento, "resEvento"},
      {schprocCTe, "procCTe"},
      {schprocEventoCTe, "procEventoCTe"},
      {schconsReciCTe, "consReciCTe"},
      {schconsSitCTe, "consSitCTe"},
      {schconsStatServCTe, "consStatServCTe"},
      {schconsCad, "consCad"},
      {schcteModalAereo, "cteModalAereo"},
      {schcteModalAquaviario, "cteModalAquaviario"},
      {schcteModalDutoviario, "cteModalDutoviario"},
      {schcteModalFerroviario, "cteModalFerroviario"},
      {schcteModalRodoviario, "cteModalRodoviario"},
      {schcteMultiModal, "cteMultiModal"},
      {schevEPECCTe, "evEPECCTe"},
      {schevCancCTe, "evCancCTe"},
      {schevRegMultimodal, "evRegMultimodal"},
      {schevCCeCTe, "evCCeCTe"},
      {schdistDFeInt, "distDFeInt"},
      {schcteModalRodoviarioOS, "cteModalRodoviarioOS"},
      {schevPrestDesacordo, "evPrestDesacordo"},
      {schevGTV, "evGTV"},
      {schprocCTeOS, "procCTeOS"},
  };
  int ordinal = 0;
  for (const auto& [schema, nome] : nomes) {
    SCOPED_TRACE(nome);
    // Counts along with the rows, so a value inserted or moved in the enumeration fails here with
    // its name in the trace.
    EXPECT_EQ(schema, ordinal++);
    EXPECT_EQ(SchemaCTeParaNome(schema), nome);
    // Three spellings must lead to the same value: the bare name, a file name with version and
    // extension, and the enumerator's own spelling with its prefix.
    for (const std::string& texto :
         {std::string(nome), std::string(nome) + "_v3.00.xsd", "sch" + std::string(nome)}) {
      bool ok = false;
      EXPECT_EQ(NomeParaSchemaCTe(texto, ok), schema) << texto;
      EXPECT_TRUE(ok) << texto;
    }
  }
  // The listed values are 0 to 28, so 29 is the first one past the end.
  EXPECT_EQ(SchemaCTeParaNome(static_cast<TSchemaCTe>(29)), "");
  EXPECT_EQ(SchemaCTeParaNome(static_cast<TSchemaCTe>(-1)), "");
}

// The lookup cuts the text at the first underscore and puts "sch" in front unless it is already
// there in lower case. It then compares the whole name without regard to case. So
// "PROCCTE_v3.00.xsd" becomes "schPROCCTE" and matches, while "Schcte" becomes "schSchcte" and
// does not. Comparing whole names is also what keeps cteModalRodoviario apart from
// cteModalRodoviarioOS.
TEST(SchemaCTe, NameLookupCasesAndUnknownNames) {
  struct Caso {
    const char* texto;
    TSchemaCTe schema;
    bool ok;
  } casos[] = {
      {"cteModalRodoviario_v3.00.xsd", schcteModalRodoviario, true},
      {"cteModalRodoviarioOS_v3.00.xsd", schcteModalRodoviarioOS, true},
      {"PROCCTE_v3.00.xsd", schprocCTe, true},  // the name match ignores letter case
      {"schresEvento_v1.00.xsd", schresEvento, true},
      {"resEvento_v1_00.xsd", schresEvento, true},  // cut at the first "_"
      {"SCHprocCTe", schErro, false},               // the prefix test counts case: "schSCHprocCTe"
      {"Schcte", schErro, false},
      {"nfeProc_v4.00.xsd", schErro, false},
      {"_v3.00.xsd", schErro, false},
      {"", schErro, false},
      {"sch", schErro, false},
      {" procCTe", schErro, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    // schErro is also the value of the valid name "Erro", so the flag, preset to the wrong answer,
    // is what tells a failed lookup from a match.
    bool ok = !c.ok;
    EXPECT_EQ(NomeParaSchemaCTe(c.texto, ok), c.schema);
    EXPECT_EQ(ok, c.ok);
  }
}

// Checks which schema each layout uses for its request, then the chain from service name to schema
// name. LayCTeEvento and LayCTeEventoAN share schEventoCTe, so the mapping cannot be reversed.
TEST(LayOutCTe, RequestSchemasAndServiceToSchemaName) {
  const std::pair<TLayOutCTe, TSchemaCTe> schemas[] = {
      {LayCTeRecepcao, schCTe},         {LayCTeRetRecepcao, schconsReciCTe},
      {LayCTeCancelamento, schcancCTe}, {LayCTeInutilizacao, schInutCTe},
      {LayCTeConsulta, schconsSitCTe},  {LayCTeStatusServico, schconsStatServCTe},
      {LayCTeCadastro, schconsCad},     {LayCTeEvento, schEventoCTe},
      {LayCTeEventoAN, schEventoCTe},   {LayCTeDistDFeInt, schdistDFeInt},
      {LayCTeRecepcaoOS, schCTeOS},
  };
  for (const auto& [layout, schema] : schemas) {
    EXPECT_EQ(LayOutCTeParaSchemaCTe(layout), schema) << layout;
  }
  // The layouts run from 0 to 10. Values on either side of that range give schErro and not the
  // schema of the first layout.
  EXPECT_EQ(LayOutCTeParaSchemaCTe(static_cast<TLayOutCTe>(11)), schErro);
  EXPECT_EQ(LayOutCTeParaSchemaCTe(static_cast<TLayOutCTe>(-1)), schErro);

  // The composition the component uses to find a service's schema file.
  auto nomeSchema = [](std::string_view servico) -> std::string {
    bool ok = false;
    TLayOutCTe layout = NomeServicoParaLayOutCTe(servico, ok);
    // The flag has to be tested: an unknown service yields the first layout, LayCTeRecepcao, and
    // would otherwise be answered with "CTe".
    return ok ? SchemaCTeParaNome(LayOutCTeParaSchemaCTe(layout)) : "";
  };
  // Goes through LayCTeStatusServico and schconsStatServCTe, and the name then loses its "sch"
  // prefix.
  EXPECT_EQ(nomeSchema("CTeStatusServico"), "consStatServCTe");
  EXPECT_EQ(nomeSchema("RecepcaoEvento"), "EventoCTe");
  EXPECT_EQ(nomeSchema("CTeRecepcao"), "CTe");
  // A service that is not in the CTe list, so the chain ends at the flag with an empty name.
  EXPECT_EQ(nomeSchema("NFeAutorizacao"), "");
}

TEST(VersaoCTe, NumbersAndModalLayoutVersion) {
  // Only the exact numbers 2.0 and 3.0 are accepted. 2.0000001 is not rounded to 2.0, and 3.1 does
  // not become the nearest version but falls back to the first one, ve200, with ok false.
  struct Caso {
    double numero;
    TVersaoCTe versao;
    bool ok;
  } casos[] = {
      {2.0, ve200, true},  {3.0, ve300, true},        {3.1, ve200, false},
      {0.0, ve200, false}, {2.0000001, ve200, false}, {-3.0, ve200, false},
  };
  for (const Caso& c : casos) {
    bool ok = !c.ok;
    EXPECT_EQ(NumeroParaVersaoCTe(c.numero, ok), c.versao) << c.numero;
    EXPECT_EQ(ok, c.ok) << c.numero;
  }
  EXPECT_EQ(VersaoCTeParaNumero(ve200), 2.0);
  EXPECT_EQ(VersaoCTeParaNumero(ve300), 3.0);
  // 2 is the first value past ve300. The result is 0.0, a number that NumeroParaVersaoCTe rejects
  // in turn.
  EXPECT_EQ(VersaoCTeParaNumero(static_cast<TVersaoCTe>(2)), 0.0);

  // Runs from -1 to 6, one step beyond the valid modals on each side, so both bounds are tested in
  // the same loop.
  for (int m = -1; m <= mdMultimodal + 1; ++m) {
    const bool modalValido = m >= mdRodoviario && m <= mdMultimodal;
    const auto modal = static_cast<TpcteModal>(m);
    // The modal decides only whether there is a version at all; the number itself follows the CTe
    // version and is the same for the six modals.
    EXPECT_EQ(VersaoLayoutModal(ve200, modal), modalValido ? "2.00" : "") << m;
    EXPECT_EQ(VersaoLayoutModal(ve300, modal), modalValido ? "3.00" : "") << m;
    // An unknown CTe version gives an empty text even when the modal is valid.
    EXPECT_EQ(VersaoLayoutModal(static_cast<TVersaoCTe>(2), modal), "") << m;
  }
}

}  // namespace
}  // namespace fiscal
