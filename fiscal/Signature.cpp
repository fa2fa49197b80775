#include "fiscal/Signature.h"

#include "fiscal/Gerador.h"

namespace fiscal {

namespace {

const char kC14NSignature[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// Base64 carries no blanks or line breaks; a value wrapped at 64 or 76 columns (as signers and
// readers hand it over) would otherwise reach the field cleanup and come out with ";" in it.
std::string SemQuebras(const std::string& base64) {
  std::string out;
  out.reserve(base64.size());
  for (char c : base64)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out += c;
  return out;
}

}  // namespace

TSignature::TSignature() : Gerador_(std::make_unique<TGerador>()) {}
TSignature::~TSignature() = default;

bool TSignature::GerarXMLCTe() {
  return GerarXML("CTe" + URI);
}

bool TSignature::GerarXML(const std::string& Id) {
  TGerador& g = *Gerador_;
  g.ArquivoFormatoXML.clear();
  g.Opcoes().TagVaziaNoFormatoResumido = false;
  // Each entry undoes the level that the self-closed element written before it opened.
  g.TagsQueRecuam = std::string("|Reference URI|SignatureMethod|Transform Algorithm=\"") +
                    "http://www.w3.org/TR/|/Transforms|/Reference|";
  // Groups written with attributes or self-closed never leave the alert path by a closing tag:
  // keep them out of it, or the path grows with every signature this object writes.
  g.TagsForaDoCaminho =
      "|Signature xmlns|CanonicalizationMethod|SignatureMethod|Reference URI|Transform Algorithm|"
      "DigestMethod|";

  g.wGrupo("Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"", "XS01");
  g.wGrupo("SignedInfo", "XS02");
  g.wGrupo(std::string("CanonicalizationMethod Algorithm=\"") + kC14NSignature + "\"/", "XS03");
  g.wGrupo("SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/", "XS05");
  g.wGrupo("Reference URI=\"#" + Id + "\"", "XS07");
  g.wGrupo("Transforms", "XS10");
  g.wGrupo("Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/",
           "SX12");
  g.wGrupo(std::string("Transform Algorithm=\"") + kC14NSignature + "\"/", "SX12");
  g.wGrupo("/Transforms");
  g.wGrupo("DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/", "XS15");
  g.wCampo(tcStr, "XS17", "DigestValue", 0, 999, 1, SemQuebras(DigestValue), "Digest Value");
  g.wGrupo("/Reference");
  g.wGrupo("/SignedInfo");
  g.wCampo(tcStr, "XS18", "SignatureValue", 0, 999, 1, SemQuebras(SignatureValue),
           "Signature Value");
  g.wGrupo("KeyInfo", "XS19");
  g.wGrupo("X509Data", "XS20");
  g.wCampo(tcStr, "XS21", "X509Certificate", 0, 999, 1, SemQuebras(X509Certificate),
           "X509 Certificate");
  g.wGrupo("/X509Data");
  g.wGrupo("/KeyInfo");
  g.wGrupo("/Signature");

  return g.ListaDeAlertas.Count() == 0;
}

}  // namespace fiscal
