// Shared pieces of the dfe tests: the test PKI (made once per script version and build tree,
// shared by the test processes), and the test-support helpers under the names these tests use.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace dfe::teste {

// Folder of the test PKI made by make_pki.sh; built on first use under a lock, inside the build
// tree so that test runs leave nothing in the temporary directory.
const std::string& PastaPki();
std::string ArquivoPki(const std::string& nome);

inline std::string LerArquivo(const std::string& caminho) {
  return testsupport::ReadFile(caminho);
}
inline void GravarArquivo(const std::string& caminho, const std::string& conteudo) {
  testsupport::WriteFile(caminho, conteudo);
}

struct Saida {
  int status = -1;
  std::string texto;  // standard output
};
// Runs a shell command; its standard error is discarded.
Saida Executar(const std::string& comando);
// The command's output without the trailing line break; fails the test when it does not succeed.
std::string ExecutarOk(const std::string& comando);
inline std::string Aspas(const std::string& texto) {
  return testsupport::Quote(texto);
}

std::string Fixture(const std::string& nome);

// The message of the fiscal::EZefoDFeException that f raises; "(nothing raised)" when none.
std::string Mensagem(const std::function<void()>& f);

// How many times trecho stands in texto (overlaps counted).
int Ocorrencias(const std::string& texto, const std::string& trecho);

// What `xmllint --xpath` gives for the document; fails the test when it does not succeed.
std::string XPath(const std::string& xml, const std::string& expressao);

// The oracle for a signed CT-e: xmlsec1 checks the signature with the certificate the document
// carries, trusting the test CA; its messages go into texto.
Saida VerificarComXmlsec1(const std::string& xml, const std::string& idAttr = "Id");

// What `xmllint --schema` says of the document (no network).
bool ValidoParaXmllint(const std::string& xml, const std::string& schema);

// Valid and invalid documents for the official CT-e schema, made from a signed CT-e and the
// unsigned one it came from.
std::vector<std::pair<std::string, std::string>> DocumentosCTe(const std::string& assinado,
                                                               const std::string& semAssinatura);

// Valid and invalid documents for the fixture schema pedido.xsd, by name, in a fixed order.
std::vector<std::pair<std::string, std::string>> DocumentosPedido();

}  // namespace dfe::teste
