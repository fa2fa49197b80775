// libFuzzer target of a whole database file as the tables read it: a file of three tables made
// once (an autoincrement key, single and two-column indexes, a descending case-insensitive text
// index, BLOB fields plain and compressed, rows deleted and BLOBs rewritten) is damaged by the
// input and opened through the database component from a file in a folder of its own, which is
// removed at exit (the component asks the system whether the file exists); every table is
// read through its indexes, BLOBs included, and changed. Anything may be refused, but only with
// EQorException, or for a change with the engine error of a constraint its damaged row breaks
// (EQorEngineError, as any statement breaking a constraint gets); nothing may leak, hang or read or
// write past a buffer. A fourth table keeps BLOBs compressed the other two ways. Input: bytes 0-2
// the offset in the file (modulo its size), byte 3 bit 0 opens multi-user, bit 1 makes the changes,
// bit 7 takes the same tables in a file encrypted with the cipher of bits 4-6 (opened with its
// password; every page read decrypts, so text seeds, bit 7 clear, stay on the plain file); the rest
// overwrites the file from the offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/SqlStatements.h"
#include "engine/storage/DiskPageManager.h"
#include "platform/rtl/Clock.h"

namespace {

using namespace qor;

namespace fs = std::filesystem;

// The folder of the file, made at the first run and removed when the process exits.
const fs::path& Folder() {
  static const fs::path* folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tablefile-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return new fs::path(pattern);
  }();
  return *folder;
}

std::string File() {
  return (Folder() / "tables.qdb").string();
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one statement; the rows of a query are read field by field.
void Run(TQorDataSet& query, const std::string& sql) {
  TQorSQLProcessor processor(&query);
  processor.PrepareStatement(sql);
  processor.OpenQuery();
  auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
  if (command == nullptr || command->RootAO() == nullptr) return;
  TQorAO& root = *command->RootAO();
  TQorVariant v;
  int rows = 0;
  for (root.First(); !root.Eof() && rows < 500; root.Next(), ++rows)
    for (int32_t i = 0; i < root.VisibleFieldCount(); ++i)
      root.GetFieldValue(v, root.GetFieldNoByVisibleNumber(i), true, false);
}

const char* const kMake[] = {
    "CREATE TABLE A (id AUTOINC, k INTEGER, t VARCHAR(20), b BLOB, PRIMARY KEY (id), "
    "INDEX ak (k), INDEX at (t DESC NOCASE))",
    "CREATE TABLE B (id INTEGER UNIQUE, m BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB "
    "BLOBCOMPRESSIONMODE 6, d DOUBLE)",
    "CREATE TABLE C (x VARCHAR(8) NOT NULL DEFAULT 'x', y INTEGER, INDEX cxy (x, y))",
    "CREATE TABLE D (id INTEGER, p BLOB BLOBBLOCKSIZE 1024 BLOBCOMPRESSIONALGORITHM PPM "
    "BLOBCOMPRESSIONMODE 6, z BLOB BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 9, "
    "PRIMARY KEY (id))",
};

const char* const kRead[] = {
    "SELECT * FROM A ORDER BY t DESC",
    "SELECT id, k, LENGTH(b) FROM A WHERE k = 2",
    "SELECT COUNT(*), SUM(id) FROM A",
    "SELECT id, LENGTH(m) FROM B WHERE id = 7",
    "SELECT id, d, LENGTH(m) FROM B ORDER BY id DESC",
    "SELECT x, y FROM C WHERE x = 'c1' ORDER BY x, y",
    "SELECT A.id, C.y FROM A JOIN C ON A.id = C.y",
    "SELECT id, LENGTH(p), LENGTH(z), p, z FROM D ORDER BY id",
};

const char* const kChange[] = {
    "INSERT INTO A VALUES (NULL, 9, 'new', 'value')",
    "UPDATE B SET m = 'changed', d = 1 WHERE id = 3",
    "DELETE FROM C WHERE y < 5",
    "UPDATE A SET t = 'x' WHERE k = 1",
    "UPDATE D SET z = p, p = 'again' WHERE id > 3",
};

// cipher < 0: a file without password.
std::unique_ptr<TQorDatabase> MakeDatabase(bool multiUser, int cipher) {
  auto db = std::make_unique<TQorDatabase>();
  db->SetDatabaseName("FUZZ");
  db->SetDatabaseFileName(File());
  db->SilentMode = true;
  db->MultiUser = multiUser;
  if (cipher >= 0) {
    db->Password = "fuzz";
    db->CryptoAlgorithm = static_cast<TQorCryptoAlgorithm>(cipher);
  }
  return db;
}

// The file of the tables, made at its first use for each cipher.
const std::string& Image(int cipher) {
  static std::string images[9];
  std::string& image = images[cipher + 1];
  if (image.empty()) {
    rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    auto db = MakeDatabase(false, cipher);
    db->CreateDatabase();
    db->Open();
    {
      TQorDataSet query;
      query.SetDatabaseName("FUZZ");
      for (const char* sql : kMake) Run(query, sql);
      const std::string big(3000, 'z');
      // The rows go in as one commit: a file is made for each cipher the inputs pick.
      db->StartTransaction();
      for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        Run(query, "INSERT INTO A VALUES (NULL, " + std::to_string(i % 7) + ", 'name" + n + "', '" +
                       (i % 5 == 0 ? big : "blob" + n) + "')");
        Run(query, "INSERT INTO B VALUES (" + n + ", '" +
                       std::string(static_cast<size_t>(100 + i * 50), char('a' + i % 26)) + "', " +
                       std::to_string(i * 0.25) + ")");
        Run(query, "INSERT INTO C VALUES ('c" + std::to_string(i % 3) + "', " + n + ")");
        if (i % 16 == 0) {
          std::string text;
          for (int w = 0; w < 20 + i * 8; ++w) text += "word" + std::to_string(w % (i + 3)) + " ";
          Run(query, "INSERT INTO D VALUES (" + n + ", '" + text + "', '" + text.substr(i) + "')");
        }
      }
      db->Commit();
      Run(query, "DELETE FROM A WHERE k = 3");
      Run(query, "UPDATE B SET m = 'short' WHERE id < 5");
    }
    db->Close();
    image = ReadAll(File());
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int cipher = (data[3] & 0x80) != 0 ? (data[3] >> 4) & 7 : -1;
  const std::string& image = Image(cipher);
  std::string bytes = image;
  const size_t at = (size_t(data[0]) << 16 | size_t(data[1]) << 8 | data[2]) % bytes.size();
  const size_t n = std::min(size - 4, bytes.size() - at);
  bytes.replace(at, n, reinterpret_cast<const char*>(data + 4), n);
  std::error_code ec;
  fs::remove(TQorDiskPageManager::JournalName(File()), ec);
  std::ofstream(File(), std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
  auto db = MakeDatabase((data[3] & 1) != 0, cipher);
  try {
    db->Open();
  } catch (const EQorException&) {
    return 0;
  }
  {
    TQorDataSet query;
    query.SetDatabaseName("FUZZ");
    for (const char* sql : kRead) {
      try {
        Run(query, sql);
      } catch (const EQorException&) {
      }
    }
    if (data[3] & 2) {
      for (const char* sql : kChange) {
        try {
          Run(query, sql);
        } catch (const EQorException&) {
        } catch (const EQorEngineError&) {
        }
      }
    }
  }
  try {
    db->Close();
  } catch (const EQorException&) {
  }
  return 0;
}
