#include "cte/Inutilizacao.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

bool CodigoUFConhecido(int cUF) {
  return fiscal::CodigoUFEhValido(cUF) || cUF == 90 || cUF == 91;
}

// Whether the file is a saved pair whose answer voided the range (102): the request part holds
// no status, so the first one is the answer's. A file that cannot be read holds nothing.
bool GuardaInutilizacaoHomologada(const std::string& caminho) {
  // Only a file holds a record: opening a pipe left under the name waited for a writer for ever.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(caminho, ec)) return false;
  // The answer as the authority wrote it, under a namespace prefix ("<ns2:cStat>") or not.
  fiscal::TLeitor leitor;
  try {
    // Saved as the authority wrote it: blanks in front of a tag's '>' ("</cStat >") included. A
    // status commented out or quoted in a CDATA section is none.
    leitor.Arquivo =
        fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(LerArquivoMensagem(caminho)));
    leitor.Grupo = leitor.Arquivo;
    return rtl::Trim(leitor.rCampo(fiscal::tcEsp, "cStat").AsString()) == "102";
  } catch (const std::exception&) {
    return false;
  }
}

// The text of a justification the authority would refuse for its length; empty when it fits.
// Counted as the request carries it: the writer collapses its runs of blanks and makes each line
// break one ";", so a text long enough as typed may go out too short.
std::string ErroDeTamanho(const std::string& justificativa) {
  const size_t n = fiscal::TamanhoDoTextoParaXML(justificativa, true);
  if (n < kMinJustificativa)
    return "A Justificativa para Inutilização de numeração do Conhecimento Eletronico "
           "deve ter no minimo 15 caracteres";
  if (n > kMaxJustificativa)
    return "A Justificativa para Inutilização de numeração do Conhecimento Eletronico "
           "deve ter no maximo 255 caracteres";
  return {};
}

// The text of a year, series or number the layout does not hold; empty when the range fits.
// The year is judged as the request writes it.
std::string ErroNaFaixa(int32_t ano, int32_t serie, int32_t inicial, int32_t final_) {
  constexpr int32_t kMaiorNumero = 999999999;
  const int32_t anoEscrito = ano > 2000 ? ano - 2000 : ano;
  if (anoEscrito < 0 || anoEscrito > 99) return "Ano Inválido: " + std::to_string(ano);
  if (serie < 0 || serie > 999) return "Série Inválida: " + std::to_string(serie);
  if (inicial < 1 || inicial > kMaiorNumero)
    return "Número Inicial Inválido: " + std::to_string(inicial);
  if (final_ < 1 || final_ > kMaiorNumero)
    return "Número Final Inválido: " + std::to_string(final_);
  if (final_ < inicial) return "O numero final não pode ser menor que o inicial";
  return {};
}

// The field of a voiding answer that names another range than the one asked for, as a message
// ("serie 3, pedida 1"); empty when every field it carries is the request's. The range's fields
// are optional in the answer: one it lacks names nothing.
std::string CampoDeOutraFaixa(const std::string& resposta, fiscal::TpcnTipoAmbiente tpAmb,
                              const std::string& cnpj, int32_t ano, int32_t modelo, int32_t serie,
                              int32_t inicial, int32_t final_) {
  // Read as the answer's reader reads it: "</infInut >" is its group too.
  fiscal::TLeitor leitor;
  leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(resposta));
  leitor.Grupo = leitor.Arquivo;
  if (leitor.rExtrai(1, "infInut").empty()) return {};
  const auto campo = [&leitor](const char* tag) {
    return rtl::Trim(leitor.rCampo(fiscal::tcStr, tag).AsString());
  };
  const auto numero = [](const std::string& t, int64_t& v) {
    if (t.empty() || t.size() > 18 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    v = std::stoll(t);
    return true;
  };
  const std::string ambiente = fiscal::TipoAmbienteParaCodigo(tpAmb);
  if (const std::string t = campo("tpAmb"); !t.empty() && t != ambiente)
    return "tpAmb " + t + ", pedido " + ambiente;
  const std::string cnpjPedido = fiscal::ExtrairDigitos(cnpj);
  if (const std::string t = campo("CNPJ"); !t.empty() && t != cnpjPedido)
    return "CNPJ " + t + ", pedido " + cnpjPedido;
  const struct {
    const char* tag;
    int64_t pedido;
  } numeros[] = {{"ano", ano > 2000 ? ano - 2000 : ano},
                 {"mod", modelo},
                 {"serie", serie},
                 {"nCTIni", inicial},
                 {"nCTFin", final_}};
  for (const auto& n : numeros) {
    const std::string t = campo(n.tag);
    int64_t v = 0;
    if (!t.empty() && (!numero(t, v) || v != n.pedido))
      return std::string(n.tag) + " " + t + ", pedido " + std::to_string(n.pedido);
  }
  return {};
}

}  // namespace

// ---- answer ----

bool TRetInutCTe::LerXml() {
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</cStat >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    Leitor.Grupo = Leitor.Arquivo;
    if (!Leitor.rExtrai(1, "inutCTe").empty()) Id = Leitor.rAtributo("Id").AsString();
    Leitor.Grupo = Leitor.Arquivo;
    bool temRet = !Leitor.rExtrai(1, "retInutCTe").empty();
    if (!temRet && Leitor.rExtrai(1, "infInut").empty()) return false;
    versao = temRet ? Leitor.rAtributo("versao", "retInutCTe").AsString() : std::string();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Leitor.rCampo(fiscal::tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampo(fiscal::tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(fiscal::tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(fiscal::tcStr, "xMotivo").AsString();
    cUF = Leitor.rCampo(fiscal::tcInt, "cUF").AsInteger();
    if (cStat == 102) {
      ano = Leitor.rCampo(fiscal::tcInt, "ano").AsInteger();
      CNPJ = Leitor.rCampo(fiscal::tcStr, "CNPJ").AsString();
      Modelo = Leitor.rCampo(fiscal::tcInt, "mod").AsInteger();
      Serie = Leitor.rCampo(fiscal::tcInt, "serie").AsInteger();
      nCTIni = Leitor.rCampo(fiscal::tcInt, "nCTIni").AsInteger();
      nCTFin = Leitor.rCampo(fiscal::tcInt, "nCTFin").AsInteger();
      dhRecbto = DataInformativa(Leitor, "dhRecbto", fiscal::tcDatHor);
      nProt = Leitor.rCampo(fiscal::tcStr, "nProt").AsString();
    }
    Leitor.Grupo = Leitor.Arquivo;
    if (!Leitor.rExtrai(1, "infInut").empty())
      xJust = Leitor.rCampo(fiscal::tcStr, "xJust").AsString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- request ----

bool TinutCTe::GerarXML() {
  using fiscal::InteiroComZeros;
  const std::string cnpj = fiscal::ExtrairDigitos(CNPJ);
  ID = "ID" + InteiroComZeros(cUF, 2) + cnpj + InteiroComZeros(modelo, 2) +
       InteiroComZeros(serie, 3) + InteiroComZeros(nCTIni, 9) + InteiroComZeros(nCTFin, 9);

  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("inutCTe xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao + "\"");
  Gerador.wGrupo("infInut Id=\"" + ID + "\"");
  if (ID.size() < 41) Gerador.wAlerta("DP04", "ID", "", "ID de inutilização inválido");
  Gerador.wCampo(fiscal::tcStr, "DP05", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(fiscal::tcStr, "DP06", "xServ", 10, 10, 1, "INUTILIZAR", "Descrição do serviço");
  Gerador.wCampo(fiscal::tcInt, "DP07", "cUF", 2, 2, 1, cUF, "Código do UF (Unidade da Federação)");
  if (!CodigoUFConhecido(cUF))
    Gerador.wAlerta("DP07", "cUF", "Código do UF (Unidade da Federação)", "Conteúdo inválido");
  if (ano > 2000) ano -= 2000;
  Gerador.wCampo(fiscal::tcInt, "DP08", "ano", 2, 2, 1, ano, "Ano");
  Gerador.wCampo(fiscal::tcStr, "DP09", "CNPJ", 14, 14, 1, cnpj, "CNPJ(MF)");
  if (!fiscal::CNPJEhValido(cnpj)) Gerador.wAlerta("DP09", "CNPJ", "CNPJ", "Conteúdo inválido");
  Gerador.wCampo(fiscal::tcInt, "DP10", "mod", 2, 2, 1, modelo, "Modelo");
  Gerador.wCampo(fiscal::tcInt, "DP11", "serie", 1, 3, 1, serie, "Série do Documento Fiscal");
  Gerador.wCampo(fiscal::tcInt, "DP12", "nCTIni", 1, 9, 1, nCTIni, "Numero inicial");
  Gerador.wCampo(fiscal::tcInt, "DP13", "nCTFin", 1, 9, 1, nCTFin, "Numero final");
  if (nCTFin < nCTIni)
    Gerador.wAlerta("DP13", "nCTFin", "Numero final",
                    "O numero final não pode ser menor que o inicial");
  // Accents, blanks and line breaks are the writer's to clean in a justification given here;
  // one read from XML keeps every character, as it was signed.
  const bool lida = !xJustLido_.empty() && xJust == xJustLido_;
  Gerador.wCampo(fiscal::tcStr, "CP14", "xJust", 15, 255, 1,
                 lida ? fiscal::LimparTextoParaXML(xJust, false, false, false, "", false)
                      : fiscal::LimparTextoParaXML(xJust, true, true, true, ";"),
                 "Justificativa", false);
  Gerador.wGrupo("/infInut");
  if (!signature.URI.empty()) {
    signature.Gerador().Opcoes().IdentarXML = Gerador.Opcoes().IdentarXML;
    signature.GerarXML(ID);
    Gerador.wTexto(signature.Gerador().ArquivoFormatoXML);
  }
  Gerador.wGrupo("/inutCTe");
  return Gerador.ListaDeAlertas.Count() == 0;
}

bool TinutCTe::LerXML(const std::string& CaminhoArquivo) {
  const std::string texto = LerArquivoMensagem(CaminhoArquivo);
  return LerXMLFromString(texto);
}

bool TinutCTe::LerXMLFromString(const std::string& AXML) {
  // Decoded once, here, as a CT-e is. A comment is no content, though an element commented out
  // inside one is a tag to the tag reader; blanks in front of a tag's '>' are nothing either.
  const std::string texto =
      fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(fiscal::TextoDoXML(AXML)));
  // What an earlier text left goes: a text holding no voiding leaves none behind.
  tpAmb = fiscal::taProducao;
  cUF = ano = modelo = serie = nCTIni = nCTFin = 0;
  CNPJ.clear();
  xJust.clear();
  xJustLido_.clear();
  ID.clear();
  Versao.clear();
  signature.URI.clear();
  signature.DigestValue.clear();
  signature.SignatureValue.clear();
  signature.X509Certificate.clear();
  try {
    Leitor.Arquivo = texto;
    Leitor.Grupo = texto;
    if (!Leitor.rExtrai(1, "infInut").empty()) {
      ID = Leitor.rAtributo("Id").AsString();
      tpAmb = fiscal::CodigoParaTipoAmbiente(Leitor.rCampo(fiscal::tcStr, "tpAmb").AsString());
      cUF = Leitor.rCampo(fiscal::tcInt, "cUF").AsInteger();
      ano = Leitor.rCampo(fiscal::tcInt, "ano").AsInteger();
      CNPJ = Leitor.rCampo(fiscal::tcStr, "CNPJ").AsString();
      modelo = Leitor.rCampo(fiscal::tcInt, "mod").AsInteger();
      serie = Leitor.rCampo(fiscal::tcInt, "serie").AsInteger();
      nCTIni = Leitor.rCampo(fiscal::tcInt, "nCTIni").AsInteger();
      nCTFin = Leitor.rCampo(fiscal::tcInt, "nCTFin").AsInteger();
      xJust = Leitor.rCampo(fiscal::tcStr, "xJust").AsString();
      xJustLido_ = xJust;
    }
    // The version is the request's root's: infInut carries none.
    Leitor.Grupo = texto;
    if (!Leitor.rExtrai(1, "inutCTe").empty())
      Versao = Leitor.rAtributo("versao=", "inutCTe").AsString();
    Leitor.Grupo = texto;
    if (!Leitor.rExtrai(1, "Signature").empty()) {
      signature.URI = Leitor.rAtributo("URI", "Reference").AsString();
      signature.DigestValue = Leitor.rCampo(fiscal::tcStr, "DigestValue").AsString();
      signature.SignatureValue = Leitor.rCampo(fiscal::tcStr, "SignatureValue").AsString();
      signature.X509Certificate = Leitor.rCampo(fiscal::tcStr, "X509Certificate").AsString();
    }
  } catch (const std::exception&) {
    // What was read stays; the answer below decides the result.
  }
  TRetInutCTe ret;
  ret.Leitor.Arquivo = texto;
  const bool ok = ret.LerXml();
  if (ID.empty()) {
    ID = ret.Id;
    tpAmb = ret.tpAmb;
  }
  RetInutCTe.versao = ret.versao;
  RetInutCTe.Id = ret.Id;
  RetInutCTe.tpAmb = ret.tpAmb;
  RetInutCTe.verAplic = ret.verAplic;
  RetInutCTe.cStat = ret.cStat;
  RetInutCTe.xMotivo = ret.xMotivo;
  RetInutCTe.xJust = ret.xJust;
  RetInutCTe.cUF = ret.cUF;
  RetInutCTe.ano = ret.ano;
  RetInutCTe.CNPJ = ret.CNPJ;
  RetInutCTe.Modelo = ret.Modelo;
  RetInutCTe.Serie = ret.Serie;
  RetInutCTe.nCTIni = ret.nCTIni;
  RetInutCTe.nCTFin = ret.nCTFin;
  RetInutCTe.dhRecbto = ret.dhRecbto;
  RetInutCTe.nProt = ret.nProt;
  return ok;
}

// ---- service ----

void TCTeInutilizacao::Clear() {
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::Inutilizacao);
  verAplic.clear();
  cStat = 0;
  xMotivo.clear();
  versao.clear();
  dhRecbto = 0;
  XML_procInutCTe.clear();
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) {
    TpAmb = conf->WebServices().Ambiente;
    cUF = conf->WebServices().UFCodigo();
  }
}

void TCTeInutilizacao::SetJustificativa(const std::string& value) {
  const std::string j = rtl::Trim(value);
  if (j.empty())
    LancarExcecao(
        "Informar uma Justificativa para Inutilização de numeração do Conhecimento Eletronico");
  else if (const std::string erro = ErroDeTamanho(j); !erro.empty())
    LancarExcecao(erro);
  justificativa_ = j;
}

bool TCTeInutilizacao::Executar() {
  const std::string erro = ErroNaFaixa(Ano, Serie, NumeroInicial, NumeroFinal);
  const std::string mensagem = !erro.empty() ? erro : ErroDeTamanho(justificativa_);
  if (!mensagem.empty()) {
    Msg = mensagem;
    LancarExcecao(mensagem);
    return false;
  }
  return TCTeWebService::Executar();
}

std::string TCTeInutilizacao::PastaInutilizacao() {
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  return conf.Arquivos().GetPathInu(rtl::Now(),
                                    conf.Arquivos().SepararPorCNPJ ? CNPJ : std::string());
}

void TCTeInutilizacao::DefinirURL() {
  VersaoServico.clear();
  URL.clear();
  bool ok = false;
  const fiscal::TModeloCTe modelo = fiscal::CodigoParaModeloCTe(std::to_string(Modelo), ok);
  if (!ok || (Modelo != 57 && Modelo != 67))
    throw EZefoCTeException("Modelo Inválido: " + std::to_string(Modelo));
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  double versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  FPZefoCTe.LerServicoDeParams(fiscal::ModeloCTeParaNome(modelo), conf.WebServices().UF(),
                               conf.WebServices().Ambiente, "CTeInutilizacao", versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

void TCTeInutilizacao::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::Inutilizacao);
}

void TCTeInutilizacao::DefinirDadosMsg() {
  const dfe::TWebServicesConf& ws = FPZefoCTe.Configuracoes().WebServices();
  TinutCTe inut;
  inut.tpAmb = ws.Ambiente;
  inut.cUF = ws.UFCodigo();
  inut.ano = Ano;
  inut.CNPJ = CNPJ;
  inut.modelo = Modelo;
  inut.serie = Serie;
  inut.nCTIni = NumeroInicial;
  inut.nCTFin = NumeroFinal;
  inut.xJust = justificativa_;
  inut.Versao = VersaoServico;
  AplicarOpcoesGerador(inut.Gerador.Opcoes());
  inut.GerarXML();
  AssinarDocumento(inut.Gerador.ArquivoFormatoXML, "inutCTe", "infInut",
                   "Falha ao assinar Inutilização de numeração.");
  ID = inut.ID;
}

std::string TCTeInutilizacao::MontarPrefixoArquivo() {
  return rtl::Trim(fiscal::ExtrairDigitos(ID));
}

void TCTeInutilizacao::GravarEnvio() {
  TCTeWebService::GravarEnvio();
  if (FPZefoCTe.Configuracoes().Geral().Salvar)
    FPZefoCTe.Gravar(MontarPrefixoArquivo() + "-ped-inu.xml", DadosMsg, PastaInutilizacao(),
                     fiscal::ContemAssinatura(DadosMsg));
}

void TCTeInutilizacao::GravarResposta() {
  TCTeWebService::GravarResposta();
  if (FPZefoCTe.Configuracoes().Geral().Salvar)
    FPZefoCTe.Gravar(MontarPrefixoArquivo() + "-inu.xml", RetWS, PastaInutilizacao(), true);
}

bool TCTeInutilizacao::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::Inutilizacao);
  TRetInutCTe ret;
  const std::string resposta = TextoDaResposta(RetWS, {"retInutCTe", "infInut"});
  ret.Leitor.Arquivo = resposta;
  ExigirMensagem(ret.LerXml(), "retInutCTe");
  versao = ret.versao;
  TpAmb = ret.tpAmb;
  verAplic = ret.verAplic;
  cStat = ret.cStat;
  xMotivo = ret.xMotivo;
  cUF = ret.cUF;
  dhRecbto = ret.dhRecbto;
  Protocolo = ret.nProt;
  Msg = xMotivo;
  // Without a status the answer says nothing of the range, and a voiding without its protocol
  // number is no proof that the range was voided.
  if (cStat == 0) FalharResposta("resposta sem o status (cStat) da inutilização");
  if (cStat == 102 && rtl::Trim(Protocolo).empty())
    FalharResposta("resposta sem o protocolo da inutilização (cStat 102)");
  // A voiding of another range (or environment) is no voiding of this one.
  if (cStat == 102) {
    const std::string outro =
        CampoDeOutraFaixa(resposta, FPZefoCTe.Configuracoes().WebServices().Ambiente, CNPJ, Ano,
                          Modelo, Serie, NumeroInicial, NumeroFinal);
    if (!outro.empty())
      FalharResposta("resposta de inutilização de outra numeração (" + outro + ")");
  }
  if (cStat == 102 || cStat == 682) {
    // The pair's root is the one its schema names; the request and the answer go in without
    // their own declarations, so the file is one well-formed document. The answer as the
    // authority wrote it or, when it came escaped, as text, the message it carried: kept as
    // that text, the pair held no answer, and a later refusal of the range took its place.
    const std::string mensagem = XMLDaResposta(RetWS, {"retInutCTe", "infInut"});
    XML_procInutCTe = std::string(kDeclaracao) + "<procInutCTe versao=\"" + VersaoServico +
                      "\" xmlns=\"" + kNamespaceCTe + "\">" + fiscal::XMLSemDeclaracao(DadosMsg) +
                      fiscal::XMLSemDeclaracao(mensagem) + "</procInutCTe>";
    const std::string pasta = PastaInutilizacao();
    const std::string nome = MontarPrefixoArquivo() + "-procInutCTe.xml";
    NomeArquivo = files::CaminhoComBarra(pasta) + nome;
    // The authority's record that the range was voided is kept: a later refusal of the same
    // range (682, already voided) does not take its place.
    const bool guardaHomologada = cStat != 102 && GuardaInutilizacaoHomologada(NomeArquivo);
    if (FPZefoCTe.Configuracoes().Arquivos().Salvar && !guardaHomologada)
      FPZefoCTe.Gravar(nome, XML_procInutCTe, pasta, true);
  }
  return ServicoCTe(TServicoCTe::Inutilizacao).Sucesso(cStat);
}

std::string TCTeInutilizacao::MontarTextoLog() {
  return "Versão Layout: " + versao + " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(TpAmb) +
         " \r\nVersão Aplicativo: " + verAplic + " \r\nStatus Código: " + std::to_string(cStat) +
         " \r\nStatus Descrição: " + xMotivo + " \r\nUF: " + fiscal::SiglaDoCodigoUF(cUF) +
         " \r\nRecebimento: " + DataHoraOuVazio(dhRecbto) + " \r\n";
}

}  // namespace cte
