// engine_worker: one process driving tables through a local session and local cursors, for the
// tests that need several programs on one database file (and for benchmarks).
//
// It reads one command per line on standard input and answers each with one line on standard
// output: "ok" and the answer, or "err <native code> <message>". Names, values and options are
// words without spaces; a field value is "F=v": a number, a text, "null", or for a BLOB
// "@<size>:<seed>" (the bytes of workerproto::BlobBytes). BLOBs read back as "#<size>:<digest>".
//
//   open <file|MEMORY|TEMP> [single] [session=S] [password=P] [exclusive] [readonly]
//                          connects a session (multi-user unless single):
//                          "ok id=<session> repair=<0|1> readonly=<0|1>"
//   createdb <file> [maxsessions=N] [password=P]   makes a new database file
//   close                  disconnects (closing the cursors first)
//   create <table> <field>:<int|autoinc|str|double|blob>[:size]... [index=<name>:<f,f>[:unique]]
//   drop|empty <table>, rename <table> <new>, tables, exists <table>
//   use <table> [exclusive], release <table>   keeps a cursor open or closes it (record
//                          commands open one themselves and keep it)
//   insert <table> F=v...  "ok code=<n>" and the autoincrement fields' values; a refusal adds
//                          "msg=<message>" (-8, spaces as "_") or "error=<the dataset's error>"
//   update <table> K=v F=v...   edits the record whose field K is v and posts
//   delete <table> K=v, get <table> K=v ("ok missing" when there is none), scan <table>
//   edit <table> K=v, set <table> F=v..., post <table>, cancel <table>   an edit held open
//   fetch <table> K=v      reads the record and keeps it as the cursor's current one;
//   editcurrent|deletecurrent <table>   edits (held open) or deletes that record as read then
//   count <table>, lastautoinc <table> <field>, read <table> (the result of reading the first
//   record), islocked <table> K=v
//   lock|unlock <table> <type> [tries] [delay]   a table lock of the cursor (ltIS ... ltX)
//   readfor <table> <ms>   walks the table under one shared lock per walk, again and again for
//                          ms milliseconds or until a line ("stop") comes on the input:
//                          "ok <walks> <lock requests that ran out>"
//   openfor <table> <ms>   the same, but opening the table (its cursor's ltIS) before each walk
//                          and closing it after; an open refused counts as a request run out
//   check <table>          the structures of a disk table: its record page index against its
//                          record count, every index's tree, walked in order to the record
//                          count, and the pages in use marked so in the free-space map
//   begin, commit, rollback, waits (sleeps so far), ping, quit
//   maintain <compact|repair|password> <file> [password=P] [new=Q]   rebuilds a closed database
//                          file through a database component (silent, single-user): compacts,
//                          repairs or gives it the password Q; "ok" when done
//   filesizelimit <bytes>  from now on a write of any file past that size fails (EFBIG), as on
//                          a full disk: RLIMIT_FSIZE, with SIGXFSZ ignored
//   writer <table> <w> <seed> <first transaction> [mode]   the crash test's writer, below
//
// Options: --wait-scale=N divides every lock pause by N (the attempts stay as they are), so
// that a test can see a wait run out without waiting a minute.
//
// The writer inserts, updates and deletes rows of keys w, w+3, w+6, ... (K, W, V, T, B), in
// transactions of up to four changes and single changes outside them. Before each it prints
// "t <no> <in transaction 0|1> <op>..." (ops "i:K:V:size", "u:K:V:size", "d:K"), after the
// commit returned "c <no>", after a refused change "a <no> <reason>" (rolled back). Between
// transactions it reads "pause" from its input: it answers "paused", runs further commands as
// usual, and goes on writing after "resume" ("quit" ends it).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/FreeSpaceManager.h"
#include "engine/storage/Managers.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"
#include "tests/support/engine/IndexTreeCheck.h"
#include "tests/support/engine/WorkerProtocol.h"

namespace {

using namespace qor;

std::atomic<uint64_t> gWaits{0};

class TScaledSleeper : public rtl::ISleeper {
 public:
  explicit TScaledSleeper(unsigned scale) : scale_(scale) {}
  void Sleep(unsigned milliseconds) override {
    ++gWaits;
    usleep(milliseconds * 1000u / scale_);
  }
  // As the system's: looks every step (scaled, at least every 100 us) and ends early.
  void SleepUnless(unsigned milliseconds, unsigned stepMs,
                   const std::function<bool()>& done) override {
    ++gWaits;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::microseconds(milliseconds * 1000u / scale_);
    const auto step = std::chrono::microseconds(std::max(stepMs * 1000u / scale_, 100u));
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
      std::this_thread::sleep_for(std::min<Clock::duration>(step, until - now));
      if (done()) return;
    }
  }

 private:
  unsigned scale_;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "name=value" split; value empty and false when there is no "=".
bool SplitAssign(const std::string& word, std::string& name, std::string& value) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) return false;
  name = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

struct TWorkerError {
  std::string text;
};

[[noreturn]] void Fail(const std::string& text) {
  throw TWorkerError{text};
}

// One open table: a cursor with its record buffers, as a dataset gives them.
struct TOpenTable {
  std::unique_ptr<TQorLocalCursor> cursor;
  uint8_t* current = nullptr;
  uint8_t* edit = nullptr;
  bool editing = false;

  TOpenTable(TQorLocalSession& session, const std::string& name, bool exclusive) {
    cursor = std::make_unique<TQorLocalCursor>(&session);
    cursor->TableName = name;
    cursor->Exclusive = exclusive;
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    cursor->OpenTableByFieldDefs(f, i, c);
    cursor->InternalInitFieldDefs();
    current = cursor->AllocateRecordBuffer();
    edit = cursor->AllocateRecordBuffer();
    cursor->CurrentRecordBuffer = current;
    cursor->EditRecordBuffer = edit;
  }
  ~TOpenTable() {
    if (editing) {
      try {
        cursor->InternalCancel(false);
      } catch (...) {  // closing goes on
      }
    }
    cursor->CurrentRecordBuffer = nullptr;
    cursor->EditRecordBuffer = nullptr;
    cursor->FreeRecordBuffer(current);
    cursor->FreeRecordBuffer(edit);
    cursor->CloseTable();
  }

  int32_t FieldNo(const std::string& name) const {
    for (int32_t i = 0; i < cursor->VisibleFieldDefs.Count(); ++i)
      if (rtl::AnsiSameText(cursor->VisibleFieldDefs.GetDef(i).Name, name)) return i;
    Fail("no field " + name);
  }
  TQorBaseFieldType TypeOf(int32_t f) const {
    return cursor->VisibleFieldDefs.GetDef(f).BaseFieldType;
  }
  int32_t Phys(int32_t f) const { return cursor->VisibleFieldDefs.GetDef(f).FieldNoReference; }

  void SetBlob(int32_t f, const std::string& bytes, bool toInsert) {
    TQorStream* s = cursor->InternalCreateBlobStream(toInsert, !toInsert, f, bomWrite, false);
    if (s == nullptr) Fail("no BLOB stream");
    s->SetSize(0);
    if (!bytes.empty() &&
        s->Write(bytes.data(), static_cast<int32_t>(bytes.size())) != int32_t(bytes.size()))
      Fail("short BLOB write");
    cursor->InternalCloseBLOB(f);
  }
  void Set(const std::string& name, const std::string& value, bool toInsert) {
    const int32_t f = FieldNo(name);
    const TQorBaseFieldType type = TypeOf(f);
    if (IsBLOBBaseFieldType(type)) {
      if (value == "null") return SetBlob(f, "", toInsert);
      unsigned long size = 0;
      unsigned long long seed = 0;
      if (std::sscanf(value.c_str(), "@%lu:%llu", &size, &seed) != 2 || size > (64ul << 20))
        Fail("bad BLOB value " + value);
      return SetBlob(f, workerproto::BlobBytes(uint32_t(size), seed), toInsert);
    }
    TQorVariant v;
    if (value == "null") {
      SetBitValue(true, Phys(f), current);
      return;
    }
    if (type == bftChar || type == bftVarchar)
      v.SetAsAnsiString(rtl::Utf8ToCp1252(value));
    else if (type == bftDouble)
      v.SetAsDouble(std::stod(value));
    else
      v.SetAsInt64(std::stoll(value));
    cursor->SetFieldValue(v, f, false);
  }
  std::string BlobValue(int32_t f) {
    TQorStream* s = cursor->InternalCreateBlobStream(false, false, f, bomRead, true);
    if (s == nullptr) return "unreadable";
    std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
    s->Seek(0, TSeekOrigin::soBeginning);
    const int32_t got = bytes.empty() ? 0 : s->Read(bytes.data(), int32_t(bytes.size()));
    cursor->InternalCloseBLOB(f);
    if (got != int32_t(bytes.size())) return "short";
    return workerproto::BlobToken(bytes);
  }
  std::string Value(int32_t f) {
    if (IsBitSet(Phys(f), current)) return "null";
    const TQorBaseFieldType type = TypeOf(f);
    if (IsBLOBBaseFieldType(type)) return BlobValue(f);
    TQorVariant v;
    cursor->GetFieldValue(v, f, false);
    if (v.IsNull()) return "null";
    if (type == bftChar || type == bftVarchar) return rtl::Cp1252ToUtf8(v.AsAnsiString());
    if (type == bftDouble) {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", v.AsDouble());
      return b;
    }
    return std::to_string(v.AsInt64());
  }
  std::string Row() {
    std::string out;
    for (int32_t f = 0; f < cursor->VisibleFieldDefs.Count(); ++f) {
      if (!out.empty()) out += ' ';
      out += cursor->VisibleFieldDefs.GetDef(f).Name + "=" + Value(f);
    }
    return out;
  }
  // Makes the record whose field is value current (with its bookmark); false when none is.
  bool Find(const std::string& assign) {
    std::string name, value;
    if (!SplitAssign(assign, name, value)) Fail("expected F=v, got " + assign);
    FieldNo(name);
    if (!cursor->Locate(name, rtl::Variant(int64_t(std::stoll(value))), false, false)) return false;
    return cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }
  void StartEdit() {
    std::memcpy(edit, current, static_cast<size_t>(cursor->RecordBufferSize));
    cursor->InternalEdit();
    editing = cursor->ErrorCode == 0;
  }
  std::string Code() const {
    std::string out = "code=" + std::to_string(cursor->ErrorCode);
    if (cursor->ErrorCode == -8) {
      std::string m = cursor->ErrorMessage;
      std::replace(m.begin(), m.end(), ' ', '_');
      out += " msg=" + m;
    } else if (cursor->ErrorCode != 0) {
      // As the dataset reports it, to the end of the line.
      out += std::string(" error=") + EQorEngineError(cursor->ErrorCode, "").what();
    }
    return out;
  }
  std::string Autoincs() {
    std::string out;
    for (int32_t f = 0; f < cursor->VisibleFieldDefs.Count(); ++f) {
      const TQorFieldDef& d = cursor->VisibleFieldDefs.GetDef(f);
      if (IsAutoincAdvancedFieldType(d.AdvancedFieldType)) out += " " + d.Name + "=" + Value(f);
    }
    return out;
  }
};

TQorLockType LockTypeOf(const std::string& name) {
  static const char* const names[] = {"ltIS", "ltS", "ltSIRW", "ltXIRW", "ltRW", "ltU", "ltX"};
  for (int i = 0; i < 7; ++i)
    if (name == names[i]) return TQorLockType(i);
  Fail("no lock type " + name);
}

class TWorker {
 public:
  void Run() {
    std::string line;
    while (std::getline(std::cin, line))
      if (!Handle(line)) break;
    Shutdown();
  }

 private:
  // Runs one command line and answers it; false after "quit".
  bool Handle(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return true;
    if (w[0] == "quit") {
      Answer("ok");
      return false;
    }
    std::string answer;
    try {
      answer = "ok" + Do(w);
    } catch (const EQorException& e) {
      answer = "err " + std::to_string(e.NativeError()) + " " + OneLine(e.what());
    } catch (const TWorkerError& e) {
      answer = "err 0 " + OneLine(e.text);
    } catch (const std::exception& e) {
      answer = "err 0 " + OneLine(e.what());
    }
    Answer(answer);
    return true;
  }

  static std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  static void Answer(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void Shutdown() {
    tables_.clear();
    if (session_ != nullptr) {
      try {
        if (session_->InTransaction) session_->Rollback();
        session_->SetConnected(false);
      } catch (...) {  // the process ends
      }
      session_.reset();
    }
  }

  TQorLocalSession& Session() {
    if (session_ == nullptr) Fail("not open");
    return *session_;
  }
  TOpenTable& Table(const std::string& name, bool exclusive = false) {
    auto it = tables_.find(name);
    if (it != tables_.end()) return *it->second;
    auto made = std::make_unique<TOpenTable>(Session(), name, exclusive);
    return *tables_.emplace(name, std::move(made)).first->second;
  }
  void Release(const std::string& name) { tables_.erase(name); }
  static const std::string& Arg(const std::vector<std::string>& w, size_t i) {
    if (i >= w.size()) Fail("missing argument for " + w[0]);
    return w[i];
  }

  std::string Open(const std::vector<std::string>& w) {
    if (session_ != nullptr) Fail("already open");
    auto s = std::make_unique<TQorLocalSession>();
    const std::string& file = Arg(w, 1);
    s->DatabaseName = file;
    s->DatabaseFileName = file;
    s->MultiUser = true;
    s->MaxSessionCount = 500;
    s->PageSize = 4096;
    s->PageCountInExtent = 8;
    for (size_t i = 2; i < w.size(); ++i) {
      std::string name, value;
      if (w[i] == "single")
        s->MultiUser = false;
      else if (w[i] == "exclusive")
        s->Exclusive = true;
      else if (w[i] == "readonly")
        s->ReadOnly = true;
      else if (SplitAssign(w[i], name, value) && name == "session")
        s->SessionName = value;
      else if (name == "password")
        s->Password.Password = PasswordToAnsi(value);
      else
        Fail("unknown option " + w[i]);
    }
    if (!s->MultiUser) s->SessionName.clear();
    try {
      s->SetConnected(true);
    } catch (...) {
      try {
        s->SetConnected(false);
      } catch (...) {  // the first failure is the one to report
      }
      throw;
    }
    session_ = std::move(s);
    return " id=" + std::to_string(ToInt(session_->SessionID)) +
           " repair=" + (session_->RepairNeeded ? "1" : "0") +
           " readonly=" + (session_->ReadOnly ? "1" : "0");
  }

  std::string Maintain(const std::vector<std::string>& w) {
    TQorDatabase d;
    d.SetDatabaseName("MAINTAIN");
    d.SetDatabaseFileName(Arg(w, 2));
    d.SilentMode = true;
    std::string newPassword;
    for (size_t i = 3; i < w.size(); ++i) {
      std::string name, value;
      if (!SplitAssign(w[i], name, value)) Fail("unknown option " + w[i]);
      if (name == "password")
        d.Password = value;
      else if (name == "new")
        newPassword = value;
      else
        Fail("unknown option " + w[i]);
    }
    const std::string& what = Arg(w, 1);
    if (what == "compact")
      d.CompactDatabase();
    else if (what == "repair")
      d.RepairDatabase();
    else if (what == "password")
      d.ChangePassword(newPassword);
    else
      Fail("unknown maintenance " + what);
    return "";
  }

  std::string CreateDb(const std::vector<std::string>& w) {
    TQorLocalSession s;
    s.DatabaseName = Arg(w, 1);
    s.DatabaseFileName = Arg(w, 1);
    s.MaxSessionCount = 500;
    s.PageSize = 4096;
    s.PageCountInExtent = 8;
    s.MultiUser = true;
    for (size_t i = 2; i < w.size(); ++i) {
      std::string name, value;
      if (!SplitAssign(w[i], name, value)) Fail("unknown option " + w[i]);
      if (name == "maxsessions")
        s.MaxSessionCount = std::stoi(value);
      else if (name == "password") {
        s.Password.Password = PasswordToAnsi(value);
        s.Password.CryptoAlgorithm = TQorCryptoAlgorithm::craBlowfish;
      } else
        Fail("unknown option " + w[i]);
    }
    s.CreateDatabase();
    return "";
  }

  std::string Create(const std::vector<std::string>& w) {
    const std::string& name = Arg(w, 1);
    Release(name);
    TQorFieldDefs defs;
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    for (size_t i = 2; i < w.size(); ++i) {
      std::string key, value;
      if (SplitAssign(w[i], key, value) && key == "index") {
        std::vector<std::string> parts;
        std::stringstream in(value);
        for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
        if (parts.size() < 2) Fail("bad index " + value);
        TQorIndexDef& def = static_cast<TQorIndexDef&>(indexes.AddCreated());
        def.Name = parts[0];
        std::vector<std::string> fields, asc, cs;
        std::stringstream f(parts[1]);
        for (std::string p; std::getline(f, p, ',');) {
          fields.push_back(p);
          asc.push_back("ASC");
          cs.push_back("CASE");
        }
        def.AssignByNames(fields, asc, cs);
        def.Unique = parts.size() > 2 && parts[2] == "unique";
        if (def.Unique) {
          // As a table definition states it: the index and its constraint.
          TQorConstraintDefUnique& unique = constraints.AddUnique();
          unique.IndexName = def.Name;
          unique.Name = "C_Unique";
          for (const auto& field : fields) {
            unique.Columns.push_back({field, 0});
            unique.Name += "$" + field;
          }
        }
        continue;
      }
      std::vector<std::string> parts;
      std::stringstream in(w[i]);
      for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
      if (parts.size() < 2) Fail("bad field " + w[i]);
      TQorFieldDef& def = defs.AddCreated();
      def.Name = parts[0];
      const int32_t size = parts.size() > 2 ? std::stoi(parts[2]) : 0;
      if (parts[1] == "int")
        def.SetFieldDefDataType(aftInteger, 0);
      else if (parts[1] == "autoinc")
        def.SetFieldDefDataType(aftAutoInc, 0);
      else if (parts[1] == "str")
        def.SetFieldDefDataType(aftString, size > 0 ? size : 20);
      else if (parts[1] == "double")
        def.SetFieldDefDataType(aftDouble, 0);
      else if (parts[1] == "blob")
        def.SetFieldDefDataType(aftBlob, 0);
      else
        Fail("bad field type " + parts[1]);
    }
    TQorLocalCursor c(&Session());
    c.TableName = name;
    c.CreateTable(defs, indexes, constraints);
    return "";
  }

  std::string TableOp(const std::vector<std::string>& w) {
    const std::string& name = Arg(w, 1);
    Release(name);
    TQorLocalCursor c(&Session());
    c.TableName = name;
    if (w[0] == "drop")
      c.DeleteTable();
    else if (w[0] == "empty")
      c.EmptyTable();
    else
      c.RenameTable(Arg(w, 2));
    return "";
  }

  std::string Tables() {
    std::vector<std::string> list;
    Session().GetTablesList(list);
    std::sort(list.begin(), list.end());
    std::string out = " " + std::to_string(list.size());
    for (const auto& t : list) out += " " + t;
    return out;
  }

  std::string Insert(const std::vector<std::string>& w) {
    TOpenTable& t = Table(Arg(w, 1));
    t.cursor->InternalInitRecord(t.current, true);
    for (size_t i = 2; i < w.size(); ++i) {
      std::string name, value;
      if (!SplitAssign(w[i], name, value)) Fail("expected F=v, got " + w[i]);
      t.Set(name, value, true);
    }
    t.cursor->InternalPost(true);
    const std::string answer = " " + t.Code();
    if (t.cursor->ErrorCode == 0) return answer + t.Autoincs();
    t.cursor->InternalCancel(true);
    return answer;
  }

  std::string SetFields(TOpenTable& t, const std::vector<std::string>& w, size_t from) {
    for (size_t i = from; i < w.size(); ++i) {
      std::string name, value;
      if (!SplitAssign(w[i], name, value)) Fail("expected F=v, got " + w[i]);
      t.Set(name, value, false);
    }
    return "";
  }

  std::string Post(TOpenTable& t) {
    if (!t.editing) Fail("no edit");
    t.cursor->InternalPost(false);
    const int32_t code = t.cursor->ErrorCode;
    const std::string answer = " " + t.Code();
    // A post refused by a check keeps the edit (and its locks) so that it can be corrected.
    if (code != -8) t.editing = false;
    return answer;
  }

  std::string Cancel(TOpenTable& t) {
    if (!t.editing) Fail("no edit");
    t.cursor->InternalCancel(false);
    t.editing = false;
    return "";
  }

  std::string Update(const std::vector<std::string>& w) {
    TOpenTable& t = Table(Arg(w, 1));
    if (!t.Find(Arg(w, 2))) return " missing";
    t.StartEdit();
    if (t.cursor->ErrorCode != 0) return " " + t.Code();
    SetFields(t, w, 3);
    const std::string answer = Post(t);
    if (t.editing) Cancel(t);
    return answer;
  }

  std::string Scan(const std::string& name) {
    TOpenTable& t = Table(name);
    t.cursor->InternalFirst();
    std::vector<std::string> rows;
    for (;;) {
      const TQorGetRecordResult r = t.cursor->GetRecordBuffer(grmNext);
      if (r == grrEOF) break;
      if (r != grrOK) Fail("read failed: " + std::to_string(int(r)));
      rows.push_back(t.Row());
    }
    std::string out = " " + std::to_string(rows.size());
    for (const auto& r : rows) out += " ; " + r;
    return out;
  }

  // Whether a line came on the input while a command runs on: it is taken (the test's "stop").
  static bool StopAsked() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (std::cin.rdbuf()->in_avail() <= 0 && poll(&p, 1, 0) <= 0) return false;
    std::string line;
    std::getline(std::cin, line);
    return true;
  }

  // Walks the table whole under one shared lock of the cursor (as a statement holds it), again
  // and again for `ms` milliseconds or until the test says stop: " <walks> <refused locks>".
  std::string ReadFor(const std::string& name, int64_t ms) {
    TOpenTable& t = Table(name);
    const int64_t until = rtl::GetClock().MonotonicMs() + ms;
    int64_t walks = 0, refused = 0;
    while (rtl::GetClock().MonotonicMs() < until && !StopAsked()) {
      if (!t.cursor->LockTable(ltS, TQorLockWaits::ReadTries, TQorLockWaits::ReadDelayMS, true)) {
        ++refused;
        continue;
      }
      t.cursor->InternalFirst();
      while (t.cursor->GetRecordBuffer(grmNext) == grrOK) {
      }
      t.cursor->UnlockTable(ltS, true);
      ++walks;
    }
    return " " + std::to_string(walks) + " " + std::to_string(refused);
  }

  std::string OpenFor(const std::string& name, int64_t ms) {
    Release(name);
    const int64_t until = rtl::GetClock().MonotonicMs() + ms;
    int64_t walks = 0, refused = 0;
    while (rtl::GetClock().MonotonicMs() < until && !StopAsked()) {
      TOpenTable* t = nullptr;
      try {
        t = &Table(name);
      } catch (const EQorException&) {
        ++refused;
        continue;
      }
      if (t->cursor->LockTable(ltS, TQorLockWaits::ReadTries, TQorLockWaits::ReadDelayMS, true)) {
        t->cursor->InternalFirst();
        while (t->cursor->GetRecordBuffer(grmNext) == grrOK) {
        }
        t->cursor->UnlockTable(ltS, true);
        ++walks;
      } else {
        ++refused;
      }
      Release(name);
    }
    return " " + std::to_string(walks) + " " + std::to_string(refused);
  }

  std::string Do(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (c == "ping") return " " + std::to_string(getpid());
    if (c == "waits") return " " + std::to_string(gWaits.load());
    if (c == "open") return Open(w);
    if (c == "createdb") return CreateDb(w);
    if (c == "maintain") return Maintain(w);
    if (c == "filesizelimit") {
      const rlim_t bytes = static_cast<rlim_t>(std::stoll(Arg(w, 1)));
      const struct rlimit limit = {bytes, bytes};
      if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        Fail(std::string("file size limit: ") + std::strerror(errno));
      return "";
    }
    if (c == "close") {
      Shutdown();
      return "";
    }
    if (c == "create") return Create(w);
    if (c == "drop" || c == "empty" || c == "rename") return TableOp(w);
    if (c == "tables") return Tables();
    if (c == "exists") return Session().TableExists(Arg(w, 1)) ? " 1" : " 0";
    if (c == "use") {
      Release(Arg(w, 1));
      Table(w[1], w.size() > 2 && w[2] == "exclusive");
      return "";
    }
    if (c == "release") {
      Release(Arg(w, 1));
      return "";
    }
    if (c == "insert") return Insert(w);
    if (c == "update") return Update(w);
    if (c == "delete") {
      TOpenTable& t = Table(Arg(w, 1));
      if (!t.Find(Arg(w, 2))) return " missing";
      t.cursor->InternalDelete();
      return " " + t.Code();
    }
    if (c == "get") {
      TOpenTable& t = Table(Arg(w, 1));
      if (!t.Find(Arg(w, 2))) return " missing";
      return " " + t.Row();
    }
    if (c == "edit") {
      TOpenTable& t = Table(Arg(w, 1));
      if (t.editing) Fail("already editing");
      if (!t.Find(Arg(w, 2))) return " missing";
      t.StartEdit();
      return " " + t.Code();
    }
    if (c == "fetch") {
      TOpenTable& t = Table(Arg(w, 1));
      return t.Find(Arg(w, 2)) ? " " + t.Row() : " missing";
    }
    if (c == "editcurrent") {
      TOpenTable& t = Table(Arg(w, 1));
      if (t.editing) Fail("already editing");
      t.StartEdit();
      return " " + t.Code();
    }
    if (c == "deletecurrent") {
      TOpenTable& t = Table(Arg(w, 1));
      t.cursor->InternalDelete();
      return " " + t.Code();
    }
    if (c == "set") {
      TOpenTable& t = Table(Arg(w, 1));
      if (!t.editing) Fail("no edit");
      return SetFields(t, w, 2);
    }
    if (c == "post") return Post(Table(Arg(w, 1)));
    if (c == "cancel") return Cancel(Table(Arg(w, 1)));
    if (c == "scan") return Scan(Arg(w, 1));
    if (c == "readfor") return ReadFor(Arg(w, 1), std::stoll(Arg(w, 2)));
    if (c == "openfor") return OpenFor(Arg(w, 1), std::stoll(Arg(w, 2)));
    if (c == "count") return " " + std::to_string(Table(Arg(w, 1)).cursor->GetRecordCount());
    if (c == "lastautoinc") {
      TOpenTable& t = Table(Arg(w, 1));
      return " " + std::to_string(t.cursor->LastAutoincValue(t.Phys(t.FieldNo(Arg(w, 2)))));
    }
    if (c == "read") {
      TOpenTable& t = Table(Arg(w, 1));
      t.cursor->InternalFirst();
      const TQorGetRecordResult r = t.cursor->GetRecordBuffer(grmNext);
      return std::string(" ") + (r == grrOK ? "grrOK" : r == grrEOF ? "grrEOF" : "grrError");
    }
    if (c == "islocked") {
      TOpenTable& t = Table(Arg(w, 1));
      if (!t.Find(Arg(w, 2))) return " missing";
      return t.cursor->IsRecordLocked() ? " 1" : " 0";
    }
    if (c == "lock" || c == "unlock") {
      TOpenTable& t = Table(Arg(w, 1));
      const TQorLockType type = LockTypeOf(Arg(w, 2));
      if (c == "unlock") return t.cursor->UnlockTable(type, false) ? " 1" : " 0";
      const int32_t tries = w.size() > 3 ? std::stoi(w[3]) : 1;
      const int32_t delay = w.size() > 4 ? std::stoi(w[4]) : 20;
      return t.cursor->LockTable(type, tries, delay, true) ? " 1" : " 0";
    }
    if (c == "begin") {
      Session().StartTransaction();
      return "";
    }
    if (c == "commit") {
      Session().Commit(true);
      return "";
    }
    if (c == "rollback") {
      Session().Rollback();
      return "";
    }
    if (c == "writer") return Writer(w);
    if (c == "check") return Check(Arg(w, 1));
    Fail("unknown command " + c);
  }

  // ---- the structural check ----

  std::string Check(const std::string& name) {
    TOpenTable& t = Table(name);
    auto* disk = dynamic_cast<TQorDiskTableData*>(t.cursor->TableData());
    if (disk == nullptr) Fail("not a disk table");
    const TQorSessionID session = Session().SessionID;
    const int64_t count = t.cursor->GetRecordCount();
    std::vector<std::string> indexes;
    {
      TQorTableLock lock(*disk);
      disk->LoadMostUpdated(session, true);
      disk->DiskRecords().ValidateRecordPageIndex(session);
      TQorDatabaseFreeSpaceManager* map = disk->DiskDatabase().DiskPageManager().FreeSpaceManager();
      auto used = [&](int32_t page, const char* what) {
        if (map != nullptr && !map->GetPageUsageFromPFS(page))
          Fail(std::string(what) + " page " + std::to_string(page) + " is marked free");
      };
      TQorBTreeRecordPageIndex& pageIndex = disk->DiskRecords().RecordPageIndex();
      TQorPageNo page{};
      for (bool more = pageIndex.GetFirstRecordPage(session, page); more;
           more = pageIndex.GetNextRecordPage(session, page, page))
        used(ToInt(page), "record");
      TQorBaseIndexManager* manager = disk->IndexManager();
      for (int32_t i = 0; manager != nullptr && i < manager->IndexDefs.Count(); ++i) {
        const auto& def = static_cast<const TQorIndexDef&>(manager->IndexDefs.GetDef(i));
        if (def.Temporary) continue;
        auto* index = dynamic_cast<TQorBTreeRecordIndex*>(manager->OpenIndex(def.ObjectID));
        if (index == nullptr) Fail("index " + def.Name + " does not open");
        enginetest::CheckIndexIntegrity(*index, *disk->PageManager, session);
        used(def.RootPageNo, "index root");
        indexes.push_back(def.Name);
      }
    }
    // Every index leads to every record once, in its order.
    const std::string saved = t.cursor->IndexName();
    for (const std::string& index : indexes) {
      t.cursor->SetIndexName(index);
      t.cursor->InternalFirst();
      int64_t n = 0;
      std::vector<uint8_t> prior(size_t(t.cursor->RecordBufferSize));
      TQorIndex* opened = disk->IndexManager()->OpenIndex(t.cursor->IndexID);
      while (t.cursor->GetRecordBuffer(grmNext) == grrOK) {
        if (n > 0 && opened->CompareRecordBuffersByIndex(prior.data(), t.current,
                                                         opened->IndexDef()->ColumnCount()) > 0)
          Fail("index " + index + " out of order at record " + std::to_string(n));
        std::memcpy(prior.data(), t.current, prior.size());
        ++n;
      }
      if (n != count)
        Fail("index " + index + " leads to " + std::to_string(n) + " of " + std::to_string(count) +
             " records");
    }
    t.cursor->SetIndexName(saved);
    return "";
  }

  // ---- the crash test's writer ----

  // Between transactions: "pause" holds the writer, which then runs other commands (a scan,
  // say) until "resume"; "quit" or the end of the input ends it. True to go on.
  bool CheckInput() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (std::cin.rdbuf()->in_avail() <= 0 && poll(&p, 1, 0) <= 0) return true;
    std::string line;
    if (!std::getline(std::cin, line) || line == "quit") return false;
    if (line != "pause") return true;
    Answer("paused");
    while (std::getline(std::cin, line)) {
      if (line == "resume") return true;
      if (!Handle(line)) return false;
    }
    return false;
  }

  std::string Writer(const std::vector<std::string>& w) {
    const std::string table = Arg(w, 1);
    const int64_t writer = std::stoll(Arg(w, 2));
    std::mt19937_64 random(std::stoull(Arg(w, 3)));
    int64_t txno = std::stoll(Arg(w, 4));
    // 0: transactions and single changes mixed; 1: single changes only; 2: transactions only.
    const int mode = w.size() > 5 ? std::stoi(w[5]) : 0;
    TOpenTable& t = Table(table);
    // The keys of this writer that are there now.
    std::map<int64_t, bool> live;
    t.cursor->InternalFirst();
    const int32_t kField = t.FieldNo("K"), wField = t.FieldNo("W");
    while (t.cursor->GetRecordBuffer(grmNext) == grrOK)
      if (std::stoll(t.Value(wField)) == writer) live[std::stoll(t.Value(kField))] = true;
    Answer("writing");
    static const uint32_t sizes[] = {0, 10, 300, 3000, 9000, 40000, 120000};
    while (CheckInput()) {
      const bool inTransaction = mode == 0 ? random() % 2 == 0 : mode == 2;
      const int ops = inTransaction ? 1 + int(random() % 4) : 1;
      std::string plan = "t " + std::to_string(txno) + (inTransaction ? " 1" : " 0");
      struct TOp {
        char kind;
        int64_t k, v;
        uint32_t size;
      };
      std::vector<TOp> todo;
      std::map<int64_t, bool> after = live;
      for (int i = 0; i < ops; ++i) {
        const int64_t k = writer + 3 * int64_t(random() % 40);
        const int64_t v = txno * 8 + i;
        const uint32_t size = sizes[random() % std::size(sizes)];
        char kind = 'i';
        if (after[k]) kind = random() % 3 == 0 ? 'd' : 'u';
        after[k] = kind != 'd';
        todo.push_back({kind, k, v, size});
        plan += " " + std::string(1, kind) + ":" + std::to_string(k);
        if (kind != 'd') plan += ":" + std::to_string(v) + ":" + std::to_string(size);
      }
      Answer(plan);
      std::string refused;
      try {
        if (inTransaction) Session().StartTransaction();
        for (const TOp& op : todo) {
          std::vector<std::string> words;
          const std::string key = "K=" + std::to_string(op.k);
          std::string answer;
          if (op.kind == 'd') {
            words = {"delete", table, key};
          } else {
            // An insert takes the key as a field, an update finds its record by it.
            words = {op.kind == 'i' ? "insert" : "update", table, key};
            words.push_back("W=" + std::to_string(writer));
            words.push_back("V=" + std::to_string(op.v));
            words.push_back("T=t" + std::to_string(op.v));
            words.push_back(op.size == 0 ? "B=null"
                                         : "B=@" + std::to_string(op.size) + ":" +
                                               std::to_string(op.k * 1000003 + op.v));
          }
          answer = Do(words);
          if (answer != " code=0" && answer.rfind(" code=0 ", 0) != 0) {
            refused = op.kind + std::string(":") + std::to_string(op.k) + answer;
            std::replace(refused.begin(), refused.end(), ' ', '_');
            break;
          }
        }
        if (inTransaction) {
          if (refused.empty())
            Session().Commit(true);
          else
            Session().Rollback();
        }
      } catch (const EQorException& e) {
        refused = "exception_" + std::to_string(e.NativeError());
        if (inTransaction && Session().InTransaction) Session().Rollback();
      }
      if (refused.empty()) {
        live = after;
        Answer("c " + std::to_string(txno));
      } else {
        Answer("a " + std::to_string(txno) + " " + refused);
      }
      ++txno;
    }
    Shutdown();
    std::exit(0);
  }

  std::unique_ptr<TQorLocalSession> session_;
  std::map<std::string, std::unique_ptr<TOpenTable>> tables_;
};

}  // namespace

int main(int argc, char** argv) {
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--wait-scale=", 0) == 0) scale = std::max(1, std::atoi(a.c_str() + 13));
  }
  rtl::SetSleeper(std::make_unique<TScaledSleeper>(unsigned(scale)));
  std::ios::sync_with_stdio(false);
  TWorker().Run();
  return 0;
}
