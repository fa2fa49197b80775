/*
 * Converts binary data to text and back through a process-wide list of format objects looked up by
 * id. Both public conversions go through Convert, which settles the length, finds the format, asks
 * its IsValid and then calls StrTo or ToStr after the registry lock is released. The public
 * registry functions take that lock and run MakeLocked first, so the built-in formats are listed
 * before anything is added or searched.
 */
#include "engine/core/StringFormats.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/core/Protection.h"
#include "engine/core/QorErrors.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"

namespace qor {

namespace {

// Null counts as length 0 whatever len says, so callers can pair it with an empty string without
// reading past its end. Bytes that may hold zeros need an explicit len, since a negative one stops
// at the first zero.
int ActualLength(const char* value, int len) {
  if (value == nullptr) return 0;
  return len < 0 ? static_cast<int>(std::strlen(value)) : len;
}

// Text to be decoded is valid when every character is in the format's alphabet.
bool AllInTable(const char* value, int len, const std::string& table) {
  const int n = ActualLength(value, len);
  for (int i = 0; i < n; ++i)
    if (table.find(value[i]) == std::string::npos) return false;
  return true;
}

// The padding sign is listed too, so padded text passes IsValid; where it stands is not checked.
// Spaces and line breaks are refused.
constexpr char kMime64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

struct Registry {
  std::mutex lock;
  // Not owned: a class given to AddStringFormats must stay alive for as long as the registry may
  // be used.
  std::vector<const TStringFormat*> classes;
  bool made = false;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

void AddLocked(Registry& r, const std::vector<const TStringFormat*>& classes) {
  for (const TStringFormat* c : classes) {
    // FindStringFormat turns -1 into 4196 before it searches, so an entry under -1 could never be
    // found.
    if (c->Format() == -1) continue;
    auto it = std::find_if(r.classes.begin(), r.classes.end(),
                           [&](const TStringFormat* x) { return x->Format() == c->Format(); });
    // Replacing in place keeps ids unique and the order stable: a new class with id 4196 takes the
    // MIME entry's slot and from then on serves the default id too.
    if (it != r.classes.end())
      *it = c;
    else
      r.classes.push_back(c);
  }
}

// The caller holds r.lock. The mutex is not recursive, so nothing called from here may lock it
// again.
void MakeLocked(Registry& r) {
  if (r.made) return;
  r.made = true;
  AddLocked(
      r, {&TStringFormat::Class(), &TStringFormat_HEX::Class(), &TStringFormat_HEXL::Class(),
          &TStringFormat_MIME64::Class(), &TStringFormat_UU::Class(), &TStringFormat_XX::Class()});
}

}  // namespace

std::string TStringFormat::ToStr(const char* value, int len) const {
  return std::string(value ? value : "", ActualLength(value, len));
}
std::string TStringFormat::StrTo(const char* value, int len) const {
  return std::string(value ? value : "", ActualLength(value, len));
}
const TStringFormat& TStringFormat::Class() {
  static const TStringFormat c;
  return c;
}

std::string TStringFormat_HEX::ToStr(const char*, int) const {
  ThrowNotImplemented("Not Implemented 2");
}
std::string TStringFormat_HEX::StrTo(const char*, int) const {
  ThrowNotImplemented("Not Implemented 2");
}
std::string TStringFormat_HEX::CharTable() const {
  ThrowNotImplemented("Not Implemented 2");
}
// CharTable is virtual, so the MIME class inherits this check yet is tested against its own
// alphabet.
bool TStringFormat_HEX::IsValid(const char* value, int len, bool toStr) const {
  return !toStr || AllInTable(value, len, CharTable());
}
const TStringFormat& TStringFormat_HEX::Class() {
  static const TStringFormat_HEX c;
  return c;
}

std::string TStringFormat_HEXL::CharTable() const {
  ThrowNotImplemented("Not implemented");
}
const TStringFormat& TStringFormat_HEXL::Class() {
  static const TStringFormat_HEXL c;
  return c;
}

std::string TStringFormat_MIME64::CharTable() const {
  return kMime64;
}
std::string TStringFormat_MIME64::StrTo(const char* value, int len) const {
  return rtl::CodificarBase64(std::string_view(value ? value : "", ActualLength(value, len)));
}
std::string TStringFormat_MIME64::ToStr(const char* value, int len) const {
  // Unpadded text is accepted; the decoder counts only the characters it uses.
  return rtl::DecodificarBase64(std::string_view(value ? value : "", ActualLength(value, len)));
}
const TStringFormat& TStringFormat_MIME64::Class() {
  static const TStringFormat_MIME64 c;
  return c;
}

std::string TStringFormat_UU::ToStr(const char*, int) const {
  ThrowNotImplemented("Not implemented");
}
std::string TStringFormat_UU::StrTo(const char*, int) const {
  ThrowNotImplemented("Not implemented");
}
std::string TStringFormat_UU::CharTable() const {
  ThrowNotImplemented("Not implemented");
}
bool TStringFormat_UU::IsValid(const char* value, int len, bool toStr) const {
  return !toStr || AllInTable(value, len, CharTable());
}
const TStringFormat& TStringFormat_UU::Class() {
  static const TStringFormat_UU c;
  return c;
}

std::string TStringFormat_XX::CharTable() const {
  ThrowNotImplemented("Not implemented");
}
const TStringFormat& TStringFormat_XX::Class() {
  static const TStringFormat_XX c;
  return c;
}

void AddStringFormats(const std::vector<const TStringFormat*>& classes) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  MakeLocked(r);
  AddLocked(r, classes);
}

const TStringFormat* FindStringFormat(int id) {
  if (id == kDefaultFormatId) id = DefaultStringFormat;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  MakeLocked(r);
  for (const TStringFormat* c : r.classes)
    if (c->Format() == id) return c;
  return nullptr;
}

std::vector<const TStringFormat*> StringFormatRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  MakeLocked(r);
  // The list is copied while the lock is held, so later additions do not change what the caller
  // got.
  return r.classes;
}

namespace {

std::string Convert(const void* value, int len, int id, bool toStr) {
  const char* p = static_cast<const char*>(value);
  // Id 0 gives an empty result before any lookup, so it does not raise as an unknown id does.
  if (p == nullptr || id == 0) return {};
  // Resolved once here, so the format receives a positive length: "abc" with len -1 is passed on
  // as 3.
  len = ActualLength(p, len);
  if (len <= 0) return {};
  const TStringFormat* c = FindStringFormat(id);
  if (c == nullptr) throw EStringFormat(rtl::Format(msg::StringFormatNotExists, {id}));
  if (!c->IsValid(p, len, toStr))
    throw EStringFormat(rtl::Format(
        toStr ? msg::StringFormatInvalidInput : msg::StringFormatCannotConvert, {c->Name()}));
  return toStr ? c->ToStr(p, len) : c->StrTo(p, len);
}

}  // namespace

std::string BytesToFormatText(const void* value, int len, int id) {
  return Convert(value, len, id, false);
}

std::string FormatTextToBytes(const void* value, int len, int id) {
  return Convert(value, len, id, true);
}

}  // namespace qor
