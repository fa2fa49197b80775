// Configuration of the CT-e component: the common configuration with the document model and
// layout version, the CT-e, inutilização, event and download folders, the INI section "CTe" and
// the CT-e service table's resource name.
//
// Built in two phases like its base (CriarConfiguracoes<TConfiguracoesCTe>). Not thread-safe:
// a configuration lives on the thread of its component.
#pragma once

#include <memory>
#include <string>

#include "dfe/Configuracoes.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"

namespace cte {

class TGeralConfCTe : public dfe::TGeralConf {
 public:
  using dfe::TGeralConf::TGeralConf;

  // The base copy, then the model (so the code follows) and the version. The base's virtual
  // copy stays the base's: copying through the common configuration leaves these alone.
  using dfe::TGeralConf::Assign;
  void Assign(const TGeralConfCTe& DeGeralConfCTe);
  void GravarIni(rtl::TMemIniFile& AIni) const override;
  void LerIni(const rtl::TMemIniFile& AIni) override;

  fiscal::TModeloCTe ModeloDF() const { return modeloDF_; }
  void SetModeloDF(fiscal::TModeloCTe value);
  // 57 or 67, following ModeloDF.
  int ModeloDFCodigo() const { return modeloDFCodigo_; }
  fiscal::TVersaoCTe VersaoDF() const { return versaoDF_; }
  void SetVersaoDF(fiscal::TVersaoCTe value) { versaoDF_ = value; }

 private:
  fiscal::TModeloCTe modeloDF_ = fiscal::moCTe;
  int modeloDFCodigo_ = 57;
  fiscal::TVersaoCTe versaoDF_ = fiscal::ve200;
};

class TDownloadConfCTe {
 public:
  void Assign(const TDownloadConfCTe& Source) {
    PathDownload = Source.PathDownload;
    SepararPorNome = Source.SepararPorNome;
  }

  std::string PathDownload;
  bool SepararPorNome = false;
};

class TArquivosConfCTe : public dfe::TArquivosConf {
 public:
  using dfe::TArquivosConf::TArquivosConf;

  // The base copy, then the additions and the download part.
  using dfe::TArquivosConf::Assign;
  void Assign(const TArquivosConfCTe& DeArquivosConfCTe);
  void GravarIni(rtl::TMemIniFile& AIni) const override;
  void LerIni(const rtl::TMemIniFile& AIni) override;

  // Folders of each kind of file, built by GetPath and created. Modelo 0 is the component's
  // model, 57 "CTe", 67 "CTeOS"; any other value gives no model name.
  std::string GetPathCTe(rtl::TDateTime Data = 0, const std::string& CNPJ = "", int Modelo = 0);
  std::string GetPathInu(rtl::TDateTime Data = 0, const std::string& CNPJ = "");
  std::string GetPathEvento(fiscal::TpcnTpEvento tipoEvento, const std::string& CNPJ = "",
                            rtl::TDateTime Data = 0);
  // An empty PathDownload becomes PathSalvar, and is kept.
  std::string GetPathDownload(const std::string& xNome = "", const std::string& CNPJ = "",
                              rtl::TDateTime Data = 0);

  bool EmissaoPathCTe = false;
  bool SalvarApenasCTeProcessados = false;
  bool NormatizarMunicipios = false;
  std::string PathCTe;
  std::string PathInu;
  std::string PathEvento;
  std::string PathArquivoMunicipios;
  TDownloadConfCTe& DownloadCTe() { return *downloadCTe_; }
  const TDownloadConfCTe& DownloadCTe() const { return *downloadCTe_; }

 private:
  std::unique_ptr<TDownloadConfCTe> downloadCTe_ = std::make_unique<TDownloadConfCTe>();
};

class TConfiguracoesCTe : public dfe::TConfiguracoes {
 public:
  explicit TConfiguracoesCTe(fiscal::TZefoComponent* AOwner);

  TGeralConfCTe& Geral() const { return static_cast<TGeralConfCTe&>(dfe::TConfiguracoes::Geral()); }
  TArquivosConfCTe& Arquivos() const {
    return static_cast<TArquivosConfCTe&>(dfe::TConfiguracoes::Arquivos());
  }

  // Copies every part with the CT-e copies; the base's virtual copy leaves the additions alone.
  void Assign(const TConfiguracoesCTe& DeConfiguracoesCTe);
  using dfe::TConfiguracoes::Assign;

 protected:
  std::unique_ptr<dfe::TGeralConf> CriarGeralConf() override;
  std::unique_ptr<dfe::TWebServicesConf> CriarWebServicesConf() override;
  std::unique_ptr<dfe::TArquivosConf> CriarArquivosConf() override;
};

}  // namespace cte
