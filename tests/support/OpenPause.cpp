/*
 * Runs a handler between the moment a file in the watched folder is opened and the moment that
 * open returns. The kernel holds the opener and queues a permission event; Run reads it, calls the
 * handler with the path and writes the answer that releases the opener. When setup fails,
 * fanotify_ is -1 and no thread starts. The destructor wakes the thread through the stop_ pipe and
 * joins it before closing the descriptors it polls.
 */
#include "tests/support/OpenPause.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace testsupport {

OpenPause::OpenPause(const std::string& folder, std::function<void(const std::string&)> handler)
    : handler_(std::move(handler)) {
  fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fanotify_ < 0) return;
  if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                      folder.c_str()) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    ::close(std::exchange(fanotify_, -1));
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

OpenPause::~OpenPause() {
  if (thread_.joinable()) {
    const char stop = 0;
    while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Closing the group lets any open still waiting go on.
  if (fanotify_ >= 0) ::close(fanotify_);
  for (int fd : stop_)
    if (fd >= 0) ::close(fd);
}

void OpenPause::Run() {
  alignas(fanotify_event_metadata) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{fanotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(fanotify_, buffer, sizeof buffer);
    if (n <= 0) continue;
    auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      char path[PATH_MAX];
      const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
      // The event carries an open descriptor, not a name, so the path comes from its /proc link.
      // readlink adds no terminator, hence the explicit size.
      const ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
      if (size > 0 && (event->mask & FAN_OPEN_PERM)) handler_(std::string(path, size));
      fanotify_response answer{event->fd, FAN_ALLOW};
      ssize_t written;
      do {
        written = ::write(fanotify_, &answer, sizeof answer);
      } while (written < 0 && errno == EINTR);
      ::close(event->fd);
    }
  }
}

}  // namespace testsupport
