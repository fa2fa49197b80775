// Shared pieces of the mail tests: python3's email parser as the oracle of a written message,
// and a main-thread dispatcher whose queue the test drains.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/CodePageUtil.h"
#include "tests/support/PythonOracle.h"

namespace dfe::teste {

struct MailPart {
  std::string type, charset, contentId, fileName, disposition, description, payloadHex, text;
};

struct MailFacts {
  std::string subject;
  std::vector<std::vector<std::string>> addresses;  // field, name, address
  std::vector<std::string> headers;
  std::string tree;
  std::vector<MailPart> parts;

  std::vector<std::vector<std::string>> Addresses(const std::string& field) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& a : addresses)
      if (a[0] == field) out.push_back({a[1], a[2]});
    return out;
  }
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// What python3's email parser reads in the message (a byte string).
inline MailFacts DescribeMail(const std::string& message) {
  std::ifstream script(std::string(TRELM_TEST_DIR) + "/mail_tree.py");
  const std::string code((std::istreambuf_iterator<char>(script)),
                         std::istreambuf_iterator<char>());
  MailFacts facts;
  for (const std::string& line : testsupport::Lines(testsupport::RunPython(code, message))) {
    std::vector<std::string> f = SplitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "SUBJECT") facts.subject = f.size() > 1 ? f[1] : "";
    if (f[0] == "ADDR" && f.size() == 4) facts.addresses.push_back({f[1], f[2], f[3]});
    if (f[0] == "HEADER" && f.size() == 2) facts.headers.push_back(f[1]);
    if (f[0] == "TREE" && f.size() == 2) facts.tree = f[1];
    if (f[0] == "PART" && f.size() == 9)
      facts.parts.push_back({f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  }
  return facts;
}

inline std::string Hex(const std::string& bytes) {
  return fiscal::BinarioParaHex(bytes);
}

// Text as the oracle prints it: line breaks written as \r and \n.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

// A main-thread dispatcher for tests: workers queue their work and wait; the test's thread runs
// the queue with Drain.
class QueueDispatcher {
 public:
  void Dispatch(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back([&] {
      work();
      std::lock_guard l(mutex_);
      done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
  }

  // Runs queued work on this thread until `finished` holds or the time is up; false then.
  bool Drain(const std::function<bool()>& finished,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        while (queue_.empty()) {
          if (finished()) return true;
          if (std::chrono::steady_clock::now() > deadline) return false;
          changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  size_t Pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace dfe::teste
