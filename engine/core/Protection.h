// Protection objects: the common base of the engine's block ciphers and hashes. A protection
// object is a filter over memory, files and strings; several can be chained so that one pass
// runs them all. Objects are shared by reference count (std::shared_ptr). Not thread-safe: one
// owner uses an object at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/QorException.h"

namespace qor {

class TQorStream;

// What a protection object is asked to do with the data.
enum class TPAction : uint8_t {
  paEncode = 0,
  paDecode = 1,
  paScramble = 2,
  paCalc = 3,
  paWipe = 4
};

// A set of TPAction values.
class TPActions {
 public:
  constexpr TPActions() = default;
  static constexpr TPActions All() { return TPActions(0x1F); }
  constexpr bool Contains(TPAction a) const { return (bits_ >> static_cast<int>(a)) & 1; }
  constexpr void Include(TPAction a) { bits_ |= static_cast<uint8_t>(1u << static_cast<int>(a)); }
  constexpr void Exclude(TPAction a) {
    bits_ &= static_cast<uint8_t>(~(1u << static_cast<int>(a)));
  }
  constexpr bool operator==(const TPActions&) const = default;

 private:
  constexpr explicit TPActions(uint8_t bits) : bits_(bits) {}
  uint8_t bits_ = 0;
};

// Raised for the operations this system does not carry (self tests, the wipe action).
[[noreturn]] void ThrowNotImplemented(const char* what);

class TProtection : public std::enable_shared_from_this<TProtection> {
 public:
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  // The chained protection. Setting one whose own chain leads back to this object raises
  // EProtection and leaves the chain as it was.
  const std::shared_ptr<TProtection>& Protection() const { return fProtection_; }
  void SetProtection(std::shared_ptr<TProtection> value);

  TPActions Actions() const { return fActions_; }
  void SetActions(TPActions value) { fActions_ = value; }

  // Fails with "Not implemented": no self test against published vectors is carried.
  virtual void SelfTest();

  // The three coding steps; the base forms only pass the call on to the chain.
  virtual void BeginCode(TPAction action);
  virtual void EndCode(TPAction action);
  virtual void CodeChunk(uint8_t* buffer, int size, TPAction action);

  // Codes DataSize bytes of Source into Dest (null: into Source itself) in chunks of at most
  // 4096 bytes, each stream at its own running position; a negative DataSize means the whole of
  // Source from position 0. paCalc only reads. Nothing happens without a Source.
  virtual void CodeStream(TQorStream* source, TQorStream* dest, int64_t dataSize, TPAction action);
  // Codes a file into another, or in place when both name the same file (by identity, not by
  // name). Dest empty means in place unless the action is paCalc. A file that cannot be opened
  // or written raises EQorException (the file stream's codes).
  virtual void CodeFile(const std::string& source, const std::string& dest, TPAction action);
  // Codes the bytes of a single-byte string; paDecode reads Source in text format Format and
  // returns bytes, the other actions return the coded bytes in text format Format.
  virtual std::string CodeString(const std::string& source, TPAction action, int format);
  // BeginCode, CodeChunk over the buffer, EndCode (also when CodeChunk raised); returns size.
  virtual int CodeBuffer(void* buffer, int size, TPAction action);

 protected:
  TProtection() = default;
  // Raises "Not implemented" for paWipe, which no protection object carries here.
  static void CheckAction(TPAction action);

 private:
  std::shared_ptr<TProtection> fProtection_;
  TPActions fActions_ = TPActions::All();
};

}  // namespace qor
