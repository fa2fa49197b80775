/*
 * Gives tests scratch folders, whole-file access, shell commands and scoped changes to
 * process-wide state. Each scoped object saves the old state in its constructor and puts it back
 * in its destructor, so objects that change the same state must end in reverse order of their
 * making. ScopedLatin1Ctype uses ScratchDir for its folder and Quote for its command line.
 */
#include "tests/support/TestSupport.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "trelm-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // Tests may leave read-only folders behind; make every folder writable and searchable first.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A folder is visited before the iterator descends into it, so its mode is fixed in time.
    // Links are left out because permissions() would follow them and change a folder elsewhere.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may be written only here, so the check after close also catches a late failure.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

gid_t OtherGroup() {
  // The spare element keeps the size above 0; with 0 the second call would only count the groups.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] != getegid()) return groups[static_cast<size_t>(i)];
  // Root may give any number, so group 0 yields 4321. Other users get their own group back, which
  // a caller must compare with getegid() to notice.
  return geteuid() == 0 ? getegid() + 4321 : getegid();
}

CommandResult RunCommand(const std::string& command, Stderr err) {
  CommandResult r;
  // Braces, so that the redirection covers every command of a list.
  const std::string full = "{ " + command + "\n}" +
                           (err == Stderr::Merge     ? " 2>&1"
                            : err == Stderr::Discard ? " 2>/dev/null"
                                                     : "");
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = pclose(pipe);
  r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The text it's becomes 'it'\''s': the quoting closes, an escaped quote follows, and the quoting
// opens again.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  saved_ = limit.rlim_cur;
  savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes, because an unprivileged process could not raise a lowered hard
  // limit again.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    // The destructor does not run when the constructor throws, so the handler is put back here.
    std::signal(SIGXFSZ, savedSignal_);
    throw std::runtime_error("setrlimit failed");
  }
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  struct rlimit limit {};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, savedSignal_);
}

ScopedClock::ScopedClock(std::unique_ptr<rtl::IClock> clock)
    : saved_(rtl::SetClock(std::move(clock))) {}

ScopedClock::ScopedClock(rtl::TDateTime now, int offsetMinutes)
    : ScopedClock(std::make_unique<rtl::FixedClock>(now, offsetMinutes)) {}

ScopedClock::~ScopedClock() {
  rtl::SetClock(std::move(saved_));
}

ScopedRandom::ScopedRandom(std::unique_ptr<rtl::IRandom> random)
    : saved_(rtl::SetRandom(std::move(random))) {}

ScopedRandom::ScopedRandom(uint32_t seed) : ScopedRandom(std::make_unique<rtl::LcgRandom>(seed)) {}

ScopedRandom::~ScopedRandom() {
  rtl::SetRandom(std::move(saved_));
}

// With p = "n", "<a></a>" becomes "<n:a></n:a>". After "<" a slash is copied first, and the prefix
// goes in only when a letter follows, which leaves "<!" and "<?" alone.
std::string UnderPrefix(const std::string& xml, const std::string& p) {
  std::string r;
  for (size_t i = 0; i < xml.size(); ++i) {
    r += xml[i];
    if (xml[i] != '<' || i + 1 == xml.size()) continue;
    if (xml[i + 1] == '/') r += xml[++i];
    if (i + 1 < xml.size() && std::isalpha(static_cast<unsigned char>(xml[i + 1]))) r += p + ":";
  }
  return r;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = getenv("TZ")) old_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_)
    setenv("TZ", old_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

ScopedLatin1Ctype::ScopedLatin1Ctype() {
  if (const char* old = std::getenv("LOCPATH")) {
    oldPath_ = old;
    hadPath_ = true;
  }
  // Kept as a copy, since a later setlocale may overwrite the returned text.
  oldCtype_ = std::setlocale(LC_CTYPE, nullptr);
  const std::string command = "localedef -i pt_BR -f ISO-8859-1 " +
                              Quote(dir_.File("pt_BR.ISO-8859-1")) + " >/dev/null 2>&1";
  // localedef answers 1 for warnings while it still writes the locale.
  if (std::system(command.c_str()) == -1) return;
  setenv("LOCPATH", dir_.Path().c_str(), 1);
  active_ = std::setlocale(LC_CTYPE, "pt_BR.ISO-8859-1") != nullptr;
}

ScopedLatin1Ctype::~ScopedLatin1Ctype() {
  // The old locale returns before dir_, which holds the compiled one, is removed after this body.
  std::setlocale(LC_CTYPE, oldCtype_.c_str());
  if (hadPath_)
    setenv("LOCPATH", oldPath_.c_str(), 1);
  else
    unsetenv("LOCPATH");
}

}  // namespace testsupport
