// Hashes of the engine: the key hashes of page encryption (RIPEMD-128, RIPEMD-256) and MD4, the
// family they share their buffering and padding with. A hash object is a protection filter too
// (paCalc hashes what passes; paScramble, paEncode and paDecode mix the data with digests).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Protection.h"

namespace qor {

class THash;

// A hash class as a value: its name, digest length and a way to make an object of it.
struct THashClass {
  const char* Name;
  int DigestKeySize;
  std::shared_ptr<THash> (*Create)();
  bool operator==(const THashClass& other) const { return Create == other.Create; }
};

class THash : public TProtection {
 public:
  // Overwrites the digest with zero bytes before the object goes.
  ~THash() override = default;

  // Fails with "Not implemented": no self test against published vectors is carried.
  virtual void TestVector();
  virtual void Init() = 0;
  // Adds Size bytes to the message; Size 0 or less does nothing.
  virtual void Calc(const void* data, int size) = 0;
  virtual void Done() = 0;
  // The digest bytes, DigestKeySize() long; stays valid while the object lives.
  virtual uint8_t* DigestKey() = 0;
  virtual int DigestKeySize() const = 0;
  virtual const char* ClassName() const = 0;

  // The current digest in text format Format (-1: the default, MIME base64).
  std::string DigestStr(int format = -1);

  void BeginCode(TPAction action) override;
  void EndCode(TPAction action) override;
  void CodeChunk(uint8_t* buffer, int size, TPAction action) override;

  // One-shot digests of a buffer, a single-byte string, a stream or a file, returned in text
  // format Format. A file that cannot be opened raises EQorException (the file stream's codes).
  static std::string CalcBuffer(const THashClass& cls, const void* buffer, int size,
                                std::shared_ptr<TProtection> protection = nullptr, int format = -1);
  static std::string CalcString(const THashClass& cls, const std::string& value,
                                std::shared_ptr<TProtection> protection = nullptr, int format = -1);
  // Size bytes from the stream's position; a negative Size means the whole stream from 0.
  static std::string CalcStream(const THashClass& cls, TQorStream& stream, int64_t size,
                                std::shared_ptr<TProtection> protection = nullptr, int format = -1);
  static std::string CalcFile(const THashClass& cls, const std::string& fileName,
                              std::shared_ptr<TProtection> protection = nullptr, int format = -1);

 protected:
  THash() = default;
};

// MD4 and the base of the RIPEMD hashes: 64-byte blocks, a 32-bit byte count, MD4 padding.
class THash_MD4 : public THash {
 public:
  static const THashClass& Class();
  static std::shared_ptr<THash_MD4> New();
  ~THash_MD4() override;

  void Init() override;
  void Calc(const void* data, int size) override;
  void Done() override;
  // The chaining words themselves: their memory is the little-endian digest.
  uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(fDigest_.data()); }
  int DigestKeySize() const override { return 16; }
  const char* ClassName() const override { return "THash_MD4"; }

 protected:
  THash_MD4() = default;
  // Runs one 64-byte block into the chaining words.
  virtual void HashBlock();
  uint32_t fCount_ = 0;
  std::array<uint8_t, 64> fBuffer_{};
  std::array<uint32_t, 8> fDigest_{};
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  static const THashClass& Class();
  static std::shared_ptr<THash_RipeMD128> New();
  const char* ClassName() const override { return "THash_RipeMD128"; }

 protected:
  THash_RipeMD128() = default;
  void HashBlock() override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  static const THashClass& Class();
  static std::shared_ptr<THash_RipeMD256> New();
  void Init() override;
  int DigestKeySize() const override { return 32; }
  const char* ClassName() const override { return "THash_RipeMD256"; }

 protected:
  THash_RipeMD256() = default;
  void HashBlock() override;
};

}  // namespace qor
