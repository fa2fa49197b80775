// Values of a document's XML signature and the writing of its `Signature` element.
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTeCollection.h"

namespace fiscal {

class TGerador;

class TSignature : public TCTePersistent {
 public:
  TSignature();
  ~TSignature();

  TGerador& Gerador() { return *Gerador_; }
  const TGerador& Gerador() const { return *Gerador_; }

  std::string URI;  // the 44 digits of the access key
  // Base64 texts of the signature; line breaks and blanks inside them are dropped when written.
  std::string DigestValue;
  std::string SignatureValue;
  std::string X509Certificate;

  // Writes the element into Gerador().ArquivoFormatoXML, its reference naming "CTe" + URI;
  // true when the writer holds no alert.
  bool GerarXMLCTe();
  // The same with the reference naming the given Id (an event's or a voiding's).
  bool GerarXML(const std::string& Id);

 private:
  std::unique_ptr<TGerador> Gerador_;
};

}  // namespace fiscal
