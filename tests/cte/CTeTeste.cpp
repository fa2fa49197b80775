/*
 * Builds the test PKI once per script content and hands out its folder, agreeing with other
 * processes through a file lock and a marker written last.
 */
#include "CTeTeste.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

namespace fs = std::filesystem;

namespace cte::teste {

const std::string& PastaPki() {
  static const std::string pasta = [] {
    const std::string script = std::string(TRELM_SOURCE_DIR) + "/tests/dfe/make_pki.sh";
    const std::string versao =
        std::to_string(std::hash<std::string>{}(testsupport::ReadFile(script)));
    const fs::path final = fs::path(TRELM_BINARY_DIR) / ("cte-pki-" + versao);
    if (fs::exists(final / "pronto")) return final.string();
    // Test processes run in parallel: the first makes the PKI, the others wait on the lock.
    const std::string trava = final.string() + ".lock";
    const int fd = open(trava.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    // Another process may have finished while this one waited for the lock, so the marker is
    // checked again.
    if (!fs::exists(final / "pronto")) {
      fs::remove_all(final);
      const auto r = testsupport::RunCommand(
          "bash " + testsupport::Quote(script) + " " + testsupport::Quote(final.string()),
          testsupport::Stderr::Merge);
      // Marked only on success, so a half-made folder is removed and rebuilt by a later process.
      if (r.status == 0) testsupport::WriteFile(final / "pronto", "");
    }
    if (fd >= 0) close(fd);  // closing releases the lock
    return final.string();
  }();
  return pasta;
}

}  // namespace cte::teste
