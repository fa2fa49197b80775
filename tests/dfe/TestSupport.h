// Shared pieces of the dfe tests: the test PKI (made once per script version and machine, shared
// by the test processes), running oracle commands, and file helpers.
#pragma once

#include <string>

namespace dfe::teste {

// Folder of the test PKI made by make_pki.sh; built on first use under a lock.
const std::string& PastaPki();
std::string ArquivoPki(const std::string& nome);

std::string LerArquivo(const std::string& caminho);
void GravarArquivo(const std::string& caminho, const std::string& conteudo);
// A fresh folder for one test's files.
std::string PastaTemporaria();

struct Saida {
  int status = -1;
  std::string texto;  // standard output
};
// Runs a shell command; its standard error is discarded.
Saida Executar(const std::string& comando);
// The command's output without the trailing line break; fails the test when it does not succeed.
std::string ExecutarOk(const std::string& comando);
// Single-quoted for the shell.
std::string Aspas(const std::string& texto);

std::string Fixture(const std::string& nome);

}  // namespace dfe::teste
