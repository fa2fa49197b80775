/*
 * Gives the common configuration its CT-e parts: copying, saving and loading the extra settings,
 * and working out the folders where documents are kept. The three Criar overrides decide which
 * concrete parts the configuration holds, and the casting accessors Geral and Arquivos rely on
 * that choice. Each part runs the base's copy, save or load first and then handles its own fields,
 * in the INI section that the constructor names. Loading passes the current value as the default,
 * so a missing key leaves its setting unchanged.
 */
#include "cte/ConfiguracoesCTe.h"

#include <filesystem>

#include "dfe/ZefoDFe.h"
#include "fiscal/TextUtil.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

// An ordinal from the file, kept only when it names a value.
template <class E>
E LerEnumerado(const rtl::TMemIniFile& ini, const std::string& secao, const char* chave, E atual,
               E ultimo) {
  const int v = ini.ReadInteger(secao, chave, static_cast<int>(atual));
  // The range test comes before the cast, so a negative ordinal or one above ultimo returns atual.
  // It assumes that the enumeration runs from 0 without gaps.
  return v >= 0 && v <= static_cast<int>(ultimo) ? static_cast<E>(v) : atual;
}

}  // namespace

// Model and numeric code change together only here, so Assign and LerIni go through this setter
// instead of writing modeloDF_.
void TGeralConfCTe::SetModeloDF(fiscal::TModeloCTe value) {
  modeloDF_ = value;
  modeloDFCodigo_ = std::stoi(fiscal::ModeloCTeParaCodigo(value));
}

void TGeralConfCTe::Assign(const TGeralConfCTe& de) {
  dfe::TGeralConf::Assign(de);
  SetModeloDF(de.ModeloDF());
  versaoDF_ = de.VersaoDF();
}

void TGeralConfCTe::GravarIni(rtl::TMemIniFile& ini) const {
  dfe::TGeralConf::GravarIni(ini);
  const std::string& s = fpConfiguracoes.SessaoIni();
  // Model and version are stored as enumeration ordinals, not as 57 or "3.00"; reordering either
  // enumeration would change the meaning of saved files.
  ini.WriteInteger(s, "ModeloDF", modeloDF_);
  ini.WriteInteger(s, "VersaoDF", versaoDF_);
}

void TGeralConfCTe::LerIni(const rtl::TMemIniFile& ini) {
  dfe::TGeralConf::LerIni(ini);
  const std::string& s = fpConfiguracoes.SessaoIni();
  SetModeloDF(LerEnumerado(ini, s, "ModeloDF", modeloDF_, fiscal::moCTeOS));
  versaoDF_ = LerEnumerado(ini, s, "VersaoDF", versaoDF_, fiscal::ve300);
}

void TArquivosConfCTe::Assign(const TArquivosConfCTe& de) {
  dfe::TArquivosConf::Assign(de);
  EmissaoPathCTe = de.EmissaoPathCTe;
  SalvarApenasCTeProcessados = de.SalvarApenasCTeProcessados;
  NormatizarMunicipios = de.NormatizarMunicipios;
  PathCTe = de.PathCTe;
  PathInu = de.PathInu;
  PathEvento = de.PathEvento;
  PathArquivoMunicipios = de.PathArquivoMunicipios;
  // Copies into the existing download object, so references taken from DownloadCTe() stay valid.
  downloadCTe_->Assign(de.DownloadCTe());
}

void TArquivosConfCTe::GravarIni(rtl::TMemIniFile& ini) const {
  dfe::TArquivosConf::GravarIni(ini);
  const std::string& s = fpConfiguracoes.SessaoIni();
  ini.WriteBool(s, "SalvarApenasCTeProcessados", SalvarApenasCTeProcessados);
  ini.WriteBool(s, "EmissaoPathCTe", EmissaoPathCTe);
  ini.WriteBool(s, "NormatizarMunicipios", NormatizarMunicipios);
  ini.WriteString(s, "PathCTe", PathCTe);
  ini.WriteString(s, "PathInu", PathInu);
  ini.WriteString(s, "PathEvento", PathEvento);
  ini.WriteString(s, "PathArquivoMunicipios", PathArquivoMunicipios);
  // The download part has no section of its own; its keys carry the prefix "Download." in the
  // shared one.
  ini.WriteString(s, "Download.PathDownload", downloadCTe_->PathDownload);
  ini.WriteBool(s, "Download.SepararPorNome", downloadCTe_->SepararPorNome);
}

void TArquivosConfCTe::LerIni(const rtl::TMemIniFile& ini) {
  dfe::TArquivosConf::LerIni(ini);
  const std::string& s = fpConfiguracoes.SessaoIni();
  SalvarApenasCTeProcessados =
      ini.ReadBool(s, "SalvarApenasCTeProcessados", SalvarApenasCTeProcessados);
  EmissaoPathCTe = ini.ReadBool(s, "EmissaoPathCTe", EmissaoPathCTe);
  NormatizarMunicipios = ini.ReadBool(s, "NormatizarMunicipios", NormatizarMunicipios);
  PathCTe = ini.ReadString(s, "PathCTe", PathCTe);
  PathInu = ini.ReadString(s, "PathInu", PathInu);
  PathEvento = ini.ReadString(s, "PathEvento", PathEvento);
  PathArquivoMunicipios = ini.ReadString(s, "PathArquivoMunicipios", PathArquivoMunicipios);
  downloadCTe_->PathDownload =
      ini.ReadString(s, "Download.PathDownload", downloadCTe_->PathDownload);
  downloadCTe_->SepararPorNome =
      ini.ReadBool(s, "Download.SepararPorNome", downloadCTe_->SepararPorNome);
}

std::string TArquivosConfCTe::GetPathCTe(rtl::TDateTime Data, const std::string& CNPJ, int Modelo) {
  std::string modelo;
  switch (Modelo) {
    case 0: {
      dfe::TZefoDFe* dono = fpConfiguracoes.Owner();
      // Without an owner there is no component to ask for its model, and the name falls back to
      // "CTe".
      modelo = dono ? dono->GetNomeModeloDFe() : "CTe";
      break;
    }
    case 57:
      modelo = "CTe";
      break;
    case 67:
      modelo = "CTeOS";
      break;
    default:
      break;
  }
  return GetPath(PathCTe, modelo, CNPJ, Data, modelo);
}

std::string TArquivosConfCTe::GetPathInu(rtl::TDateTime Data, const std::string& CNPJ) {
  return GetPath(PathInu, "Inu", CNPJ, Data);
}

std::string TArquivosConfCTe::GetPathEvento(fiscal::TpcnTpEvento tipoEvento,
                                            const std::string& CNPJ, rtl::TDateTime Data) {
  std::string pasta = GetPath(PathEvento, "Evento", CNPJ, Data);
  if (AdicionarLiteral) {
    // GetPath knows nothing of this extra level named after the event type, so it is created here.
    pasta = files::CaminhoComBarra(pasta) + fiscal::TpEventoParaNome(tipoEvento);
    std::error_code ec;  // a folder that cannot be made fails later, where the file is saved
    std::filesystem::create_directories(pasta, ec);
  }
  return pasta;
}

std::string TArquivosConfCTe::GetPathDownload(const std::string& xNome, const std::string& CNPJ,
                                              rtl::TDateTime Data) {
  // The default is stored, so a later GravarIni writes it and a later change of PathSalvar no
  // longer moves this folder.
  if (downloadCTe_->PathDownload.empty()) downloadCTe_->PathDownload = PathSalvar();
  std::string base = downloadCTe_->PathDownload;
  // Only letters and digits reach the folder name, so a sender's name cannot leave the folder;
  // and no more of them than the layout gives a name, so that the folder can be made.
  const std::string nome = rtl::Utf8Substr(fiscal::ExtrairAlfanumericos(xNome), 0, 60);
  // A name without letters or digits leaves nome empty and adds no level.
  if (downloadCTe_->SepararPorNome && !nome.empty()) base = files::CaminhoComBarra(base) + nome;
  return GetPath(base, "Down", CNPJ, Data);
}

TConfiguracoesCTe::TConfiguracoesCTe(fiscal::TZefoComponent* AOwner) : dfe::TConfiguracoes(AOwner) {
  sessaoIni_ = "CTe";
}

void TConfiguracoesCTe::Assign(const TConfiguracoesCTe& de) {
  // Geral and Arquivos return the CT-e types, which selects the overloads that also copy the
  // additions.
  Geral().Assign(de.Geral());
  WebServices().Assign(de.WebServices());
  Certificados().Assign(de.Certificados());
  Arquivos().Assign(de.Arquivos());
}

std::unique_ptr<dfe::TGeralConf> TConfiguracoesCTe::CriarGeralConf() {
  // Must stay a TGeralConfCTe: Geral() casts to it without a check.
  return std::make_unique<TGeralConfCTe>(*this);
}

std::unique_ptr<dfe::TWebServicesConf> TConfiguracoesCTe::CriarWebServicesConf() {
  // Keeps the base's web service settings and replaces only the resource name.
  auto ws = dfe::TConfiguracoes::CriarWebServicesConf();
  ws->ResourceName = "ZefoCTeServicos";
  return ws;
}

std::unique_ptr<dfe::TArquivosConf> TConfiguracoesCTe::CriarArquivosConf() {
  // Arquivos() depends on this type in the same way.
  return std::make_unique<TArquivosConfCTe>(*this);
}

}  // namespace cte
