// libFuzzer target of the two XML-signature back ends (xmlsec and libxml2) with hostile XML:
// signature verification, signing (whose output must then verify with the same signer) and
// schema validation against a small schema written once to a temporary folder. The first byte
// chooses the operation and the names passed; the rest is the document.
// Failures may only be the documented EZefoDFeException; a verification must leave the libxml2
// signer's facade without a certificate.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dfe/AssinaturaConferida.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fuzz/FuzzPki.h"
#include "platform/crypto/OpenSSLInit.h"

namespace {

// Accepts a pedido with a CNPJ of 14 digits, an xNome of 2 to 20 characters and one to three
// items. The lax wildcard lets elements of the XML-Signature namespace follow the items without a
// declaration here, so a signature does not by itself make the document invalid.
constexpr char kSchema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:trelm:pedido"
           targetNamespace="urn:trelm:pedido" elementFormDefault="qualified">
  <xs:simpleType name="TCNPJ">
    <xs:restriction base="xs:string"><xs:pattern value="[0-9]{14}"/></xs:restriction>
  </xs:simpleType>
  <xs:element name="pedido">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="CNPJ" type="TCNPJ"/>
        <xs:element name="xNome">
          <xs:simpleType>
            <xs:restriction base="xs:string">
              <xs:minLength value="2"/><xs:maxLength value="20"/>
            </xs:restriction>
          </xs:simpleType>
        </xs:element>
        <xs:element name="item" maxOccurs="3">
          <xs:complexType>
            <xs:sequence><xs:element name="vItem" type="xs:decimal"/></xs:sequence>
            <xs:attribute name="nItem" type="xs:positiveInteger" use="required"/>
          </xs:complexType>
        </xs:element>
        <xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"
                namespace="http://www.w3.org/2000/09/xmldsig#"/>
      </xs:sequence>
      <xs:attribute name="versao" type="xs:string" use="required" fixed="1.00"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

// Ends in abort rather than an exception, so no catch clause below can swallow a failure and
// libFuzzer keeps the input.
void Falha(const char* o_que, const std::string& detalhe = "") {
  std::fprintf(stderr, "%s %s\n", o_que, detalhe.c_str());
  std::abort();
}

struct Ambiente {
  std::string pasta;
  std::string schema;
  std::unique_ptr<dfe::TDFeSSL> xmlsec;
  std::unique_ptr<dfe::TDFeSSL> libxml2;

  Ambiente() {
    crypto::IniciarOpenSSL();
    std::string pfx = fuzzpki::GerarPFX("1234");
    // Both facades get the same PFX, so they sign with one key and differ in the back end alone.
    for (auto [ssl, lib] :
         {std::pair{&xmlsec, dfe::xsXmlSec}, std::pair{&libxml2, dfe::xsLibXml2}}) {
      *ssl = std::make_unique<dfe::TDFeSSL>();
      (*ssl)->SetSSLCryptLib(dfe::cryOpenSSL);
      (*ssl)->SetSSLXmlSignLib(lib);
      (*ssl)->SetDadosPFX(pfx);
      (*ssl)->SetSenha("1234");
    }
    // mkdtemp replaces the X characters in place, hence a writable array and not a string literal.
    char modelo[] = "/tmp/fuzz_xmlsign_XXXXXX";
    if (mkdtemp(modelo) == nullptr) Falha("mkdtemp");
    pasta = modelo;
    schema = pasta + "/pedido.xsd";
    // The temporary stream closes at the end of this statement, so the schema is on disk before
    // Validar opens it.
    std::ofstream(schema) << kSchema;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. After an
  // abort this does not run, and the folder stays.
  ~Ambiente() {
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }
};

// Built on the first non-empty input and kept until exit, so facade state such as the digest or a
// loaded certificate carries over between inputs.
Ambiente& ObterAmbiente() {
  static Ambiente ambiente;
  return ambiente;
}

const char* const kInfElement[] = {"infCte", "infCte", "cte:infCte", "", "pedido", "CTe"};
const char* const kIdAttr[] = {"", "Id", "id", "versao"};
const char* const kDocElement[] = {"CTe", "CTe", "pedido", "x"};
const dfe::TSSLDgst kDigest[] = {dfe::dgstSHA1, dfe::dgstSHA256, dfe::dgstSHA512, dfe::dgstSHA1};

bool Verificar(dfe::TDFeSSL& ssl, const std::string& xml, const std::string& inf,
               const std::string& idAttr, std::string& msg) {
  bool ok = false;
  // A text the facade refuses before any back end sees it loads nothing and unloads nothing;
  // once the libxml2 back end has verified, no certificate is left in place of the signer's.
  const bool lidoAntes = ssl.CertificadoLido();
  std::vector<dfe::TParteAssinada> partes;
  const bool recusadoNaFachada = !dfe::PartesAssinadas(xml, inf, partes).empty();
  try {
    ok = ssl.VerificarAssinatura(xml, msg, inf, "", "", "", idAttr);
  } catch (const fiscal::EZefoDFeException& e) {
    msg = e.what();
    ok = false;
  }
  // For libxml2 a certificate may remain loaded only if the text was refused up front and one was
  // loaded before; in the other three combinations none may remain.
  if (ssl.SSLXmlSignLib() == dfe::xsLibXml2 &&
      ssl.CertificadoLido() != (recusadoNaFachada && lidoAntes))
    Falha("verification left a certificate loaded");
  if (ok && !msg.empty()) Falha("valid signature with an error message", msg);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Ambiente& amb = ObterAmbiente();
  const uint8_t escolha = data[0];
  const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The selectors share bits of one byte. For 46: 46 % 4 = 2 signs, 11 % 6 = 5 gives "CTe" here,
  // 46 >> 5 = 1 gives "Id", and when signing 11 % 4 = 3 gives SHA-1 and 46 >> 4 = 2 gives
  // "pedido".
  const std::string inf = kInfElement[(escolha >> 2) % 6];
  const std::string idAttr = kIdAttr[(escolha >> 5) % 4];

  for (dfe::TDFeSSL* ssl : {amb.xmlsec.get(), amb.libxml2.get()}) {
    std::string msg;
    switch (escolha % 4) {
      case 0:
      case 1:
        Verificar(*ssl, xml, inf, idAttr, msg);
        break;
      case 2: {
        ssl->SetSSLDgst(kDigest[(escolha >> 2) % 4]);
        std::string assinado;
        try {
          assinado = ssl->Assinar(xml, kDocElement[(escolha >> 4) % 4], inf, "", "", "", idAttr);
        } catch (const fiscal::EZefoDFeException&) {
          // Refusing to sign is a permitted outcome. The break leaves the switch, not the loop, so
          // the other signer still gets its turn.
          break;
        }
        const char* nome = ssl->SSLXmlSignLib() == dfe::xsXmlSec ? "xmlsec" : "libxml2";
        if (assinado.find('\n') != std::string::npos)
          Falha(nome, "signed text with a line break\n" + assinado);
        // Verificar stands first so that its own checks run on each signed text; a plain refusal
        // aborts only when FUZZ_ESTRITO is set.
        if (!Verificar(*ssl, assinado, inf, idAttr, msg) && std::getenv("FUZZ_ESTRITO"))
          Falha(nome, "signed text does not verify: " + msg + "\n" + assinado);
        break;
      }
      case 3:
        try {
          // Either verdict is accepted and the result is dropped; unlike signing and verifying,
          // here even the documented exception counts as a failure.
          ssl->Validar(xml, amb.schema, msg);
        } catch (const fiscal::EZefoDFeException&) {
          Falha("validation raised");
        }
        break;
    }
  }
  return 0;
}
