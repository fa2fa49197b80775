// Hostile property streams read into a fresh query. Only the reader's EReadError may escape; a
// stream that reads is written again, and that writing read into another query writes the same
// bytes. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/sql/Query.h"
#include "platform/dataset/Filer.h"

namespace {

// A stream may ask for the query to be opened once read; here it is never opened, so that no
// statement of the input runs and no database it names is touched.
class Query : public qor::TQorQuery {
 public:
  void SetActive(bool value) override {
    if (!HasState(db::csLoading)) qor::TQorQuery::SetActive(value);
  }
};

std::string Write(db::TComponent& component) {
  rtl::TMemoryStream out;
  db::TWriter(out).WriteComponent(component);
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Query query;
  rtl::TMemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    db::TReader(in).ReadComponent(query);
  } catch (const rtl::EReadError&) {
    if (query.HasState(db::csReading) || query.HasState(db::csLoading)) std::abort();
    return 0;
  }
  const std::string once = Write(query);
  Query again;
  rtl::TMemoryStream second(once);
  db::TReader(second).ReadComponent(again);
  if (Write(again) != once) std::abort();
  return 0;
}
