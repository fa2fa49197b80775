// Authorisation protocol of a document and the processed document (`cteProc`, or `cteOSProc`
// for a CT-e OS): the signed document followed by its `protCTe`, under one XML declaration.
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTeCollection.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/DateTime.h"

namespace fiscal {

class TGerador;

class TProcCTe : public TCTePersistent {
 public:
  TProcCTe();
  ~TProcCTe();

  TGerador& Gerador() { return *Gerador_; }
  const TGerador& Gerador() const { return *Gerador_; }

  // Source files of the file mode: the signed document and one reply holding its protocol.
  std::string PathCTe;
  std::string PathRetConsReciCTe;
  std::string PathRetConsSitCTe;

  TpcnTipoAmbiente tpAmb{};
  std::string verAplic;
  std::string chCTe;
  rtl::TDateTime dhRecbto = 0;
  std::string nProt;
  std::string digVal;
  int cStat = 0;
  std::string xMotivo;
  std::string Id;
  std::string Versao;  // written in cteProc and protCTe

  std::string XML_CTe;   // the signed document
  std::string XML_prot;  // its protCTe element

  // The protCTe element of a document read from XML as it stands there, and the protocol's
  // fields as they were read from it (Campos()). A processed document written again from its
  // model carries that element unchanged (the authority's Id, UTC offset and signature with it)
  // while the fields keep the values read.
  std::string XMLLido;
  std::string CamposLidos;
  // The protocol's fields in one text, for telling whether they changed since they were read.
  std::string Campos() const;

  // Builds the processed document into Gerador().ArquivoFormatoXML; true when no alert was
  // recorded and the document was built. A file that cannot be read or is past
  // xml::kTamanhoMaximoXml raises rtl::EInOutError naming it. A document written under a
  // namespace prefix ("<cte:CTe") goes in an envelope of that prefix ("<cte:cteProc"), so that
  // its signature holds where it stands; an unprefixed one in an envelope declaring the default
  // namespace.
  bool GerarXML();

 private:
  std::unique_ptr<TGerador> Gerador_;
};

}  // namespace fiscal
