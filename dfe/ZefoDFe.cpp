/*
 * Turns settings, an XML folder, a schema folder and an address table into the services a
 * fiscal-document component needs. Inicializar must run first: it creates the configuration that
 * saving and the look-ups read, and copies the certificate, proxy and library choices into the SSL
 * facade. A service look-up loads the address table on demand, follows redirections from section
 * to section, then lets the schema files present settle the version handed back. Schema and
 * address searches share one rule: the exact version, else the highest one below it. Errors met
 * while saving go through GerarException, where a log handler may absorb them; look-up errors are
 * thrown directly.
 */
#include "dfe/ZefoDFe.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "dfe/ZefoMail.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// A layout version as the table and the schema files write it: two decimals and a point,
// whatever the process's locale (printf would write a comma under a Brazilian desktop).
std::string VersaoComPonto(double versao) {
  // Two decimals are fixed because the result is compared as text with keys and file names: 4
  // gives "4.00" and 3.1 gives "3.10".
  return fiscal::NumeroParaTexto(versao, '.', "0.00");
}

// A version written with a point or a comma; anything unreadable gives 0.
double LerVersao(std::string_view texto) {
  // Copied because the view's characters cannot be changed in place.
  std::string t(texto);
  for (char& c : t) {
    if (c == ',') c = '.';
  }
  double v = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number, so "3.00a" gives 0, and v == v turns away the NaN that
  // from_chars accepts. Callers look for versions above 0, so an unreadable one is never chosen.
  if (erro != std::errc() || fim != t.data() + t.size() || !(v == v)) return 0;
  return v;
}

bool ComecaComTexto(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && rtl::SameText(texto.substr(0, prefixo.size()), prefixo);
}

}  // namespace

TZefoDFe::TZefoDFe() : ssl_(std::make_unique<TDFeSSL>()) {}

TZefoDFe::~TZefoDFe() = default;

void TZefoDFe::Inicializar() {
  // A virtual call, which is why it cannot move to the constructor: there the base version would
  // run instead of the family's override.
  configuracoes_ = InstanciarConfiguracoes();
  const TCertificadosConf& cert = configuracoes_->Certificados();
  const TWebServicesConf& ws = configuracoes_->WebServices();
  const TGeralConf& geral = configuracoes_->Geral();
  ssl_->SetArquivoPFX(cert.ArquivoPFX());
  ssl_->SetDadosPFX(cert.DadosPFX());
  ssl_->SetNameSpaceURI(GetNameSpaceURI());
  ssl_->SetNumeroSerie(cert.NumeroSerie());
  ssl_->SetSenha(cert.Senha());
  ssl_->SetProxyHost(ws.ProxyHost());
  ssl_->SetProxyPass(ws.ProxyPass());
  ssl_->SetProxyPort(ws.ProxyPort());
  ssl_->SetProxyUser(ws.ProxyUser());
  ssl_->SetTimeOut(ws.TimeOut());
  ssl_->SetSSLCryptLib(geral.SSLCryptLib());
  ssl_->SetSSLHttpLib(geral.SSLHttpLib());
  ssl_->SetSSLXmlSignLib(geral.SSLXmlSignLib());
  // Emptied with the flag lowered, so the next look-up fills the table from the new configuration.
  iniServicos_.Clear();
  tabelaCarregada_ = false;
}

std::unique_ptr<TConfiguracoes> TZefoDFe::InstanciarConfiguracoes() {
  return CriarConfiguracoes<TConfiguracoes>(this);
}

void TZefoDFe::SetConfiguracoes(std::unique_ptr<TConfiguracoes> value) {
  // A null is ignored and the present configuration stays, because the other methods dereference
  // the pointer without a test.
  if (value) configuracoes_ = std::move(value);
}

std::string TZefoDFe::NomeServicoToNomeSchema(const std::string&) const {
  // An empty name makes LerServicoDeParams leave out its schema step.
  return {};
}

void TZefoDFe::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                           const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                           const rtl::TStringList* Anexos, std::istream* StreamNFe,
                           const std::string& NomeArq, const rtl::TStringList* sReplyTo) {
  EnviarEmailComAnexosLidos(sPara, sAssunto, sMensagem, sCC, Anexos, StreamNFe, NomeArq, sReplyTo,
                            {});
}

void TZefoDFe::EnviarEmailComAnexosLidos(const std::string& sPara, const std::string& sAssunto,
                                         const rtl::TStringList* sMensagem,
                                         const rtl::TStringList* sCC,
                                         const rtl::TStringList* Anexos, std::istream* StreamNFe,
                                         const std::string& NomeArq,
                                         const rtl::TStringList* sReplyTo,
                                         const std::vector<TAnexoLido>& Lidos) {
  TZefoMail* mail = MAIL();
  // Tested before the message is touched, so a missing link fails with nothing prepared.
  if (!mail) throw EZefoDFeException("Componente ZefoMail não associado");
  mail->Clear();
  mail->AddAddress(sPara, "");
  mail->Subject = sAssunto;
  if (sMensagem) {
    mail->Body().Assign(*sMensagem);
    mail->AltBody().SetText(fiscal::RemoverTags(sMensagem->Text()));
  }
  mail->ClearAttachments();
  if (StreamNFe) mail->AddAttachment(StreamNFe, NomeArq);
  if (Anexos)
    for (const std::string& arquivo : Anexos->Items()) mail->AddAttachment(arquivo);
  for (const TAnexoLido& lido : Lidos) {
    std::istringstream bytes(lido.Bytes);
    mail->AddAttachment(&bytes, lido.Nome);
  }
  if (sCC)
    for (const std::string& copia : sCC->Items()) mail->AddCC(copia, "");
  if (sReplyTo)
    for (const std::string& resposta : sReplyTo->Items()) mail->AddReplyTo(resposta, "");
  mail->Send();
}

void TZefoDFe::FazerLog(const std::string& Msg, bool& Tratado) {
  // Lowered first, so that with no handler or an empty message the caller reads "not taken",
  // whatever the variable held before.
  Tratado = false;
  if (!Msg.empty() && OnGerarLog) OnGerarLog(Msg, Tratado);
}

void TZefoDFe::GerarException(const std::string& Msg, const std::exception* E) {
  std::string texto = Msg;
  // The line break goes in only when there is a message before it; with an empty Msg the text is
  // E's message alone.
  if (E) texto += (texto.empty() ? "" : "\r\n") + std::string(E->what());
  bool tratado = false;
  FazerLog("ERRO: " + texto, tratado);
  // The exception carries the text without the "ERRO: " prefix, which is for the log. When the
  // handler took the error this method returns normally, so a caller must be ready to go on after
  // it.
  if (!tratado) throw EZefoDFeException(texto);
}

bool TZefoDFe::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML,
                      const std::string& aPath, bool ConteudoEhUTF8) {
  namespace fs = std::filesystem;
  try {
    const fs::path nome(NomeArquivo);
    const std::string arquivo = nome.filename().string();
    // A name that ends in a slash has a folder but no file part, and is refused here.
    if (arquivo.empty()) throw EZefoDFeException("Nome de arquivo não informado");
    std::string pasta = nome.parent_path().string();
    if (pasta.empty()) pasta = aPath;
    if (pasta.empty()) pasta = configuracoes_->Arquivos().PathSalvar();
    // An empty folder gets no slash, which would turn it into the root of the file system.
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';

    const std::string texto = rtl::StringReplace(ConteudoXML, "<-><->", "");
    std::string conteudo;
    // Only text said to be UTF-8 and lacking the declaration is prefixed as it stands; all other
    // text is left to GarantirXMLUTF8.
    if (ConteudoEhUTF8 && !fiscal::DeclaraUTF8(texto))
      conteudo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + texto;
    else
      conteudo = fiscal::GarantirXMLUTF8(texto);

    files::CriarPasta(pasta);
    const std::string destino = pasta + arquivo;
    // A pipe or a folder under the name is refused.
    files::LiberarNomeDeArquivo(destino);
    // Written beside and moved over: a write that fails (a full disk) leaves an earlier file of
    // that name (the signed or processed document, the last one saved) as it was. The folder
    // may be shared: a link found or put under the name is replaced by the file, and the new
    // file is written through the descriptor it was made with, so nothing is written where a
    // link points.
    files::TReplacementFile novo(destino, files::TTargetLink::Replace);
    // The order matters: Commit is reached only after a complete write, so a partial file never
    // takes the place of the earlier one.
    if (!novo.Create() || !novo.Write(conteudo) || !novo.Commit())
      throw rtl::EInOutError("Não foi possível gravar o arquivo: " + destino);
    return true;
  } catch (const std::exception& e) {
    GerarException("Erro ao salvar.", &e);
    // Reached only when the log handler took the error; otherwise GerarException has already
    // thrown.
    return false;
  }
}

void TZefoDFe::AchaArquivoSchema(const std::string& NomeSchema, double& Versao,
                                 std::string& ArqSchema) {
  // Without a name, both Versao and ArqSchema keep what the caller put in them.
  if (NomeSchema.empty()) return;
  ArqSchema.clear();
  const std::string pasta = configuracoes_->Arquivos().PathSchemas();
  if (schemas_.Count() == 0) {
    // The pattern is joined with no separator, so PathSchemas has to end in one. An empty listing
    // raises and leaves the list empty, so the next call reads the folder again.
    files::ListarArquivos(pasta + "*.xsd", schemas_);
    if (schemas_.Count() == 0)
      throw EZefoDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" + pasta);
    schemas_.Sort();
  }

  // For the name "abc", version 4 looks for "abc_v4.00.xsd" and version 0 for "abc.xsd".
  const std::string exato =
      Versao != 0 ? NomeSchema + "_v" + VersaoComPonto(Versao) + ".xsd" : NomeSchema + ".xsd";
  std::string achado;
  for (const std::string& n : schemas_.Items()) {
    if (rtl::SameText(n, exato)) {
      achado = n;
      break;
    }
  }
  if (achado.empty()) {
    double melhor = 0;
    if (Versao > 0) {
      const std::string prefixo = NomeSchema + "_v";
      for (const std::string& n : schemas_.Items()) {
        // The 4 is the length of ".xsd"; this test keeps the length computed below from going
        // under zero. The "_v" in the prefix keeps "abcd_v3.00.xsd" from answering for "abc".
        if (n.size() < prefixo.size() + 4 || !ComecaComTexto(n, prefixo)) continue;
        const double v =
            LerVersao(std::string_view(n).substr(prefixo.size(), n.size() - prefixo.size() - 4));
        // With 4.00 asked and 2.00, 3.00 and 5.00 on disk, 2.00 is taken, then 3.00 replaces it,
        // and 5.00 is passed over as too new.
        if (v > melhor && v <= Versao) {
          melhor = v;
          achado = n;
        }
      }
    }
    Versao = melhor;
  }
  if (!achado.empty()) ArqSchema = pasta + achado;
}

void TZefoDFe::CarregarTabelaServicos(bool SomenteSeNaoCarregada) {
  if (SomenteSeNaoCarregada && tabelaCarregada_) return;
  TWebServicesConf& ws = configuracoes_->WebServices();
  // Entries already in Params are used as they are; LerParams runs only when there are none.
  if (ws.Params().Count() == 0) ws.LerParams();
  iniServicos_.SetStrings(ws.Params());
  tabelaCarregada_ = true;
}

void TZefoDFe::LerServicoChaveDeParams(const std::string& NomeSessao,
                                       const std::string& NomeServico, double& Versao,
                                       std::string& URL) {
  // Cleared before the section test, so a missing section gives an empty URL while Versao stays as
  // asked.
  URL.clear();
  const double pedida = Versao;
  CarregarTabelaServicos(true);
  if (!iniServicos_.SectionExists(NomeSessao)) return;

  double achada = 0;
  std::string chave = NomeServico + "_" + VersaoComPonto(pedida);
  // A key with an empty value counts as absent and leads to the search for an older version.
  if (!iniServicos_.ReadString(NomeSessao, chave, "").empty()) {
    achada = pedida;
  } else {
    chave.clear();
    const std::string prefixo = NomeServico + "_";
    for (const std::string& k : iniServicos_.ReadSection(NomeSessao)) {
      if (!k.starts_with(prefixo)) continue;
      const double v = LerVersao(std::string_view(k).substr(prefixo.size()));
      // Asked for 4.00 with keys for 1.00, 3.10 and 5.00, this settles on 3.10. A key such as
      // "Servico_Outro_1.00" shares the prefix, but its rest reads as 0 and is never chosen.
      if (v > achada && v <= pedida) {
        achada = v;
        chave = k;
      }
    }
  }
  Versao = achada;
  // With no version found, the plain service name is the key and Versao has become 0.
  URL = iniServicos_.ReadString(NomeSessao, achada > 0 ? chave : NomeServico, "");
}

void TZefoDFe::LerDeParams(const std::string& NomeSessao, const std::string& NomeServico,
                           double& Versao, std::string& URL) {
  LerServicoChaveDeParams(NomeSessao, NomeServico, Versao, URL);
}

void TZefoDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                  fiscal::TpcnTipoAmbiente TipoAmbiente,
                                  const std::string& NomeServico, double& Versao, std::string& URL,
                                  std::string& Servico, std::string& SoapAction) {
  if (ModeloDFe.empty()) throw EZefoDFeException("ModeloDFe não pode ser vazio");
  if (UF.empty()) throw EZefoDFeException("UF não pode ser vazia");
  const std::string& recurso = configuracoes_->WebServices().ResourceName;
  // Gives names such as "CTe_SP_P"; any environment but production gets "H".
  std::string sessao =
      ModeloDFe + "_" + UF + "_" + (TipoAmbiente == fiscal::taProducao ? "P" : "H");

  double versaoTrabalho = Versao;
  // Starts over from the version asked, so one found in a section does not limit the next. The
  // values of "WSDL" and "SoapAction" are names of further sections, searched for the same
  // service. The version found passes along as the new ceiling: if the URL is found at 3.00, the
  // WSDL search goes no higher. The first call also loads the table that the direct reads here
  // depend on.
  const auto buscar = [&](const std::string& s) {
    versaoTrabalho = Versao;
    LerServicoChaveDeParams(s, NomeServico, versaoTrabalho, URL);
    LerDeParams(iniServicos_.ReadString(s, "WSDL", ""), NomeServico, versaoTrabalho, Servico);
    LerDeParams(iniServicos_.ReadString(s, "SoapAction", ""), NomeServico, versaoTrabalho,
                SoapAction);
  };
  buscar(sessao);

  // Whole names, letter case ignored: a section whose name holds another's is no circle.
  std::vector<std::string> visitadas;
  // Only the URL decides: a section that has one is final, even if it also has "Usar". If A points
  // to B and B back to A, both are searched once and the return to A raises.
  while (URL.empty()) {
    for (const std::string& v : visitadas) {
      if (rtl::SameText(v, sessao))
        throw EZefoDFeException("Redirecionamento circular detectado: Sessão \"" + sessao +
                                "\" no arquivo \"" + recurso + "\"");
    }
    visitadas.push_back(sessao);
    if (!iniServicos_.SectionExists(sessao))
      throw EZefoDFeException("Sessão \"" + sessao + "\", não encontrada no arquivo \"" + recurso +
                              "\"");
    const std::string usar = iniServicos_.ReadString(sessao, "Usar", "");
    if (usar.empty())
      throw EZefoDFeException("URL para o serviço \"" + NomeServico +
                              "\" não encontrada na sessão \"" + sessao + "\" no arquivo \"" +
                              recurso + "\"");
    sessao = usar;
    // Overwrites the URL, Servico and SoapAction together, so all three stem from the last section
    // searched.
    buscar(sessao);
  }

  const std::string schema = NomeServicoToNomeSchema(NomeServico);
  if (!schema.empty()) {
    // Searched from the version asked, not the one the address gave. A schema version found
    // overrides the latter: with 4.00 asked and 3.00 the newest schema, 3.00 is returned even if
    // the address was found at 4.00.
    double versaoSchema = Versao;
    std::string arquivo;
    AchaArquivoSchema(schema, versaoSchema, arquivo);
    if (versaoSchema > 0) versaoTrabalho = versaoSchema;
  }
  // Written only at the end, so a failed look-up leaves the caller's version unchanged.
  Versao = versaoTrabalho;
}

void TZefoDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                  fiscal::TpcnTipoAmbiente TipoAmbiente,
                                  const std::string& NomeServico, double& Versao,
                                  std::string& URL) {
  std::string servico, soapAction;
  LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL, servico, soapAction);
}

double TZefoDFe::LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   fiscal::TpcnTipoAmbiente TipoAmbiente,
                                   const std::string& NomeServico, double VersaoBase) {
  std::string url;
  // VersaoBase is this method's own copy: it goes in as the version asked and comes back as the
  // one found.
  LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
  return VersaoBase;
}

std::string TZefoDFe::LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     fiscal::TpcnTipoAmbiente TipoAmbiente,
                                     const std::string& NomeServico, double VersaoBase) {
  std::string url;
  // The version found is dropped here; a caller that needs it too calls LerServicoDeParams.
  LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
  return url;
}

}  // namespace dfe
