/*
 * Resolves the executable's folder and the data root, adding the trailing slash on the way out, so
 * an override is stored as given.
 */
#include "platform/rtl/DataRoot.h"

#include <filesystem>
#include <system_error>

namespace rtl {

namespace {

std::string& PastaDefinida() {
  static std::string pasta;
  return pasta;
}

std::string ComBarra(std::string pasta) {
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  return pasta;
}

}  // namespace

std::string PastaDoExecutavel() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working directory; ComBarra leaves an empty result empty, since a lone slash
  // would name the filesystem root.
  if (ec) return ComBarra(std::filesystem::current_path(ec).string());
  return ComBarra(exe.parent_path().string());
}

std::string PastaDeDados() {
  const std::string& definida = PastaDefinida();
  return definida.empty() ? PastaDoExecutavel() : ComBarra(definida);
}

void DefinirPastaDeDados(const std::string& pasta) {
  PastaDefinida() = pasta;
}

}  // namespace rtl
