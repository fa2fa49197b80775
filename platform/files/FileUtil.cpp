/*
 * Lists folder entries by mask, writes byte strings to files and frees names for new ones. Both
 * mask calls go through FindEntries, which compares upper-cased names and sorts the result.
 * Replacing, appending and logging all end in EscreverArquivo, which opens, locks, cuts when
 * replacing, then writes at the end; WriteNewFile relies on exclusive creation instead of a lock.
 * Write failures surface as rtl::EInOutError, except in RegistrarLog, and a FileHandle closes the
 * descriptor when one is thrown.
 */
#include "platform/files/FileUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace files {
namespace fs = std::filesystem;
namespace {

constexpr char kSeparator = '/';

// Wildcard match on code points: '*' any run, '?' exactly one.
bool Matches(std::u32string_view name, std::u32string_view mask) {
  size_t n = 0;
  size_t m = 0;
  size_t starMask = std::u32string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      // The star first stands for an empty run; its place and the name position are kept so that a
      // later mismatch can come back here.
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string_view::npos) {
      // Lets the last star swallow one more character and retries what follows it. For name "ABAC"
      // and mask "*AC", the B fails against C, the star grows to "A", then to "AB", and "AC"
      // matches.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

// Names in the mask's folder that match its last part, sorted as the listing shows them.
std::vector<std::string> FindEntries(std::string_view mask, std::string& folderPart) {
  const size_t slash = mask.rfind(kSeparator);
  folderPart = slash == std::string_view::npos ? "" : std::string(mask.substr(0, slash + 1));
  const std::string pattern =
      rtl::AnsiUpperCase(slash == std::string_view::npos ? mask : mask.substr(slash + 1));
  std::vector<std::string> names;
  if (pattern.empty()) return names;
  // "*.*" needs its own case: as a plain pattern it would demand a dot and miss a name such as
  // "README".
  const bool everything = pattern == "*.*" || pattern == "*";
  const std::u32string wanted = rtl::Utf8Decode(pattern);

  std::error_code ec;
  fs::directory_iterator it(folderPart.empty() ? fs::path(".") : fs::path(folderPart),
                            fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    // Decoded to code points so that "?" stands for one letter even where UTF-8 takes several
    // bytes.
    if (everything || Matches(rtl::Utf8Decode(rtl::AnsiUpperCase(name)), wanted))
      names.push_back(std::move(name));
  }
  // Names equal but for letter case fall back to byte order ("A.txt" before "a.txt"), so the
  // result does not depend on the order the folder is read in.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = rtl::AnsiUpperCase(a);
    const std::string ub = rtl::AnsiUpperCase(b);
    return ua != ub ? ua < ub : a < b;
  });
  return names;
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& name, int err) {
  throw rtl::EInOutError(std::string(what) + " \"" + name + "\". " + std::strerror(err));
}

// Closes the descriptor (and so drops its lock) on every way out.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) close(fd);
  }
};

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6.
// An interrupted call is simply repeated.
void WriteFully(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot write file", name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void CriarPasta(const std::string& pasta) {
  std::error_code ec;
  if (pasta.empty() || fs::is_directory(pasta, ec)) return;
  fs::create_directories(pasta, ec);
  if (ec) throw rtl::EInOutError("Não foi possível criar a pasta " + pasta + ": " + ec.message());
}

std::string CaminhoComBarra(std::string_view path) {
  std::string out = rtl::Trim(path);
  // An empty path stays empty; a separator alone would name the root folder.
  if (!out.empty() && out.back() != kSeparator) out.push_back(kSeparator);
  return out;
}

std::string PastaDoAplicativo() {
  return rtl::PastaDoExecutavel();
}

void ListarArquivos(std::string_view mask, rtl::TStringList& list, bool withFolder) {
  list.Clear();
  std::string folderPart;
  for (auto& name : FindEntries(mask, folderPart))
    list.Add(withFolder ? folderPart + name : std::move(name));
}

bool ExisteArquivoPorMascara(std::string_view mask) {
  std::string folderPart;
  return !FindEntries(mask, folderPart).empty();
}

void EscreverArquivo(const std::string& fileName, std::string_view bytes, bool append,
                     bool addLineBreak, bool createFolder) {
  // Comes before the open, so empty bytes leave an existing file as it was, even when replacing,
  // and add no line break.
  if (fileName.empty() || bytes.empty()) return;
  if (createFolder) {
    const fs::path folder = fs::path(fileName).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      fs::create_directories(folder, ec);
      if (ec) ThrowFileError("Cannot create folder", folder.string(), ec.value());
    }
  }

  const bool existing = append && access(fileName.c_str(), F_OK) == 0;
  FileHandle file;
  file.fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (file.fd < 0)
    ThrowFileError(existing ? "Cannot open file" : "Cannot create file", fileName, errno);
  // Others may read but not write while this call holds the file. The file is emptied only
  // once the lock is held, so a refused writer never destroys another's data.
  if (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before the strings are built, since their allocation may change errno.
    const int err = errno;
    throw rtl::EInOutError(
        std::string(existing ? "Cannot open file" : "Cannot create file") + " \"" + fileName +
        "\". " +
        (err == EWOULDBLOCK ? "The file is in use by another process" : std::strerror(err)));
  }
  if (!existing && ftruncate(file.fd, 0) != 0)
    ThrowFileError("Cannot create file", fileName, errno);
  // The end is looked up under the lock; after a cut it is 0.
  if (lseek(file.fd, 0, SEEK_END) < 0) ThrowFileError("Cannot write file", fileName, errno);
  WriteFully(file.fd, bytes, fileName);
  if (addLineBreak) WriteFully(file.fd, "\r\n", fileName);
}

void SobrescreverArquivo(const std::string& fileName, std::string_view bytes) {
  EscreverArquivo(fileName, bytes, false, false, false);
}

void WriteNewFile(const std::string& fileName, std::string_view bytes) {
  FileHandle file;
  file.fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file.fd < 0) ThrowFileError("Cannot create file", fileName, errno);
  WriteFully(file.fd, bytes, fileName);
  // Closed by hand because some file systems report a failed write only here. The descriptor is
  // then set to -1 so that the destructor does not close a number that may already be in use
  // again.
  if (close(file.fd) != 0) {
    file.fd = -1;
    ThrowFileError("Cannot write file", fileName, errno);
  }
  file.fd = -1;
}

void RegistrarLog(const std::string& fileName, std::string_view bytes,
                  bool nameControlChars) noexcept {
  if (fileName.empty()) return;
  // The function is noexcept, so anything escaping, even a failed allocation while naming the
  // control bytes, would end the process.
  try {
    if (nameControlChars) {
      EscreverArquivo(fileName, rtl::NomearCaracteresDeControle(bytes), true, true, false);
    } else {
      EscreverArquivo(fileName, bytes, true, true, false);
    }
  } catch (...) {
  }
}

void LiberarNomeDeArquivo(const std::string& fileName) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(fileName, ec)) && !fs::remove(fileName, ec))
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + fileName + ": " + ec.message());
  // Asked again because the link may just have been removed; a missing name passes. symlink_status
  // looks at the name itself, not at a link's target.
  const fs::file_status status = fs::symlink_status(fileName, ec);
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + fileName +
                           ": o nome não é de um arquivo comum");
}

}  // namespace files
