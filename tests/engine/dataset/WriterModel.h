// The plain model behind the writers of the engine worker: what each writer has reported as
// committed, and the one transaction it announced but has not reported, against which the rows
// read back from the table are checked.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/engine/WorkerProtocol.h"

namespace workertest {

class TWriterModel {
 public:
  // Key -> the row as the worker prints it.
  using TRows = std::map<int64_t, std::string>;

  // One line of writer w's output ("t", "c", "a"; "writing" and "paused" pass). Throws
  // std::runtime_error on anything else or out of order.
  void Feed(int w, const std::string& line) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    TWriter& writer = writers_[w];
    if (kind == "writing" || kind == "paused") return;
    int64_t no = 0;
    in >> no;
    if (kind == "t") {
      if (writer.hasPending) throw std::runtime_error("writer " + std::to_string(w) + ": " + line);
      writer.hasPending = true;
      writer.pendingNo = no;
      writer.pending = writer.committed;
      int intx = 0;
      in >> intx;
      for (std::string op; in >> op;) Apply(w, op, writer.pending);
      lastNo_[w] = no;
      return;
    }
    if ((kind == "c" || kind == "a") && writer.hasPending && writer.pendingNo == no) {
      if (kind == "c") {
        writer.committed = writer.pending;
        ++commits_;
      } else {
        ++refusals_;
      }
      writer.hasPending = false;
      return;
    }
    throw std::runtime_error("writer " + std::to_string(w) + " said: " + line);
  }

  // Checks the table's rows (as "scan" prints them, split at " ; ") against the model: every
  // writer's rows equal its reported commits, or, for a writer with an announced transaction,
  // those commits with that whole transaction applied. Settles those transactions as found and
  // returns "" or the first difference.
  std::string CheckAndSettle(const std::vector<std::string>& rows) {
    std::map<int, TRows> actual;
    for (const std::string& row : rows) {
      std::istringstream in(row);
      std::string k, w;
      in >> k >> w;
      if (k.rfind("K=", 0) != 0 || w.rfind("W=", 0) != 0) return "odd row: " + row;
      actual[std::stoi(w.substr(2))][std::stoll(k.substr(2))] = row;
    }
    for (auto& [w, writer] : writers_) {
      const TRows& got = actual[w];
      if (got == writer.committed) {
        writer.hasPending = false;
        continue;
      }
      if (writer.hasPending && got == writer.pending) {
        writer.committed = writer.pending;
        writer.hasPending = false;
        ++landedUnreported_;
        continue;
      }
      return "writer " + std::to_string(w) + ": " + Difference(writer.committed, got) +
             (writer.hasPending ? " (nor its transaction " + std::to_string(writer.pendingNo) +
                                      ": " + Difference(writer.pending, got) + ")"
                                : "");
    }
    for (const auto& [w, rowsOf] : actual)
      if (!writers_.count(w) && !rowsOf.empty())
        return "rows of unknown writer " + std::to_string(w);
    return "";
  }

  bool HasPending(int w) const {
    auto it = writers_.find(w);
    return it != writers_.end() && it->second.hasPending;
  }
  // The number the writer's next transaction should take.
  int64_t NextNo(int w) const {
    auto it = lastNo_.find(w);
    return it == lastNo_.end() ? 1 : it->second + 1;
  }
  int Commits() const { return commits_; }
  int Refusals() const { return refusals_; }
  int LandedUnreported() const { return landedUnreported_; }

  // The row a writer stores for key k at version v with a BLOB of `size` bytes (0: null).
  static std::string RowOf(int w, int64_t k, int64_t v, uint32_t size) {
    return "K=" + std::to_string(k) + " W=" + std::to_string(w) + " V=" + std::to_string(v) +
           " T=t" + std::to_string(v) + " B=" +
           (size == 0 ? std::string("null")
                      : workerproto::BlobToken(workerproto::WriterBlob(size, k, v)));
  }

 private:
  struct TWriter {
    TRows committed, pending;
    bool hasPending = false;
    int64_t pendingNo = 0;
  };

  static void Apply(int w, const std::string& op, TRows& rows) {
    std::vector<std::string> parts;
    std::stringstream in(op);
    for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
    const int64_t k = std::stoll(parts.at(1));
    if (parts[0] == "d") {
      rows.erase(k);
      return;
    }
    rows[k] = RowOf(w, k, std::stoll(parts.at(2)), uint32_t(std::stoul(parts.at(3))));
  }

  static std::string Difference(const TRows& want, const TRows& got) {
    for (const auto& [k, row] : want) {
      auto it = got.find(k);
      if (it == got.end()) return "key " + std::to_string(k) + " missing";
      if (it->second != row) return "key " + std::to_string(k) + ": " + it->second + " != " + row;
    }
    for (const auto& [k, row] : got)
      if (!want.count(k)) return "key " + std::to_string(k) + " should not be there: " + row;
    return "same";
  }

  std::map<int, TWriter> writers_;
  std::map<int, int64_t> lastNo_;
  int commits_ = 0, refusals_ = 0, landedUnreported_ = 0;
};

// A scan answer ("<count> ; row ; row") as its rows.
inline std::vector<std::string> ScanRows(const std::string& answer) {
  std::vector<std::string> rows;
  size_t at = answer.find(" ; ");
  while (at != std::string::npos) {
    const size_t next = answer.find(" ; ", at + 3);
    rows.push_back(
        answer.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
    at = next;
  }
  return rows;
}

}  // namespace workertest
