// CT-e writer: the frame of the document, identification, complement, parties, service value
// and taxes, and the writing steps every group shares.
#include "fiscal/CTeW.h"
#include "fiscal/CTeWUtil.h"

#include "fiscal/DFeUtil.h"
#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/TimeZone.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

using ctew::Data;
using ctew::Id;
using ctew::Vazio;

// Goes on the document root and, for a processed document, on the outer wrapper as well, because
// the wrapper is then the outermost element.
constexpr char kNamespaceCTe[] = "http://www.portalfiscal.inf.br/cte";
constexpr char kConteudoInvalido[] = "Conteúdo inválido";
// Replaces the party's own name in the test environment, but only for groups whose TIdsParte sets
// nomeHomologacao: sender, dispatcher, receiver and recipient. The two taker groups keep their
// real name.
constexpr char kXNomeHomologacao[] = "CT-E EMITIDO EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
// Country code of Brazil. A country of 0 in the model means "not filled in" and is treated as
// Brazil too, both in AjustarMunicipioUF and in GerarParte.
constexpr int kPaisBrasil = 1058;
// Municipality code written for an address abroad. It has no name to look up, so
// AjustarMunicipioUF excludes it from the search by code.
constexpr int kMunicipioExterior = 9999999;

// Values written inside tag text (attributes, the protocol) get the entity encoding of the field
// texts, without the other cleanups, so a reserved character cannot break the document.
std::string EscaparXML(const std::string& texto) {
  return LimparTextoParaXML(texto, false, false, false, "");
}

// One element of the protocol text, written without indentation.
std::string ElementoProtocolo(const std::string& tag, const std::string& valor) {
  // Only the value is escaped. The tag goes out as given, so callers must pass a valid element
  // name, as TextoProtocolo does with its literals.
  return "<" + tag + ">" + EscaparXML(valor) + "</" + tag + ">";
}

}  // namespace

// Fixed description of one party group, so that GerarParte can write takers, sender, dispatcher,
// receiver and recipient with the same code. An id of 0 marks an element that group does not have;
// the matching pointer in TDadosParte must then be null, since the pointer and not the id decides
// whether the element is written.
struct TCTeW::TIdsParte {
  const char* grupo;  // tag of the party's group
  const char* ender;  // tag of its address group
  bool nomeHomologacao;
  int idGrupo, idToma, idCNPJ, idCPF, idIE, idXNome, idXFant, idFone, idISUF, idEnder, idEmail;
  // The ten address elements take the ten ids after idEnder.
  // Layout 2.00 requires the party's IE element, empty when it has no registration.
  bool ieExigidoEm200 = false;
};

// The values of one party, gathered for a single GerarParte call. It holds references and pointers
// into the model and owns nothing, so it must not outlive the call. A null toma, xFant or ISUF
// means the group has no such element, which differs from an empty string, where the field is
// still handed to the generator. The address is not const because GerarParte fills in a missing
// country.
struct TCTeW::TDadosParte {
  const TpcteTomador* toma;
  const std::string& CNPJCPF;
  const std::string& IE;
  const std::string& xNome;
  const std::string* xFant;
  const std::string& fone;
  const std::string* ISUF;
  TEndereco& ender;
  const std::string& email;
};

TCTeW::TCTeW(TCTe& AOwner)
    : CTe_(AOwner),
      Gerador_(std::make_unique<TGerador>()),
      Opcoes_(std::make_unique<pcteCTeW::TGeradorOpcoes>()) {
  // A group written with attributes cannot be taken out of the alert path by its closing tag,
  // so every such group stays out of it, spelt as it is written: otherwise the path keeps
  // closed groups and grows with each document the writer writes.
  Gerador_->TagsForaDoCaminho =
      "|?xml version|CTe xmlns|infCTe versao|obsCont|obsFisco|CTeOS xmlns|cteProc|cteOSProc|"
      "infCte versao|ObsCont|ObsFisco|infModal|";
}

TCTeW::~TCTeW() = default;

// Shared writing steps -----------------------------------------------------------------------

void TCTeW::Grupo(const std::string& tag, const std::string& id) {
  // Opening and closing tags both pass through here. A closing tag is the same name with a leading
  // slash, and attributes travel inside the tag text, already escaped by the caller.
  Gerador_->wGrupo(tag, id, true);
}

void TCTeW::Alerta(std::string_view id, std::string_view tag, std::string_view descricao,
                   std::string_view alerta) {
  Gerador_->wAlerta(std::string(id), std::string(tag), std::string(descricao), std::string(alerta));
}

void TCTeW::ConteudoInvalido(std::string_view id, std::string_view tag,
                             std::string_view descricao) {
  Alerta(id, tag, descricao, kConteudoInvalido);
}

void TCTeW::ChecarOcorrencias(int quantidade, std::string_view maximo, std::string_view id,
                              std::string_view tag, std::string_view descricao) {
  // The maximum arrives as text because it is both parsed for the comparison and quoted in the
  // message. The limit itself is allowed: with "25", 25 entries pass and 26 raise the alert.
  // Callers check after their loop, so the surplus entries are still written and only the alert
  // tells of them.
  if (quantidade > rtl::StrToInt(maximo))
    Alerta(id, tag, descricao,
           "Número de ocorrências maior que o máximo permitido - Máximo " + std::string(maximo));
}

void TCTeW::ChecarChave(std::string_view chave, std::string_view id, std::string_view tag,
                        std::string_view descricao) {
  // A key may be stored with a prefix or separators, so only its digits are judged. A text without
  // digits counts as not informed and raises nothing, which lets optional keys stay empty.
  const std::string digitos = ExtrairDigitos(chave);
  if (!digitos.empty() && !ChaveAcessoEhValida(digitos)) ConteudoInvalido(id, tag, descricao);
}

void TCTeW::ChecarUF(std::string_view uf, std::string_view id, std::string_view tag,
                     std::string_view descricao) {
  if (!SiglaUFEhValida(uf)) ConteudoInvalido(id, tag, descricao);
}

void TCTeW::ChecarMunicipio(int cMun, std::string_view id, std::string_view tag,
                            std::string_view descricao) {
  if (!CodigoMunicipioEhValido(cMun)) ConteudoInvalido(id, tag, descricao);
}

void TCTeW::ChecarIE(const std::string& ie, const std::string& uf, std::string_view id) {
  // State registrations are checked only when the option asks for it. The state goes along because
  // the registration is judged against the rules of that state.
  if (Opcoes_->ValidarInscricoes && !InscricaoEstadualEhValida(ie, uf))
    ConteudoInvalido(id, "IE", "Inscrição Estadual");
}

std::string TCTeW::DataHoraComFuso(rtl::TDateTime valor, const std::string& fuso) const {
  // The offset text in fuso and the issuer's state from cUF are both handed over, so a document
  // without an offset of its own still gets one from its state. The date goes along as well
  // because a state's offset can depend on it.
  return DataHoraParaISO(valor) + FusoLidoOuDaUF(fuso, SiglaDoCodigoUF(CTe_.ide().cUF), valor);
}

void TCTeW::CampoDataHora(std::string_view id, std::string_view tag, rtl::TDateTime valor,
                          const std::string& fuso, std::string_view descricao) {
  // Version 3 dates carry the UTC offset, earlier ones do not. That is where the lengths come
  // from: 2020-01-31T10:00:00 has 19 characters and the suffix -03:00 adds 6, giving 25.
  if (Versao3())
    Campo(tcStr, id, tag, 25, 25, 1, DataHoraComFuso(valor, fuso), descricao);
  else
    Campo(tcDatHor, id, tag, 19, 19, 1, rtl::Variant::FromDateTime(valor), descricao);
}

void TCTeW::CampoIsentoOuDigitos(std::string_view id, std::string_view tag,
                                 const std::string& valor, int minIsento, int maxIsento,
                                 int minDigitos, int maxDigitos, std::string_view descricao) {
  // The word must match exactly, without spaces or lower case. Otherwise the value is reduced to
  // its digits, so the two forms need separate length limits: a range that suits the six letters
  // of ISENTO need not suit the number.
  if (valor == "ISENTO")
    Campo(tcStr, id, tag, minIsento, maxIsento, 1, valor, descricao);
  else
    Campo(tcStr, id, tag, minDigitos, maxDigitos, 1, ExtrairDigitos(valor), descricao);
}

std::string TCTeW::Numero(const std::string& nro) const {
  // The address number may be adjusted or left alone depending on the AjustarTagNro option, so
  // every address group has to take it from here to behave the same.
  return AjustarNumeroEndereco(Opcoes_->AjustarTagNro, nro);
}

bool TCTeW::Versao200() const {
  // Exact equality works because 2.00 has an exact binary form. This is layout 2.00 alone: an
  // older version such as 1.04 makes both this and Versao3 false, so the two are not opposites.
  return CTe_.infCTe().versao == 2.00;
}
bool TCTeW::Versao3() const {
  return CTe_.infCTe().versao >= 3.00;
}
bool TCTeW::Modelo57() const {
  // Model 57 is the CT-e and model 67 the CT-e OS. Any other model makes both tests false, so code
  // that handles one must not assume the other in its else branch without care.
  return CTe_.ide().modelo == 57;
}
bool TCTeW::Modelo67() const {
  return CTe_.ide().modelo == 67;
}

// Frame --------------------------------------------------------------------------------------

bool TCTeW::GerarXml() {
  // Builds the whole document in the generator, from the access key through the body, the
  // signature and the protocol. It also changes the model: the Id, check digit and numeric code
  // are set here, and a party without a country receives Brazil further down.
  TGerador& g = *Gerador_;
  // The same writer can be used for several documents. The result of this method is the alert
  // count, so alerts left from an earlier run would make a good document fail, and old text would
  // stay in front of the new one.
  g.ListaDeAlertas.Clear();
  g.LayoutArquivoTXT.Clear();
  g.ArquivoFormatoXML.clear();
  g.ArquivoFormatoTXT.clear();

  TInfCTe& infCTe = CTe_.infCTe();
  TIde& ide = CTe_.ide();
  VersaoDF = NumeroParaVersaoCTe(infCTe.versao);

  // The key must exist before the body, because GerarIde writes the check digit and the numeric
  // code that are taken from it. It is composed from state, issuer CNPJ, series, issue date,
  // number, emission type, numeric code and model, so those fields must be final before GerarXml
  // is called.
  const std::string chave = ComporChaveAcesso(
      ide.cUF, CTe_.emit().CNPJ, ide.serie, ide.dhEmi, ide.nCT,
      rtl::StrToIntDef(TipoEmissaoParaCodigo(ide.tpEmis), 0), ide.cCT, ide.modelo);
  // The prefix makes the Id of 47 characters: three letters plus the 44 digits of the key. The
  // next two steps read from this prefixed form, not from the bare key.
  infCTe.Id = "CTe" + chave;
  ide.cDV = DigitoDaChave(infCTe.Id);
  // The code is read back from the key so that the cCT element and the key cannot disagree,
  // whatever code the model held before.
  ide.cCT = CodigoNumericoDaChave(infCTe.Id);

  const std::string versao = infCTe.VersaoStr();
  // A protocol number is what marks a document as processed. It decides on the outer wrapper at
  // the start and on the protocol text at the end, so the same flag must drive both or the tags
  // would not balance.
  const bool processado = !Vazio(CTe_.procCTe().nProt);
  const std::string processo = Modelo67() ? "cteOSProc" : "cteProc";
  const std::string raiz = Modelo67() ? "CTeOS" : "CTe";
  const std::string xmlns = std::string("xmlns=\"") + kNamespaceCTe + "\"";

  if (processado) Grupo(processo + " " + versao + " " + xmlns);
  // The CT-e OS root carries the version attribute itself, while the CT-e root has only the
  // namespace. Both repeat the version on infCte.
  Grupo(Modelo67() ? raiz + " " + xmlns + " " + versao : raiz + " " + xmlns);
  Grupo("infCte " + versao + " Id=\"" + infCTe.Id + "\"");
  GerarInfCTe();
  Grupo("/infCte");

  TSignature& assinatura = CTe_.signature();
  // These two flags are not opposites. With, say, a digest but no certificate, both are false, and
  // then neither of the two conditional options writes a signature; only taSempre does.
  const bool assinada = !Vazio(assinatura.DigestValue) && !Vazio(assinatura.SignatureValue) &&
                        !Vazio(assinatura.X509Certificate);
  const bool semAssinatura = Vazio(assinatura.DigestValue) && Vazio(assinatura.SignatureValue) &&
                             Vazio(assinatura.X509Certificate);
  bool gerarAssinatura = false;
  switch (Opcoes_->GerarTagAssinatura) {
    case taSempre:
      gerarAssinatura = true;
      break;
    case taNunca:
      break;
    case taSomenteSeAssinada:
      gerarAssinatura = assinada;
      break;
    case taSomenteParaNaoAssinada:
      gerarAssinatura = semAssinatura;
      break;
  }
  if (gerarAssinatura) {
    // The letters of the prefix drop out, so the signature refers to the 44-digit key. This has to
    // follow the creation of the Id above.
    assinatura.URI = ExtrairDigitos(infCTe.Id);
    assinatura.Gerador().Opcoes().IdentarXML = g.Opcoes().IdentarXML;
    assinatura.GerarXMLCTe();
    // The signature is a finished piece of XML, so it is inserted as raw text. Its place is after
    // the closing of infCte and before that of the root, which makes it a sibling of the signed
    // group and not a part of it.
    g.wTexto(assinatura.Gerador().ArquivoFormatoXML);
  }

  Grupo("/" + raiz);
  if (processado) {
    // The protocol stands beside the document inside the wrapper, so it can only be written once
    // the root has been closed.
    g.wTexto(TextoProtocolo());
    Grupo("/" + processo);
  }
  g.gtAjustarRegistros(infCTe.Id);
  // False means that at least one alert was recorded, not that writing stopped. The text is
  // complete in the generator either way, and the alert list says what was wrong.
  return g.ListaDeAlertas.Count() == 0;
}

std::string TCTeW::TextoProtocolo() const {
  const TProcCTe& proc = CTe_.procCTe();
  // A protocol that was read from a file and whose fields have not changed since is returned
  // exactly as it was read. Any changed field makes the two snapshots differ, and the text is then
  // rebuilt below from the current values.
  if (!proc.XMLLido.empty() && proc.Campos() == proc.CamposLidos) return proc.XMLLido;
  // The protocol date has no stored offset to prefer, so the offset comes directly from the
  // issuer's state on that date.
  const std::string dhRecbto = DataHoraParaISO(proc.dhRecbto) +
                               FusoHorarioDaUF(SiglaDoCodigoUF(CTe_.ide().cUF), proc.dhRecbto);
  std::string texto = "<protCTe " + CTe_.infCTe().VersaoStr() + ">";
  // The Id attribute is left out entirely when there is none, since an empty attribute would not
  // be a valid identifier.
  texto += proc.Id.empty() ? "<infProt>" : "<infProt Id=\"" + EscaparXML(proc.Id) + "\">";
  texto += ElementoProtocolo("tpAmb", TipoAmbienteParaCodigo(proc.tpAmb));
  texto += ElementoProtocolo("verAplic", proc.verAplic);
  texto += ElementoProtocolo("chCTe", proc.chCTe);
  texto += ElementoProtocolo("dhRecbto", dhRecbto);
  texto += ElementoProtocolo("nProt", proc.nProt);
  texto += ElementoProtocolo("digVal", proc.digVal);
  texto += ElementoProtocolo("cStat", rtl::IntToStr(proc.cStat));
  texto += ElementoProtocolo("xMotivo", proc.xMotivo);
  texto += "</infProt></protCTe>";
  return texto;
}

void TCTeW::GerarInfCTe() {
  // The calls follow the order of the layout, which is a fixed sequence: moving one produces a
  // document that fails schema validation even though each group is right.
  GerarIde();
  GerarCompl();
  GerarEmit();
  // The CT-e OS has one taker group at this point, where the CT-e has up to four parties. Each
  // party method returns without writing when its party is not filled in.
  if (Modelo67()) {
    GerarToma();
  } else {
    GerarRem();
    GerarExped();
    GerarReceb();
    GerarDest();
  }
  GerarVPrest();
  GerarImp();
  const TpcteTipoCTe tipo = CTe_.ide().tpCTe;
  // The last body group depends on the document type: normal and substitute documents share one,
  // complement and annulment have their own. At most one of the three conditions holds.
  if (tipo == tcNormal || tipo == tcSubstituto) GerarInfCTeNorm();
  if (tipo == tcComplemento) GerarInfCTeComp();
  if (tipo == tcAnulacao) GerarInfCTeAnu();
  GerarAutXML();
}

void TCTeW::AjustarMunicipioUF(int& cMun, std::string& xMun, std::string& UF, int cPais) const {
  // Callers pass copies of the address fields, so the replacement shows in the XML but not in the
  // model. A country of 0 is not foreign. For any other code except 1058 the three values become
  // 9999999, EXTERIOR and EX together, whatever the address held.
  if (cPais != kPaisBrasil && cPais != 0) {
    cMun = kMunicipioExterior;
    xMun = "EXTERIOR";
    UF = "EX";
  }
  if (!Opcoes_->NormatizarMunicipios) return;
  // Fills in whichever half is missing: a zero code is looked up by name and state, an empty name
  // by code and state. One call never does both. An address abroad reaches this point with a code
  // and a name already set, so neither search runs for it.
  if (cMun == 0 && xMun != "EXTERIOR")
    cMun = LerCodigoMunicipioIBGE(xMun, UF, Opcoes_->PathArquivoMunicipios);
  else if (xMun.empty() && cMun != kMunicipioExterior)
    xMun = LerNomeMunicipioIBGE(UF, cMun, Opcoes_->PathArquivoMunicipios);
}

// Identification -----------------------------------------------------------------------------

void TCTeW::GerarIde() {
  // Writes the identification group. The model and version tests along the way follow the
  // differences between layouts, and the checks only add alerts, so a wrong code is still written
  // and reported.
  const TIde& ide = CTe_.ide();
  const bool m57 = Modelo57();
  const bool m67 = Modelo67();
  Grupo("ide", "#004");
  Campo(tcInt, "#005", "cUF", 2, 2, 1, ide.cUF, "Código do UF (Unidade da Federação)");
  if (!CodigoUFEhValido(ide.cUF))
    ConteudoInvalido("#005", "cUF", "Código do UF (Unidade da Federação)");
  // The numeric code was just read back from the key by GerarXml.
  Campo(tcStr, "#006", "cCT", 8, 8, 1, InteiroComZeros(ide.cCT, 8),
        "Número da Nota Fiscal Eletrônica");
  Campo(tcInt, "#007", "CFOP", 4, 4, 1, ide.CFOP, "CFOP");
  Campo(tcStr, "#008", "natOp", 1, 60, 1, ide.natOp, "Descrição da Natureza da Operação");
  // The payment indicator belongs to layout 2.00 alone, so this tests for that exact version and
  // not for "before 3".
  if (Versao200())
    Campo(tcStr, "#009", "forPag", 1, 1, 1, FormaPagamentoParaCodigo(ide.forPag),
          "Indicador da forma de pagamento");
  Campo(tcInt, "#010", "mod", 2, 2, 1, ide.modelo, "Modelo");
  Campo(tcInt, "#011", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
  Campo(tcInt, "#012", "nCT", 1, 9, 1, ide.nCT, "Número do Documento Fiscal");
  CampoDataHora("#013", "dhEmi", ide.dhEmi, ide.fusoDhEmi, "Data de emissão");
  Campo(tcStr, "#014", "tpImp", 1, 1, 1, TipoImpressaoParaCodigo(ide.tpImp),
        "Formato de Impressão do Documento Auxiliar");
  Campo(tcStr, "#015", "tpEmis", 1, 1, 1, TipoEmissaoParaCodigo(ide.tpEmis),
        "Forma de Emissão do DF-e");
  Campo(tcInt, "#016", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
  Campo(tcStr, "#017", "tpAmb", 1, 1, 1, TipoAmbienteParaCodigo(ide.tpAmb),
        "Identificação do Ambiente");
  Campo(tcStr, "#018", "tpCTe", 1, 1, 1, TipoCTeParaCodigo(ide.tpCTe), "Tipo do Conhecimento");
  Campo(tcStr, "#019", "procEmi", 1, 1, 1, ProcessoEmissaoParaCodigo(ide.procEmi),
        "Processo de emissão do DF-e");
  Campo(tcStr, "#020", "verProc", 1, 20, 1, ide.verProc, "Versão do Processo de emissão do DF-e");
  // Written only when the answer is yes. A "no" is expressed by leaving the element out, so the
  // flag never appears with its negative code.
  if (Versao3() && m57 && ide.indGlobalizado == tiSim)
    Campo(tcStr, "#020", "indGlobalizado", 1, 1, 0, IndicadorParaCodigo(ide.indGlobalizado),
          "Indicador de CT-e Globalizado");
  if (CTe_.infCTe().versao < 3.00) {
    Campo(tcStr, "#021", "refCTE", 44, 44, 0, ExtrairDigitos(ide.refCTe),
          "Chave de acesso do CT-e referenciado");
    ChecarChave(ide.refCTe, "#021", "refCTE", "Chave de acesso do CT-e referenciado");
  }
  Campo(tcInt, "#022", "cMunEnv", 7, 7, 1, ide.cMunEnv,
        "Código do Município onde o CT-e está sendo emitido");
  ChecarMunicipio(ide.cMunEnv, "#022", "cMunEnv",
                  "Código do Município onde o CT-e está sendo emitido");
  Campo(tcStr, "#023", "xMunEnv", 2, 60, 1, ide.xMunEnv, "Nome do Município");
  Campo(tcStr, "#024", "UFEnv", 2, 2, 1, ide.UFEnv, "Sigla da UF");
  ChecarUF(ide.UFEnv, "#024", "UFEnv", "Sigla da UF");
  Campo(tcStr, "#025", "modal", 2, 2, 1, ModalParaCodigo(ide.modal), "Tipo de Modal");
  Campo(tcStr, "#026", "tpServ", 1, 1, 1, TipoServicoParaCodigo(ide.tpServ), "Tipo do Serviço");
  // The same element has a different place in each model: here, right after the service type, in a
  // CT-e OS, and after the pick-up details in a CT-e. The model tests keep it from being written
  // twice.
  if (Versao3() && m67)
    Campo(tcStr, "#035", "indIEToma", 1, 1, 1, IndIEDestParaCodigo(ide.indIEToma),
          "Indicador de I.E. do tomador");

  // The start and end of the service are required only in a CT-e; an empty CT-e OS route
  // writes nothing.
  const int ocorrencia = m57 ? 1 : 0;
  const std::string descMun = "Código do Município onde o CT-e está sendo emitido";
  Campo(tcInt, "#027", "cMunIni", 7, 7, ocorrencia, ide.cMunIni, descMun);
  // The checks are limited to the CT-e because they do not know about optional values: an empty
  // route, allowed in a CT-e OS, would be reported as invalid content.
  if (m57) ChecarMunicipio(ide.cMunIni, "#027", "cMunIni", descMun);
  Campo(tcStr, "#028", "xMunIni", 2, 60, ocorrencia, ide.xMunIni, "Nome do Município");
  Campo(tcStr, "#029", "UFIni", 2, 2, ocorrencia, ide.UFIni, "Sigla da UF");
  if (m57) ChecarUF(ide.UFIni, "#029", "UFIni", "Sigla da UF");
  Campo(tcInt, "#030", "cMunFim", 7, 7, ocorrencia, ide.cMunFim, descMun);
  if (m57) ChecarMunicipio(ide.cMunFim, "#030", "cMunFim", descMun);
  Campo(tcStr, "#031", "xMunFim", 2, 60, ocorrencia, ide.xMunFim, "Nome do Município");
  Campo(tcStr, "#032", "UFFim", 2, 2, ocorrencia, ide.UFFim, "Sigla da UF");
  if (m57) ChecarUF(ide.UFFim, "#032", "UFFim", "Sigla da UF");

  // Pick-up and the taker by role exist only in the CT-e. The CT-e OS names its taker in a group
  // of its own outside ide, written by GerarToma, and lists the states of the route instead.
  if (m57) {
    Campo(tcStr, "#033", "retira", 1, 1, 1, RetiraParaCodigo(ide.retira),
          "Recebedor retira na Filial?");
    Campo(tcStr, "#034", "xDetRetira", 1, 160, 0, ide.xDetRetira, "Detalhes da Retirada");
    if (Versao3())
      Campo(tcStr, "#035", "indIEToma", 1, 1, 1, IndIEDestParaCodigo(ide.indIEToma),
            "Indicador de I.E. do tomador");
    // A taker with a registration and no name writes both groups.
    if (Vazio(ide.toma4().xNome)) GerarToma03();
    if (!Vazio(ide.toma4().IE) || !Vazio(ide.toma4().xNome)) GerarToma4();
  }
  if (m67) GerarInfPercurso();

  // The contingency date and reason accompany this emission type alone. Both are then required,
  // and the reason needs at least 15 characters.
  if (ide.tpEmis == teFSDA) {
    CampoDataHora("#057", "dhCont", ide.dhCont, ide.fusoDhCont,
                  "Data e Hora de entrada em contingencia");
    Campo(tcStr, "#058", "xJust", 15, 256, 1, ide.xJust,
          "Justificativa de entrada em contingencia");
  }
  Grupo("/ide");
}

void TCTeW::GerarToma03() {
  // Version 3 renamed the group. The name is kept in one variable so that the opening and closing
  // tags cannot differ.
  const std::string tag = Versao3() ? "toma3" : "toma03";
  Grupo(tag, "#035");
  Campo(tcStr, "#036", "toma", 1, 1, 1, TomadorParaCodigo(CTe_.ide().toma03().Toma),
        "Tomador do Serviço");
  Grupo("/" + tag);
}

void TCTeW::GerarInfPercurso() {
  const TinfPercursoCollection& percurso = CTe_.ide().infPercurso();
  for (int i = 0; i < percurso.Count(); ++i) {
    Grupo("infPercurso", "#023");
    Campo(tcStr, "#024", "UFPer", 2, 2, 1, percurso[i].UFPer, "Sigla da UF do percurso do veículo");
    Grupo("/infPercurso");
  }
  // Runs after the groups are written: the 26th state of the route is still in the document,
  // accompanied by an alert.
  ChecarOcorrencias(percurso.Count(), "25", "#023", "infPercurso", "");
}

// Complement ---------------------------------------------------------------------------------

void TCTeW::GerarCompl() {
  const TCompl& compl_ = CTe_.Compl();
  const TFluxo& fluxo = compl_.fluxo();
  const bool m57 = Modelo57();
  // Date and time go together: with either one not informed, the delivery group is left out as a
  // whole. This also keeps the empty cases of the two switches in GerarEntrega from producing half
  // a group.
  const bool entrega =
      compl_.Entrega().TipoData != tdNaoInformado && compl_.Entrega().TipoHora != thNaoInformado;
  // The CT-e OS layout has no cargo flow: written there, it breaks the document.
  const bool temFluxo = !Modelo67() && (!Vazio(fluxo.xOrig) || !Vazio(fluxo.xDest) ||
                                        !Vazio(fluxo.xRota) || fluxo.pass().Count() > 0);
  // Decides beforehand whether anything will be written, so that no empty compl group appears.
  // This list has to mirror the fields below: one that is written there but not tested here is
  // lost whenever it is the only one filled in.
  bool conteudo = !Vazio(compl_.xCaracAd) || !Vazio(compl_.xCaracSer) || !Vazio(compl_.xEmi) ||
                  temFluxo || !Vazio(compl_.xObs) || compl_.ObsCont().Count() > 0 ||
                  compl_.ObsFisco().Count() > 0;
  // These fields are written for the CT-e alone, so they may count as content only there.
  // Otherwise another model with just a calculation origin would open an empty group.
  if (m57) conteudo = conteudo || !Vazio(compl_.origCalc) || !Vazio(compl_.destCalc) || entrega;
  if (!conteudo) return;

  Grupo("compl", "#059");
  Campo(tcStr, "#060", "xCaracAd", 1, 15, 0, compl_.xCaracAd,
        "Caracteristica adicional do transporte");
  Campo(tcStr, "#061", "xCaracSer", 1, 30, 0, compl_.xCaracSer,
        "Caracteristica adicional do serviço");
  Campo(tcStr, "#062", "xEmi", 1, 20, 0, compl_.xEmi, "Funcionário emissor do CTe");
  if (temFluxo) GerarFluxo();
  if (m57) {
    if (entrega) GerarEntrega();
    Campo(tcStr, "#088", "origCalc", 2, 40, 0, compl_.origCalc,
          "Município origem para efeito de cálculo do frete");
    Campo(tcStr, "#089", "destCalc", 2, 40, 0, compl_.destCalc,
          "Município destino para efeito de cálculo do frete");
  }
  Campo(tcStr, "#090", "xObs", 1, 2000, 0, compl_.xObs, "Observações Gerais");
  GerarObsCont();
  GerarObsFisco();
  Grupo("/compl");
}

void TCTeW::GerarFluxo() {
  // Called only when at least one part of the flow is filled in. Origin, destination and route are
  // optional, but each passage that exists must have its code.
  const TFluxo& fluxo = CTe_.Compl().fluxo();
  Grupo("fluxo", "#063");
  Campo(tcStr, "#064", "xOrig", 1, 15, 0, fluxo.xOrig, "Sigla ou código interno de Origem");
  for (int i = 0; i < fluxo.pass().Count(); ++i) {
    Grupo("pass", "#065");
    Campo(tcStr, "#066", "xPass", 1, 15, 1, fluxo.pass()[i].xPass,
          "Sigla ou código interno da Passagem");
    Grupo("/pass");
  }
  ChecarOcorrencias(fluxo.pass().Count(), "990", "#065", "pass", "Passagens");
  Campo(tcStr, "#067", "xDest", 1, 15, 0, fluxo.xDest, "Sigla ou código interno do Destino");
  Campo(tcStr, "#068", "xRota", 1, 10, 0, fluxo.xRota, "Código da Rota de Entrega");
  Grupo("/fluxo");
}

void TCTeW::GerarEntrega() {
  const TEntrega& entrega = CTe_.Compl().Entrega();
  const std::string descTpPer = "Tipo de data/período programado para entrega";
  const std::string descTpHor = "Tipo de hora para entrega";
  Grupo("Entrega", "#069");
  // The kind of date selects which group is written, while the tpPer code comes from the object of
  // that group. The two are set separately in the model and have to agree.
  switch (entrega.TipoData) {
    case tdSemData:
      Grupo("semData", "#070");
      Campo(tcStr, "#071", "tpPer", 1, 1, 1, TipoDataPeriodoParaCodigo(entrega.semData().tpPer),
            descTpPer);
      Grupo("/semData");
      break;
    case tdNaData:
    case tdAteData:
    case tdApartirData:
      // On, until and from a date each need a single date, so they share one group and only the
      // tpPer code tells them apart. A period needs two dates and has its own group.
      Grupo("comData", "#072");
      Campo(tcStr, "#073", "tpPer", 1, 1, 1, TipoDataPeriodoParaCodigo(entrega.comData().tpPer),
            descTpPer);
      Campo(tcDat, "#074", "dProg", 10, 10, 1, rtl::Variant::FromDateTime(entrega.comData().dProg),
            "Data programada");
      Grupo("/comData");
      break;
    case tdNoPeriodo:
      Grupo("noPeriodo", "#075");
      Campo(tcStr, "#076", "tpPer", 1, 1, 1, TipoDataPeriodoParaCodigo(entrega.noPeriodo().tpPer),
            descTpPer);
      Campo(tcDat, "#077", "dIni", 10, 10, 1, rtl::Variant::FromDateTime(entrega.noPeriodo().dIni),
            "Data inicial");
      Campo(tcDat, "#078", "dFim", 10, 10, 1, rtl::Variant::FromDateTime(entrega.noPeriodo().dFim),
            "Data final");
      Grupo("/noPeriodo");
      break;
    case tdNaoInformado:
      break;
  }
  // Works like the date switch above: the kind selects the group, the tpHor code comes from that
  // group's object, and at, until and from a time share comHora because each has one time.
  switch (entrega.TipoHora) {
    case thSemHorario:
      Grupo("semHora", "#079");
      Campo(tcStr, "#080", "tpHor", 1, 1, 1,
            TipoHorarioIntervaloParaCodigo(entrega.semHora().tpHor), descTpHor);
      Grupo("/semHora");
      break;
    case thNoHorario:
    case thAteHorario:
    case thApartirHorario:
      Grupo("comHora", "#081");
      Campo(tcStr, "#082", "tpHor", 1, 1, 1,
            TipoHorarioIntervaloParaCodigo(entrega.comHora().tpHor), descTpHor);
      // The time goes out as text and must have exactly 8 characters, as in 14:30:00, so it
      // depends on a formatting that always includes leading zeros and seconds.
      Campo(tcStr, "#083", "hProg", 8, 8, 1, rtl::TimeToStr(entrega.comHora().hProg),
            "Hora programada");
      Grupo("/comHora");
      break;
    case thNoIntervalo:
      Grupo("noInter", "#084");
      Campo(tcStr, "#085", "tpHor", 1, 1, 1,
            TipoHorarioIntervaloParaCodigo(entrega.noInter().tpHor), descTpHor);
      Campo(tcStr, "#086", "hIni", 8, 8, 1, rtl::TimeToStr(entrega.noInter().hIni), "Hora inicial");
      Campo(tcStr, "#087", "hFim", 8, 8, 1, rtl::TimeToStr(entrega.noInter().hFim), "Hora final");
      Grupo("/noInter");
      break;
    case thNaoInformado:
      break;
  }
  Grupo("/Entrega");
}

void TCTeW::GerarObsCont() {
  const TObsContCollection& obs = CTe_.Compl().ObsCont();
  for (int i = 0; i < obs.Count(); ++i) {
    // The field name is an attribute, so it becomes part of the tag text and must be escaped here;
    // the text element below goes through the normal field writing.
    Grupo("ObsCont xCampo=\"" + EscaparXML(obs[i].xCampo) + "\"", "#092");
    Campo(tcStr, "#093", "xTexto", 1, 160, 1, obs[i].xTexto,
          "Observações de interesse do contribuite");
    Grupo("/ObsCont");
  }
  ChecarOcorrencias(obs.Count(), "10", "#091", "ObsCont",
                    "Observações de interesse do contribuite");
}

void TCTeW::GerarObsFisco() {
  const TObsFiscoCollection& obs = CTe_.Compl().ObsFisco();
  for (int i = 0; i < obs.Count(); ++i) {
    Grupo("ObsFisco xCampo=\"" + EscaparXML(obs[i].xCampo) + "\"", "#095");
    Campo(tcStr, "#096", "xTexto", 1, 60, 1, obs[i].xTexto, "Observações de interesse do fisco");
    Grupo("/ObsFisco");
  }
  // Ten remarks are accepted, the eleventh raises the alert, as with the taxpayer's own remarks.
  ChecarOcorrencias(obs.Count(), "10", "#094", "ObsFisco", "Observações de interesse do fisco");
}

// Parties ------------------------------------------------------------------------------------

void TCTeW::GerarEmit() {
  const TEmit& emit = CTe_.emit();
  Grupo("emit", "#097");
  // The issuer is always treated as Brazilian and identified by a CNPJ, unlike the other parties,
  // which may have a CPF or be abroad.
  Gerador_->wCampoCNPJ("#098", emit.CNPJ, kPaisBrasil, true);
  // Only digits are written and the element is required, so an issuer marked ISENTO leaves nothing
  // to write here. The other parties handle that word in GerarParteIE.
  Campo(tcStr, "#099", "IE", 2, 14, 1, ExtrairDigitos(emit.IE), "Inscrição Estadual");
  ChecarIE(emit.IE, emit.enderEmit().UF, "#099");
  // Both layouts of version 3 give the issuer a substitute-taxpayer registration.
  if (Versao3() && (Modelo57() || Modelo67()))
    Campo(tcStr, "#100", "IEST", 2, 14, 0, ExtrairDigitos(emit.IEST),
          "Inscrição Estadual do Substituto tributário");
  Campo(tcStr, "#101", "xNome", 2, 60, 1, emit.xNome, "Razão Social ou Nome");
  Campo(tcStr, "#102", "xFant", 2, 60, 0, emit.xFant, "Nome de Fantasia");
  GerarEnderEmit();
  Grupo("/emit");
}

void TCTeW::GerarEnderEmit() {
  const TEnderEmit& ender = CTe_.emit().enderEmit();
  // Works on copies, since AjustarMunicipioUF changes its arguments and the issuer in the model
  // must stay as it was entered.
  int cMun = ender.cMun;
  std::string xMun = ender.xMun;
  std::string uf = ender.UF;
  // The country is fixed to Brazil, so the replacement by the foreign municipality never happens
  // here; only the optional search for a missing code or name can change the copies.
  AjustarMunicipioUF(cMun, xMun, uf, kPaisBrasil);
  Grupo("enderEmit", "#102");
  Campo(tcStr, "#103", "xLgr", 2, 60, 1, ender.xLgr, "Logradouro");
  Campo(tcStr, "#104", "nro", 1, 60, 1, Numero(ender.nro), "Número");
  Campo(tcStr, "#105", "xCpl", 1, 60, 0, ender.xCpl, "Complemento (Endereço)");
  Campo(tcStr, "#106", "xBairro", 2, 60, 1, ender.xBairro, "Bairro");
  Campo(tcInt, "#107", "cMun", 7, 7, 1, cMun, "Código do Município");
  ChecarMunicipio(cMun, "#107", "cMun", "Código do Município");
  Campo(tcStr, "#108", "xMun", 2, 60, 1, xMun, "Nome do Município");
  Campo(tcInt, "#109", "CEP", 8, 8, 0, ender.CEP, "CEP");
  Campo(tcStr, "#110", "UF", 2, 2, 1, uf, "Sigla da UF");
  ChecarUF(uf, "#110", "UF", "Sigla da UF");
  Campo(tcStr, "#111", "fone", 7, 12, 0, ExtrairDigitos(ender.fone), "Telefone");
  Grupo("/enderEmit");
}

void TCTeW::GerarToma4() {
  // The address takes a block of ids: with 45 for the group, its elements use 46 to 55 and the
  // e-mail continues at 56. The ISUF id is 0 because a taker has no such element.
  static const TIdsParte ids{"toma4", "enderToma", false, 37, 38, 39, 40,
                             41,      42,          43,    44, 0,  45, 56};
  // This is the one party that passes a taker code, so its group starts with the toma element. The
  // reference is not const because GerarParte may set the country of the address.
  TToma4& t = CTe_.ide().toma4();
  GerarParte(
      ids, {&t.toma, t.CNPJCPF, t.IE, t.xNome, &t.xFant, t.fone, nullptr, t.enderToma(), t.email});
}

void TCTeW::GerarToma() {
  // Taker of the CT-e OS. Its group has no role code, hence the 0 in second place among the ids
  // and the null pointer below.
  static const TIdsParte ids{"toma", "enderToma", false, 63, 0, 64, 65, 67, 68, 69, 70, 0, 71, 82};
  TToma& t = CTe_.toma();
  if (Vazio(t.IE) && Vazio(t.xNome)) return;
  GerarParte(
      ids, {nullptr, t.CNPJCPF, t.IE, t.xNome, &t.xFant, t.fone, nullptr, t.enderToma(), t.email});
}

void TCTeW::GerarRem() {
  // The final flag makes the IE element required in layout 2.00. Sender, dispatcher and receiver
  // set it; the recipient and the takers keep the default and leave an empty registration out.
  static const TIdsParte ids{"rem", "enderReme", true, 112, 0,   113, 114, 115,
                             116,   117,         118,  0,   119, 130, true};
  TRem& p = CTe_.rem();
  // With neither a document number nor a name the party counts as absent and its group is left out
  // without an alert. The same rule applies to dispatcher, receiver and recipient.
  if (Vazio(p.CNPJCPF) && Vazio(p.xNome)) return;
  GerarParte(
      ids, {nullptr, p.CNPJCPF, p.IE, p.xNome, &p.xFant, p.fone, nullptr, p.enderReme(), p.email});
}

void TCTeW::GerarExped() {
  static const TIdsParte ids{"exped", "enderExped", true, 142, 0,   143, 144, 145, 146,
                             0,       147,          0,    148, 159, true};
  TExped& p = CTe_.exped();
  if (Vazio(p.CNPJCPF) && Vazio(p.xNome)) return;
  // The first null means no taker code, the second no trade name and the third no SUFRAMA
  // registration, in the order of TDadosParte.
  GerarParte(
      ids, {nullptr, p.CNPJCPF, p.IE, p.xNome, nullptr, p.fone, nullptr, p.enderExped(), p.email});
}

void TCTeW::GerarReceb() {
  static const TIdsParte ids{"receb", "enderReceb", true, 160, 0,   161, 162, 163, 164,
                             0,       165,          0,    166, 177, true};
  TReceb& p = CTe_.receb();
  if (Vazio(p.CNPJCPF) && Vazio(p.xNome)) return;
  GerarParte(
      ids, {nullptr, p.CNPJCPF, p.IE, p.xNome, nullptr, p.fone, nullptr, p.enderReceb(), p.email});
}

void TCTeW::GerarDest() {
  // The recipient is the one party with an ISUF id, 184, and therefore the one that passes a
  // pointer to its registration below.
  static const TIdsParte ids{"dest", "enderDest", true, 178, 0,   179, 180,
                             181,    182,         0,    183, 184, 185, 196};
  TDest& p = CTe_.dest();
  if (Vazio(p.CNPJCPF) && Vazio(p.xNome)) return;
  GerarParte(ids,
             {nullptr, p.CNPJCPF, p.IE, p.xNome, nullptr, p.fone, &p.ISUF, p.enderDest(), p.email});
}

void TCTeW::GerarParte(const TIdsParte& ids, const TDadosParte& parte) {
  // Writes any party from its description and its values. The order of the steps is the order of
  // the elements in the layout, and the optional ones depend on the pointers in parte.
  Grupo(ids.grupo, Id(ids.idGrupo));
  if (parte.toma)
    Campo(tcStr, Id(ids.idToma), "toma", 1, 1, 1, TomadorParaCodigo(*parte.toma),
          "Tomador do Serviço");
  // The country is stored in the model, not in a copy. GerarEnderParte then writes 1058 instead of
  // 0, and for the CT-e OS taker INSSObrigatorio later reads the same field, where a 0 would count
  // as a foreign country.
  if (parte.ender.cPais == 0) parte.ender.cPais = kPaisBrasil;
  // A Brazilian party is written with a CNPJ or a CPF according to its number. A party abroad has
  // neither, so its own document number is ignored and fourteen zeros fill the CNPJ element.
  if (parte.ender.cPais == kPaisBrasil)
    Gerador_->wCampoCNPJCPF(Id(ids.idCNPJ), Id(ids.idCPF), parte.CNPJCPF, true, true);
  else
    Campo(tcStr, Id(ids.idCNPJ), "CNPJ", 0, 14, 1, "00000000000000", "CNPJ(MF)");
  GerarParteIE(ids, parte);
  // Both conditions are needed: the test environment and a group that takes the fixed name. The
  // model keeps the real name; only the text written changes.
  const bool homologacao = ids.nomeHomologacao && CTe_.ide().tpAmb == taHomologacao;
  Campo(tcStr, Id(ids.idXNome), "xNome", 2, 60, 1, homologacao ? kXNomeHomologacao : parte.xNome,
        "Razão Social ou Nome");
  if (parte.xFant)
    Campo(tcStr, Id(ids.idXFant), "xFant", 2, 60, 0, *parte.xFant, "Nome de Fantasia");
  Campo(tcStr, Id(ids.idFone), "fone", 7, 12, 0, ExtrairDigitos(parte.fone), "Telefone");
  if (parte.ISUF) {
    Campo(tcStr, Id(ids.idISUF), "ISUF", 8, 9, 0, *parte.ISUF, "Inscrição na SUFRAMA");
    // The registration is optional, so an empty one must not be reported. A filled one is checked
    // only when the option is on, like the state registrations.
    if (Opcoes_->ValidarInscricoes && !Vazio(*parte.ISUF) && !InscricaoSuframaEhValida(*parte.ISUF))
      ConteudoInvalido(Id(ids.idISUF), "ISUF", "Inscrição na SUFRAMA");
  }
  GerarEnderParte(ids, parte.ender);
  Campo(tcStr, Id(ids.idEmail), "email", 1, 60, 0, parte.email, "Endereço de Email");
  Grupo(std::string("/") + ids.grupo);
}

void TCTeW::GerarParteIE(const TIdsParte& ids, const TDadosParte& parte) {
  // Spaces around the word are tolerated, and the word itself is written without them. Without
  // this branch the digit extraction below would turn ISENTO into an empty text and the exemption
  // would be lost.
  if (rtl::Trim(parte.IE) == "ISENTO")
    Campo(tcStr, Id(ids.idIE), "IE", 0, 14, 1, "ISENTO", "Inscrição Estadual");
  else
    Campo(tcStr, Id(ids.idIE), "IE", 0, 14, ids.ieExigidoEm200 && Versao200() ? 1 : 0,
          ExtrairDigitos(parte.IE), "Inscrição Estadual");
  ChecarIE(parte.IE, parte.ender.UF, Id(ids.idIE));
}

void TCTeW::GerarEnderParte(const TIdsParte& ids, TEndereco& ender) {
  // Copies again, so that a foreign address is replaced in the XML only. The country is the
  // exception: it was already settled in the model by GerarParte, which must run first.
  int cMun = ender.cMun;
  std::string xMun = ender.xMun;
  std::string uf = ender.UF;
  AjustarMunicipioUF(cMun, xMun, uf, ender.cPais);
  // All ids of the address are offsets from the group's id. For the sender it is 119, so the
  // street gets 120 and the country name 129, just before the e-mail at 130. Adding an element
  // here would shift into the id of the e-mail in every party.
  const int n = ids.idEnder;
  Grupo(ids.ender, Id(n));
  Campo(tcStr, Id(n + 1), "xLgr", 2, 255, 1, ender.xLgr, "Logradouro");
  Campo(tcStr, Id(n + 2), "nro", 1, 60, 1, Numero(ender.nro), "Número");
  Campo(tcStr, Id(n + 3), "xCpl", 1, 60, 0, ender.xCpl, "Complemento (Endereço)");
  Campo(tcStr, Id(n + 4), "xBairro", 2, 60, 1, ender.xBairro, "Bairro");
  Campo(tcInt, Id(n + 5), "cMun", 7, 7, 1, cMun, "Código do Município");
  // The code written is the one checked: a foreign address writes 9999999 whatever the model
  // holds.
  ChecarMunicipio(cMun, Id(n + 5), "cMun", "Código do Município");
  Campo(tcStr, Id(n + 6), "xMun", 2, 60, 1, xMun, "Nome do Município");
  Campo(tcInt, Id(n + 7), "CEP", 8, 8, 0, ender.CEP, "CEP");
  Campo(tcStr, Id(n + 8), "UF", 2, 2, 1, uf, "Sigla da UF");
  ChecarUF(uf, Id(n + 8), "UF", "Sigla da UF");
  Campo(tcInt, Id(n + 9), "cPais", 4, 4, 0, ender.cPais, "Código do País");
  Campo(tcStr, Id(n + 10), "xPais", 2, 60, 0, ender.xPais, "Nome do País");
  Grupo(std::string("/") + ids.ender);
}

// Service value ------------------------------------------------------------------------------

void TCTeW::GerarVPrest() {
  const TVPrest& v = CTe_.vPrest();
  Grupo("vPrest", "#208");
  // The total and the amount receivable are written as the model holds them. Nothing here adds up
  // the components or compares them with the total.
  Campo(tcDe2, "#209", "vTPrest", 1, 15, 1, v.vTPrest, "Valor total da prestação do serviço");
  Campo(tcDe2, "#210", "vRec", 1, 15, 1, v.vRec, "Valor a Receber");
  GerarComp();
  Grupo("/vPrest");
}

void TCTeW::GerarComp() {
  const TCompCollection& comp = CTe_.vPrest().Comp();
  for (int i = 0; i < comp.Count(); ++i) {
    // A component without a name or with a value of exactly 0 is skipped without an alert. A
    // negative value is not skipped and reaches the generator.
    if (Vazio(comp[i].xNome) || comp[i].vComp == 0) continue;
    Grupo("Comp", "#211");
    Campo(tcStr, "#212", "xNome", 1, 15, 1, comp[i].xNome, "Nome do Componente");
    Campo(tcDe2, "#213", "vComp", 1, 15, 1, comp[i].vComp, "Valor do Componente");
    Grupo("/Comp");
  }
}

// Taxes --------------------------------------------------------------------------------------

void TCTeW::GerarImp() {
  const TImp& imp = CTe_.imp();
  Grupo("imp", "#214");
  // The ICMS group is written for every document and comes first; the other parts of the taxes are
  // optional.
  GerarICMS();
  Campo(tcDe2, "#250", "vTotTrib", 1, 15, 0, imp.vTotTrib, "Valor do Componente");
  Campo(tcStr, "#251", "infAdFisco", 1, 2000, 0, imp.infAdFisco,
        "Informações adicionais de interesse do Fisco");
  // The share percentage decides on the whole group for the destination state. With a percentage
  // of 0 the group is left out even if its other values are filled in.
  if (imp.ICMSUFFim().pICMSInterPart != 0) GerarICMSUFFim();
  if (Versao3() && Modelo67()) GerarInfTribFed();
  Grupo("/imp");
}

void TCTeW::GerarICMS() {
  Grupo("ICMS", "#215");
  // The tax situation selects the group, and each group reads its own object in the model. The CST
  // code written comes from that object and not from SituTrib, so whoever fills the model has to
  // set both alike.
  switch (CTe_.imp().ICMS().SituTrib) {
    case cst00:
      GerarCST00();
      break;
    case cst20:
      GerarCST20();
      break;
    // These three situations involve no base, rate or amount, so they share a group that holds
    // nothing but the code.
    case cst40:
    case cst41:
    case cst51:
      GerarCST45();
      break;
    case cst60:
      GerarCST60();
      break;
    case cst90:
      GerarCST90();
      break;
    case cstICMSOutraUF:
      GerarICMSOutraUF();
      break;
    case cstICMSSN:
      GerarICMSSN();
      break;
    default:
      break;
  }
  Grupo("/ICMS");
}

void TCTeW::GerarCST00() {
  const TCST00& c = CTe_.imp().ICMS().ICMS00();
  Grupo("ICMS00", "#216");
  Campo(tcStr, "#217", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  Campo(tcDe2, "#218", "vBC", 1, 15, 1, c.vBC, "Valor da BC do ICMS");
  Campo(tcDe2, "#219", "pICMS", 1, 5, 1, c.pICMS, "Alíquota do imposto");
  Campo(tcDe2, "#220", "vICMS", 1, 15, 1, c.vICMS, "Valor do ICMS");
  Grupo("/ICMS00");
}

void TCTeW::GerarCST20() {
  const TCST20& c = CTe_.imp().ICMS().ICMS20();
  Grupo("ICMS20", "#221");
  Campo(tcStr, "#222", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  Campo(tcDe2, "#223", "pRedBC", 1, 5, 1, c.pRedBC, "Percentual da Redução de BC");
  Campo(tcDe2, "#224", "vBC", 1, 15, 1, c.vBC, "Valor da BC do ICMS");
  Campo(tcDe2, "#225", "pICMS", 1, 5, 1, c.pICMS, "Alíquota do imposto");
  Campo(tcDe2, "#226", "vICMS", 1, 15, 1, c.vICMS, "Valor do ICMS");
  Grupo("/ICMS20");
}

void TCTeW::GerarCST45() {
  const TCST45& c = CTe_.imp().ICMS().ICMS45();
  Grupo("ICMS45", "#227");
  // The code is the only thing in the XML that tells situations 40, 41 and 51 apart.
  Campo(tcStr, "#228", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  Grupo("/ICMS45");
}

void TCTeW::GerarCST60() {
  const TCST60& c = CTe_.imp().ICMS().ICMS60();
  Grupo("ICMS60", "#229");
  Campo(tcStr, "#230", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  Campo(tcDe2, "#231", "vBCSTRet", 1, 15, 1, c.vBCSTRet, "Valor da BC do ICMS");
  Campo(tcDe2, "#232", "vICMSSTRet", 1, 15, 1, c.vICMSSTRet, "Valor do ICMS");
  Campo(tcDe2, "#233", "pICMSSTRet", 1, 5, 1, c.pICMSSTRet, "Alíquota do imposto");
  // The credit is optional through this test, not through the field's own settings: once written,
  // it counts as required. A credit of 0 leaves the element out.
  if (c.vCred > 0)
    Campo(tcDe2, "#234", "vCred", 1, 15, 1, c.vCred, "Valor do Crédito outorgado/presumido");
  Grupo("/ICMS60");
}

void TCTeW::GerarCST90() {
  const TCST90& c = CTe_.imp().ICMS().ICMS90();
  Grupo("ICMS90", "#235");
  Campo(tcStr, "#236", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  // Here the reduction is optional, whereas in ICMS20 it is always written, because a reduced base
  // is what defines that situation.
  if (c.pRedBC > 0)
    Campo(tcDe2, "#237", "pRedBC", 1, 5, 1, c.pRedBC, "Percentual da Redução de BC");
  Campo(tcDe2, "#238", "vBC", 1, 15, 1, c.vBC, "Valor da BC do ICMS");
  Campo(tcDe2, "#239", "pICMS", 1, 5, 1, c.pICMS, "Alíquota do imposto");
  Campo(tcDe2, "#240", "vICMS", 1, 15, 1, c.vICMS, "Valor do ICMS");
  if (c.vCred > 0)
    Campo(tcDe2, "#241", "vCred", 1, 15, 1, c.vCred, "Valor do Crédito outorgado/presumido");
  Grupo("/ICMS90");
}

void TCTeW::GerarICMSOutraUF() {
  const TICMSOutraUF& c = CTe_.imp().ICMS().ICMSOutraUF();
  Grupo("ICMSOutraUF", "#242");
  Campo(tcStr, "#243", "CST", 2, 2, 1, CSTIcmsParaCodigo(c.CST), "Código da situação tributária");
  // Same rule as in ICMS90: a reduction of 0 means there is none, and the element is left out.
  if (c.pRedBCOutraUF > 0)
    Campo(tcDe2, "#244", "pRedBCOutraUF", 1, 5, 1, c.pRedBCOutraUF, "Percentual da Redução de BC");
  Campo(tcDe2, "#245", "vBCOutraUF", 1, 15, 1, c.vBCOutraUF, "Valor da BC do ICMS");
  Campo(tcDe2, "#246", "pICMSOutraUF", 1, 5, 1, c.pICMSOutraUF, "Alíquota do imposto");
  Campo(tcDe2, "#247", "vICMSOutraUF", 1, 15, 1, c.vICMSOutraUF, "Valor do ICMS");
  Grupo("/ICMSOutraUF");
}

void TCTeW::GerarICMSSN() {
  Grupo("ICMSSN", "#248");
  // Version 3 requires a CST in this group, and it is the fixed code 90, not a value from the
  // model. Earlier layouts have only the indicator.
  if (Versao3()) Campo(tcStr, "#248", "CST", 2, 2, 1, "90", "Código da situação tributária");
  Campo(tcInt, "#249", "indSN", 1, 1, 1, CTe_.imp().ICMS().ICMSSN().indSN,
        "Indicador de Simples Nacional");
  Grupo("/ICMSSN");
}

void TCTeW::GerarICMSUFFim() {
  const TICMSUFFim& c = CTe_.imp().ICMSUFFim();
  Grupo("ICMSUFFim", "#248a");
  // Once the group is open all eight values are required, so they are handed over without testing
  // for zero.
  Campo(tcDe2, "#", "vBCUFFim", 1, 15, 1, c.vBCUFFim, "Valor da BC do ICMS");
  Campo(tcDe2, "#", "pFCPUFFim", 1, 5, 1, c.pFCPUFFim, "Alíquota do imposto");
  Campo(tcDe2, "#", "pICMSUFFim", 1, 5, 1, c.pICMSUFFim, "Alíquota do imposto");
  Campo(tcDe2, "#", "pICMSInter", 1, 5, 1, c.pICMSInter, "Alíquota do imposto");
  Campo(tcDe2, "#", "pICMSInterPart", 1, 5, 1, c.pICMSInterPart, "Alíquota do imposto");
  Campo(tcDe2, "#", "vFCPUFFim", 1, 15, 1, c.vFCPUFFim, "Alíquota do imposto");
  Campo(tcDe2, "#", "vICMSUFFim", 1, 15, 1, c.vICMSUFFim, "Valor do ICMS");
  Campo(tcDe2, "#", "vICMSUFIni", 1, 15, 1, c.vICMSUFIni, "Valor do ICMS");
  Grupo("/ICMSUFFim");
}

bool TCTeW::INSSObrigatorio() const {
  const TToma& toma = CTe_.toma();
  // Fourteen digits mean a CNPJ and so a company; a CPF has eleven. Punctuation is removed first,
  // so a formatted number counts the same. A taker abroad qualifies whatever the number. The
  // country must already be settled, as GerarParte does when the taker group is written before the
  // taxes.
  const bool tomadorPJOuExterior =
      ExtrairDigitos(rtl::Trim(toma.CNPJCPF)).size() == 14 || toma.enderToma().cPais != kPaisBrasil;
  const TpcteTipoServico servico = CTe_.ide().tpServ;
  // The kind of taker is not enough: the service must also be the transport of people or of excess
  // baggage. For other services INSS stays optional.
  return tomadorPJOuExterior && (servico == tsTranspPessoas || servico == tsExcessoBagagem);
}

void TCTeW::GerarInfTribFed() {
  const TinfTribFed& t = CTe_.imp().infTribFed();
  const bool inss = INSSObrigatorio();
  // The group appears when at least one tax is above zero or when INSS is mandatory. A company
  // that hires transport of people with all taxes at 0 therefore still gets the group, because the
  // INSS element has to be in it.
  if (!(t.vPIS > 0 || t.vCOFINS > 0 || t.vIR > 0 || t.vINSS > 0 || inss || t.vCSLL > 0)) return;
  Grupo("infTribFed", "#125");
  Campo(tcDe2, "#", "vPIS", 1, 15, 0, t.vPIS, "Valor do PIS");
  Campo(tcDe2, "#", "vCOFINS", 1, 15, 0, t.vCOFINS, "Valor do COFINS");
  Campo(tcDe2, "#", "vIR", 1, 15, 0, t.vIR, "Valor do IR");
  // The occurrence follows the same flag that may have opened the group: 1 makes the generator
  // treat the value as required even at 0, while the other four taxes remain optional.
  Campo(tcDe2, "#", "vINSS", 1, 15, inss ? 1 : 0, t.vINSS, "Valor do INSS");
  Campo(tcDe2, "#", "vCSLL", 1, 15, 0, t.vCSLL, "Valor do CSLL");
  Grupo("/infTribFed");
}

}  // namespace fiscal
