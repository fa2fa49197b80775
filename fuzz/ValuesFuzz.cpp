// Hostile value buffers through the engine's value routines. The first byte chooses:
//   0: LIKE of value and pattern (split at the first zero byte, "!" escaping) against a plain
//      table model of the matcher;
//   1: a cast of the rest from one storage type to another: it either gives a block of the size
//      it reports or raises EQorException, nothing else;
//   2: a comparison of two values of one type: swapping the sides mirrors the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/LikePattern.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueConversion.h"
#include "platform/locale/Collation.h"

namespace {

using namespace qor;

bool Same(char a, char b) {
  return locale::CompareAnsi(locale::UserDefaultLocale, 0, &a, 1, &b, 1) == locale::crEqual;
}

// dp[i][j]: value from i matches pattern from j.
bool ModelLike(const std::string& v, const std::string& p) {
  const size_t n = v.size(), m = p.size();
  std::vector<std::vector<char>> dp(n + 2, std::vector<char>(m + 2, 0));
  for (size_t j = m + 1; j-- > 0;) {
    for (size_t i = n + 1; i-- > 0;) {
      bool r;
      if (j == m) {
        r = i == n;
      } else if (p[j] == '%') {
        r = dp[i][j + 1] || (i < n && dp[i + 1][j]);
      } else if (p[j] == '_') {
        r = i < n && dp[i + 1][j + 1];
      } else if (p[j] == '!') {
        r = j + 1 < m && i < n && Same(v[i], p[j + 1]) && dp[i + 1][j + 2];
      } else {
        r = i < n && Same(v[i], p[j]) && dp[i + 1][j + 1];
      }
      dp[i][j] = r;
    }
  }
  return dp[0][0];
}

// The bytes as a buffer of the type: padded with zeros so that any fixed-size value and any
// zero-terminated text within it ends inside.
std::string AsBuffer(const uint8_t* data, size_t size) {
  std::string b(reinterpret_cast<const char*>(data), size);
  b.append(16, '\0');
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 3;
  if (mode == 0) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = text.find('\0');
    if (cut == std::string::npos) return 0;
    const std::string v = text.substr(0, cut);
    std::string p = text.substr(cut + 1);
    p = p.substr(0, p.find('\0'));
    if (MatchesLikePattern(v.c_str(), p.c_str(), true, '!', TQorLikeCase::CaseSensitive) !=
        ModelLike(v, p))
      std::abort();
    return 0;
  }
  const auto from = TQorBaseFieldType(data[1] % 26);
  const auto to = TQorBaseFieldType(data[2] % 26);
  if (mode == 1) {
    const std::string source = AsBuffer(data + 3, size - 3);
    try {
      int32_t out = -1;
      void* block = CastValueBuffer(source.data(), int32_t(size - 3), from, out, to);
      if (EngineMemoryManager().GetMemoryBufferSize(block) != out) std::abort();
      EngineMemoryManager().FreeMem(block);
    } catch (const EQorException&) {
    }
    return 0;
  }
  const size_t half = (size - 3) / 2;
  const std::string a = AsBuffer(data + 3, half), b = AsBuffer(data + 3 + half, size - 3 - half);
  try {
    const TQorCompareResult ab =
        CompareValueBuffers(a.data(), b.data(), from, from, false, false, -1, data[2] & 1);
    const TQorCompareResult ba =
        CompareValueBuffers(b.data(), a.data(), from, from, false, false, -1, data[2] & 1);
    const bool mirrored = (ab == cmprEqual && ba == cmprEqual) ||
                          (ab == cmprLower && ba == cmprGreater) ||
                          (ab == cmprGreater && ba == cmprLower);
    if (!mirrored) std::abort();
  } catch (const EQorException&) {
  }
  return 0;
}
