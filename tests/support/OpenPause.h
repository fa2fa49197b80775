// Holds each open of a file in one folder until a handler has run (fanotify permission events),
// so that a test can put something under a name between two steps of the code it tests where
// that code offers no seam: the handler runs after the opened file was found (and, for a new
// file, made) and before the open returns to its caller.
//
// The handler runs on a thread of its own while the opener waits; it must not open files in the
// watched folder itself (that open would wait for the handler). Watching needs the right to
// administer the system (root); without it Available() is false and the test skips.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace testsupport {

class OpenPause {
 public:
  // `handler` gets the path of each file opened in `folder` (not in its sub-folders).
  OpenPause(const std::string& folder, std::function<void(const std::string&)> handler);
  ~OpenPause();
  OpenPause(const OpenPause&) = delete;
  OpenPause& operator=(const OpenPause&) = delete;

  bool Available() const { return fanotify_ >= 0; }

 private:
  void Run();

  std::function<void(const std::string&)> handler_;
  int fanotify_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace testsupport
