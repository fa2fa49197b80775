/*
 * Resolves two base folders and forms file paths by plain concatenation, so folders are kept with
 * a trailing "/". The program's folder is an override held in one static string, falling back to
 * the executable's. The data root comes from the environment and reaches NaPastaDeDados through
 * rtl, once PrepararPastaDeDados has set it.
 */
#include "app/Caminhos.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Exception.h"

namespace app {
namespace {

std::string& PastaDefinida() {
  static std::string pasta;
  return pasta;
}

std::string ComSeparador(std::string pasta) {
  // "/dados" becomes "/dados/"; empty stays empty, since a lone "/" would name the filesystem
  // root.
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  return pasta;
}

std::string Variavel(const char* nome) {
  const char* valor = std::getenv(nome);
  // Building a std::string from a null pointer is undefined, so an unset variable reads as an
  // empty one.
  return valor != nullptr ? valor : "";
}

}  // namespace

std::string PastaDoPrograma() {
  return PastaDefinida().empty() ? rtl::PastaDoExecutavel() : PastaDefinida();
}

void DefinirPastaDoPrograma(const std::string& pasta) {
  PastaDefinida() = ComSeparador(pasta);
}

std::string ArquivoDoPrograma(const std::string& nome) {
  return PastaDoPrograma() + nome;
}

std::string PastaDeDadosDoAmbiente() {
  if (std::string pasta = Variavel(kVariavelPastaDeDados); !pasta.empty())
    return ComSeparador(pasta);
  // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
  if (std::string xdg = Variavel("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/')
    return ComSeparador(xdg) + "TrelmCTe/";
  if (std::string home = Variavel("HOME"); !home.empty())
    return ComSeparador(home) + ".local/share/TrelmCTe/";
  return "";
}

std::string PrepararPastaDeDados() {
  const std::string pasta = PastaDeDadosDoAmbiente();
  if (pasta.empty())
    throw rtl::EInOutError(std::string("Pasta de dados indefinida: defina ") +
                           kVariavelPastaDeDados + " ou HOME");
  std::error_code erro;
  // Asked before the folder is made: afterwards a new folder could not be told from an existing
  // one, whose permissions are kept.
  const bool nova = !std::filesystem::exists(pasta, erro);
  std::filesystem::create_directories(pasta, erro);
  if (erro || !std::filesystem::is_directory(pasta))
    throw rtl::EInOutError("Não foi possível criar a pasta de dados " + pasta + ": " +
                           (erro ? erro.message() : std::string("não é uma pasta")));
  if (nova)
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, erro);
  // Reached only once the folder exists; a throw above leaves the previous root.
  rtl::DefinirPastaDeDados(pasta);
  return pasta;
}

std::string NaPastaDeDados(const std::string& nome) {
  return rtl::PastaDeDados() + nome;
}

}  // namespace app
