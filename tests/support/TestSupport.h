// What every test program shares (library "testsupport", linked by the test programs).
//
//   ScratchDir            a fresh folder under the temporary directory, removed with everything
//                         in it when the object goes (read-only contents included).
//   ReadFile / WriteFile  whole files as byte strings.
//   ScopedFileSizeLimit   a full disk for a scope.
//   OtherGroup            a group a file may be given that is not the user's own.
//   RunCommand / Quote    a shell command with its exit status and output.
//   ScopedClock, ScopedRandom, ScopedFormatSettings
//                         replace the process clock, random generator or format settings for
//                         a scope and put the previous ones back.
//   ScopedLatin1Ctype     the character classes of an 8-bit desktop locale for a scope.
//   ScopedTimeZone        the TZ variable for a scope.
//   LocalServer           a program serving on 127.0.0.1 for the length of a test, stopped by
//                         its process id.
//
// None of this is safe to use from several threads at once, except that separate objects may
// live in separate threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/FormatSettings.h"

namespace testsupport {

// ---- files ----

class ScratchDir {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string operator/(const std::string& name) const { return File(name); }

 private:
  std::filesystem::path path_;
};

// Empty when the file cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file; throws std::runtime_error when it cannot be written whole.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A full disk for a scope: every file this process writes stops at `bytes` (the file-size
// limit, with its signal ignored, so that a write past it fails with EFBIG), whoever runs the
// test (a folder's modes do not stop root). Devices and pipes are not limited. The limit and the
// signal's handling are put back when the object goes.
class ScopedFileSizeLimit {
 public:
  // Throws std::runtime_error when the limit cannot be set.
  explicit ScopedFileSizeLimit(uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  uint64_t saved_ = 0;
  void (*savedSignal_)(int) = nullptr;
};

// A group other than the user's own that this process may give its files: a supplementary group,
// or any for the superuser. The user's own group (getegid) when there is none.
gid_t OtherGroup();

// ---- commands ----

// Where the command's standard error goes: into the output, nowhere, or to the test's own.
enum class Stderr { Merge, Discard, Keep };

struct CommandResult {
  int status = -1;     // exit status; -1 when the command could not run or was killed
  std::string output;  // standard output (and standard error when merged)
};

// Runs `command` with /bin/sh and waits for it.
CommandResult RunCommand(const std::string& command, Stderr err = Stderr::Merge);
// Single-quoted for the shell.
std::string Quote(const std::string& text);

// ---- seams ----

class ScopedClock {
 public:
  explicit ScopedClock(std::unique_ptr<rtl::IClock> clock);
  // A clock standing at `now` with the given offset from UTC.
  explicit ScopedClock(rtl::TDateTime now, int offsetMinutes = -180);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::unique_ptr<rtl::IClock> saved_;
};

class ScopedRandom {
 public:
  explicit ScopedRandom(std::unique_ptr<rtl::IRandom> random);
  // The class library's generator from a fixed seed.
  explicit ScopedRandom(uint32_t seed);
  ~ScopedRandom();
  ScopedRandom(const ScopedRandom&) = delete;
  ScopedRandom& operator=(const ScopedRandom&) = delete;

 private:
  std::unique_ptr<rtl::IRandom> saved_;
};

// Swaps in a replacement record; ScopedFormatSettings s(rtl::FormatSettings()) keeps the current
// one and restores it after the test changed fields.
using rtl::ScopedFormatSettings;

// Sets TZ for the process (children inherit it) and restores the former value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The C library's character classes of an 8-bit Brazilian desktop (pt_BR.ISO-8859-1, compiled
// from the system's definitions into a private folder) for a scope: bytes from 0x80 up are then
// letters and have cases, as under a toolkit that sets the locale from the environment at
// start-up. Active() is false when the definitions are not installed.
class ScopedLatin1Ctype {
 public:
  ScopedLatin1Ctype();
  ~ScopedLatin1Ctype();
  ScopedLatin1Ctype(const ScopedLatin1Ctype&) = delete;
  ScopedLatin1Ctype& operator=(const ScopedLatin1Ctype&) = delete;
  bool Active() const { return active_; }

 private:
  ScratchDir dir_;
  std::string oldPath_;
  bool hadPath_ = false;
  std::string oldCtype_;
  bool active_ = false;
};

// ---- data outside the repository ----

// True when the environment variable CI is "true".
bool InCI();

// In a test body: when `where` (official schemas or reference data under the shared folder) does
// not exist, the test is skipped with `what` in the message, or fails under CI=true, where a
// missing shared folder must not pass unnoticed.
#define TRELM_REQUIRE_SHARED(where, what)                                                 \
  do {                                                                                    \
    const std::filesystem::path trelmShared_(where);                                      \
    if (!std::filesystem::exists(trelmShared_)) {                                         \
      if (::testsupport::InCI())                                                          \
        FAIL() << what << " not found at " << trelmShared_.string() << " (CI=true)";      \
      else                                                                                \
        GTEST_SKIP() << what << " not found at " << trelmShared_.string() << "; skipped"; \
    }                                                                                     \
  } while (0)

// In a test body: `scope` (a ScopedLatin1Ctype) must be in force; else the test is skipped, or
// fails under CI=true, whose machine set-up installs the locale definitions.
#define TRELM_REQUIRE_LATIN1_CTYPE(scope)                                                 \
  do {                                                                                    \
    if (!(scope).Active()) {                                                              \
      if (::testsupport::InCI())                                                          \
        FAIL() << "pt_BR.ISO-8859-1 could not be compiled with localedef (CI=true)";      \
      else                                                                                \
        GTEST_SKIP() << "pt_BR.ISO-8859-1 could not be compiled with localedef; skipped"; \
    }                                                                                     \
  } while (0)

// ---- servers ----

// Starts `argv` (argv[0] looked up in PATH) as a server and waits until it listens. The program
// must listen on an ephemeral port of 127.0.0.1 and then write that port number, alone on the
// first line, to its standard output; the rest of its standard output is collected (Output()),
// its standard error goes to the test's.
//
// The server runs in a process group of its own. It is stopped (SIGTERM to the group, SIGKILL
// after a grace period) by Stop() or the destructor, so a failing assertion that ends the test
// still stops it; if the test process itself dies, the kernel kills the server (parent-death
// signal), so a crashed test leaves no server either. Start it from the test's own thread: the
// parent-death signal follows the thread that started it.
//
// Throws std::runtime_error when the program cannot start, exits, or announces no port within
// `startTimeout`; the server is stopped first.
// The arguments that start the local mail server (smtp_server.py), which keeps each message it
// takes as a file in `dir`; `more` follows them (authentication, refusals).
std::vector<std::string> SmtpServerArgs(const std::filesystem::path& dir,
                                        std::vector<std::string> more = {});

class LocalServer {
 public:
  explicit LocalServer(std::vector<std::string> argv,
                       std::chrono::milliseconds startTimeout = std::chrono::seconds(30));
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // "127.0.0.1:<port>"
  std::string HostPort() const;
  // Standard output after the port line, as far as read so far.
  std::string Output() const;
  // Stops the server (SIGTERM, then SIGKILL after `grace`) and waits for it; returns its exit
  // status (-1 when ended by a signal). Further calls return the same status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void Drain();

  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;  // read end of the server's standard output
  int status_ = -1;
  bool stopped_ = false;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

// Every element of `xml` put under the prefix `p`, declaring none: "<a>" becomes "<p:a>" and
// "</a>" "</p:a>"; declarations, comments and processing instructions stay as they are.
std::string UnderPrefix(const std::string& xml, const std::string& p);

}  // namespace testsupport
