// Numbers the storage code passes around, typed apart so that a swapped argument does not
// compile.
#pragma once

#include <cstdint>

namespace qor {

// A page number of a page manager's storage; -1 = none.
enum class TQorPageNo : int32_t { None = -1 };
// A session of a page manager: -2 the system session, -1 none, 0 and up connections.
enum class TQorSessionID : int32_t { System = -2, None = -1 };

constexpr int32_t ToInt(TQorPageNo n) {
  return static_cast<int32_t>(n);
}
constexpr int32_t ToInt(TQorSessionID s) {
  return static_cast<int32_t>(s);
}

// A record's place: page and item on the page.
struct TQorPageItemID {
  TQorPageNo PageNo;
  uint16_t PageItemNo;
  bool operator==(const TQorPageItemID&) const = default;
};

}  // namespace qor
