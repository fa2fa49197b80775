// The documents of the CT-e component: each Conhecimento holds its model, the XML made from it
// or loaded into it and its file name, and turns the model into a signed, schema-valid file;
// TConhecimentos is the component's owned collection, loading several documents from one text.
//
// Not thread-safe: documents live on the thread of their component.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/CTe.h"
#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"
#include "platform/rtl/StringList.h"

namespace cte {

class TConfiguracoesCTe;
class TConhecimentos;
class TZefoCTe;

class Conhecimento {
 public:
  // Presets the model from the component's configuration (model, version, environment,
  // emission form) and, with a linked printer, its kind of DACTE.
  explicit Conhecimento(TConhecimentos& Collection);
  ~Conhecimento();
  Conhecimento(const Conhecimento&) = delete;
  Conhecimento& operator=(const Conhecimento&) = delete;

  fiscal::TCTe& CTe() { return *cte_; }
  const fiscal::TCTe& CTe() const { return *cte_; }

  const std::string& XML() const { return xmlOriginal_; }
  // Loads the text into the model (LerXML).
  void SetXML(const std::string& AValue) { LerXML(AValue); }
  const std::string& XMLOriginal() const { return xmlOriginal_; }
  // Stored as UTF-8 with its declaration; XMLAssinado follows when the text is signed and is
  // emptied otherwise.
  void SetXMLOriginal(const std::string& AValue);
  // Signs first (which may save the file) when no signed text is held.
  const std::string& XMLAssinado();
  void SetXMLAssinado(const std::string& AValue) { xmlAssinado_ = AValue; }

  bool Confirmado() const;
  bool Processado() const;
  bool Cancelado() const;
  std::string Msg() const { return cte_->procCTe().xMotivo; }
  // The 44 digits of the access key.
  std::string NumID() const;
  const std::string& Alertas() const { return alertas_; }
  const std::string& ErroValidacao() const { return erroValidacao_; }
  const std::string& ErroValidacaoCompleto() const { return erroValidacaoCompleto_; }
  const std::string& ErroRegrasdeNegocios() const { return erroRegrasdeNegocios_; }
  const std::string& NomeArq() const { return nomeArq_; }
  // Compartilhado: the file holds other documents too (loaded together), or more than the
  // document (its events), so this document's processed form must not be written over it.
  void SetNomeArq(const std::string& AValue, bool Compartilhado = false) {
    nomeArq_ = AValue;
    nomeArqCompartilhado_ = Compartilhado;
  }
  bool NomeArqCompartilhado() const { return nomeArqCompartilhado_; }

  // Writes the model (computing the key) and returns XMLOriginal.
  std::string GerarXML();
  // Checks the issuer against the certificate (unless a before-signing handler is set), signs,
  // reads the signature back into the model and saves when asked: over NomeArq when the file
  // is this document's alone, else under its computed name. Raises the signer's errors.
  void Assinar();
  // Raises EZefoCTeException with ErroValidacao(Completo) when a schema refuses the document.
  void Validar();
  bool VerificarAssinatura();
  bool ValidarRegrasdeNegocios();
  // Fills the model from an INI form (a file name or the text itself) and regenerates the
  // XML. Raises rtl::EConvertError for a time or wagon number that cannot be read and the
  // file error for a file that cannot be read; what was read before stays in the model.
  bool LerArqIni(const std::string& AIniString);
  // Raises the reader's errors; true otherwise.
  bool LerXML(const std::string& AXML);
  // Raises EZefoCTeException "ID Inválido. Impossível Salvar XML" when a default name is
  // needed and there is no key.
  std::string CalcularNomeArquivoCompleto(std::string NomeArquivo = "",
                                          std::string PathArquivo = "");
  bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "");
  // Replaces the stream's contents with XMLOriginal's UTF-8 bytes.
  bool GravarStream(std::stringstream& AStream);

  void Imprimir();
  void ImprimirPDF();
  // Mails the document as <key>-cte.xml (and its PDF with EnviaPDF and a printer).
  void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                   const rtl::TStringList* sMensagem = nullptr, bool EnviaPDF = true,
                   const rtl::TStringList* sCC = nullptr, const rtl::TStringList* Anexos = nullptr,
                   const rtl::TStringList* sReplyTo = nullptr);

  TZefoCTe& Componente() const;

 private:
  TConfiguracoesCTe& Configuracoes() const;
  // The document element alone, behind the text's own declaration.
  std::string DocumentoSemEnvelope(const std::string& X) const;

  TConhecimentos& colecao_;
  std::unique_ptr<fiscal::TCTe> cte_;
  std::unique_ptr<fiscal::TCTeW> cteW_;
  std::unique_ptr<fiscal::TCTeR> cteR_;
  std::string xmlAssinado_;
  std::string xmlOriginal_;
  std::string alertas_;
  std::string erroValidacao_;
  std::string erroValidacaoCompleto_;
  std::string erroRegrasdeNegocios_;
  std::string nomeArq_;
  bool nomeArqCompartilhado_ = false;
};

class TConhecimentos {
 public:
  // Raises EZefoCTeException "AOwner deve ser do tipo TZefoCTe" without an owner.
  explicit TConhecimentos(TZefoCTe* AOwner);
  ~TConhecimentos();
  TConhecimentos(const TConhecimentos&) = delete;
  TConhecimentos& operator=(const TConhecimentos&) = delete;

  TZefoCTe& ZefoCTe() const { return owner_; }
  std::string GetNamePath() const { return "Conhecimento"; }

  Conhecimento& Add();
  // Raises rtl::EListError outside 0..Count().
  Conhecimento& Insert(int Index);
  // Raises rtl::EListError outside 0..Count()-1.
  Conhecimento& Items(int Index) const;
  int Count() const { return static_cast<int>(itens_.size()); }
  void Clear() { itens_.clear(); }

  // Each document in index order; the first exception stops the run.
  void Assinar();
  void Validar();
  void GerarCTe();
  bool VerificarAssinatura(std::string& Erros);
  bool ValidarRegrasdeNegocios(std::string& Erros);
  void Imprimir();
  void ImprimirPDF();

  // One or several documents (plain or processed, CT-e or CT-e OS) in one text; true when the
  // collection is not empty afterwards. Raises the reader's errors.
  bool LoadFromString(const std::string& AXMLString, bool AGerarCTe = false);
  // Raises rtl::EInOutError when the file cannot be read or holds more than
  // xml::kTamanhoMaximoXml bytes (naming it; the collection is kept as it was); the documents
  // added get its name.
  bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarCTe = false);
  // The whole stream from its start; rtl::EInOutError when a read fails.
  bool LoadFromStream(std::istream& AStream, bool AGerarCTe = false);
  // Adds one document filled from an INI form; a form that raises leaves the collection as
  // it was. True when the collection is not empty.
  bool LoadFromIni(const std::string& AIniString);
  // A folder (ending with a separator) saves each document under its default name; a file
  // name serves one document, and with several each goes under its default name in that
  // name's folder, so none overwrites another.
  bool GravarXML(const std::string& PathNomeArquivo = "");

 private:
  // LoadFromString, giving in `resto` the trimmed text left after the last document read.
  bool Carregar(const std::string& AXMLString, bool AGerarCTe, std::string& resto);

  TZefoCTe& owner_;
  std::vector<std::unique_ptr<Conhecimento>> itens_;
};

}  // namespace cte
