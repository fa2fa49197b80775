// Block-cipher framework of page encryption: keying from a password through a hash, eight modes
// of chaining, and the choice of cipher and key hash for each TQorCryptoAlgorithm value. A
// cipher object is used by one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Hashes.h"
#include "engine/core/Protection.h"

namespace qor {

enum class TCipherMode : uint8_t {
  cmCTS = 0,
  cmCBC = 1,
  cmCFB = 2,
  cmOFB = 3,
  cmECB = 4,
  cmCTSMAC = 5,
  cmCBCMAC = 6,
  cmCFBMAC = 7
};

// Sizes of a cipher class: block, largest key and key schedule, in bytes.
struct TCipherContext {
  int BufSize;
  int KeySize;
  int UserSize;
};

class TCipher : public TProtection {
 public:
  // Makes a cipher of class C: buffers in the class's sizes, HashClass RIPEMD-256, key material
  // wiped, and keyed with InitKey (Password, null) when Password is not empty.
  template <class C>
  static std::shared_ptr<C> New(const std::string& password = {},
                                std::shared_ptr<TProtection> protection = nullptr) {
    std::shared_ptr<C> c(new C());
    c->Initialize(password, std::move(protection));
    return c;
  }
  // Wipes the key material.
  ~TCipher() override;

  TCipherMode Mode() const { return fMode_; }
  void SetMode(TCipherMode m) { fMode_ = m; }
  const THashClass& HashClass() const { return *fHashClass_; }
  // Null restores RIPEMD-256. A different class drops the current hash object.
  void SetHashClass(const THashClass* cls);
  // The key hash object, made on first use.
  THash& Hash();
  int KeySize() const { return context_.KeySize; }
  int BufSize() const { return context_.BufSize; }
  int MaxKeySize() const { return context_.KeySize; }
  uint8_t* Vector() { return fVector_.data(); }
  uint8_t* Feedback() { return fFeedback_.data(); }
  bool Initialized() const { return (fFlags_ & 2) != 0; }
  bool HasHashKey() const { return (fFlags_ & 1) != 0; }

  virtual const char* ClassName() const = 0;
  virtual void SetStateFlag(int index, bool value);
  // Fails with "Not implemented": no self test against published vectors is carried.
  virtual void TestVector();
  // Transform one block of BufSize bytes in place with the key schedule.
  virtual void EncipherBlock(uint8_t* block) = 0;
  virtual void DecipherBlock(uint8_t* block) = 0;
  // Keys with Size raw key bytes (a longer key is cut to KeySize); IVector null means the vector
  // is the 0xFF block enciphered under the key.
  virtual void Init(const void* key, int size, const void* iVector);
  virtual void Done();
  virtual void Protect();

  // Keys from a password (single-byte string) through the key hash.
  void InitKey(const std::string& key, const void* iVector);
  // Source and Dest may be the same buffer. ECipherException (ErrorCode 3) before keying.
  void EncodeBuffer(const void* source, void* dest, int dataSize);
  void DecodeBuffer(const void* source, void* dest, int dataSize);

  void BeginCode(TPAction action) override;
  void EndCode(TPAction action) override;
  void CodeChunk(uint8_t* buffer, int size, TPAction action) override;

 protected:
  explicit TCipher(TCipherContext context);
  void Initialize(const std::string& password, std::shared_ptr<TProtection> protection);
  // The concrete key schedule from Size bytes (already cut to KeySize) into User().
  virtual void BuildKey(const uint8_t* key, int size) = 0;
  // DecipherBlock on Count neighbouring blocks; a class may do them together.
  virtual void DecipherBlocks(uint8_t* blocks, int count);
  uint8_t* User() { return fUser_.data(); }
  void FinishKey(const void* iVector);
  void PrepareKey(int& size);

 private:
  void CheckInitialized();
  // One byte of the byte-wise modes: W := E(F); F shifted by one byte, last byte `last`.
  uint8_t ShiftFeedback(uint8_t in, bool feedbackIsOutput, bool decode);
  // ECB's last partial block, both ways: copied into W, W enciphered, its first bytes taken.
  void EcbTail(uint8_t* tail, int size);

  TCipherContext context_;
  TCipherMode fMode_ = TCipherMode::cmCTS;
  std::shared_ptr<THash> fHash_;
  const THashClass* fHashClass_;
  std::vector<uint8_t> fBuffer_, fVector_, fFeedback_, fUser_;
  uint32_t fFlags_ = 0;
};

// The page-encryption algorithms; the values are stored in the database file.
enum class TQorCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7
};

// A password with the algorithm it keys.
struct TQorPassword {
  std::string Password;  // single-byte text
  TQorCryptoAlgorithm CryptoAlgorithm = TQorCryptoAlgorithm::craRijndael_128;
};

// A cipher of the algorithm's class keyed for page data: made with Password, HashClass set to
// the algorithm's key hash, then InitKey (Password, its own Vector), so that every buffer starts
// from a vector of 0xFF bytes. A value outside the table raises EProtection. Each buffer needs a
// fresh cipher (the feedback carries over otherwise), or one of TAlgorithmCiphers.
std::shared_ptr<TCipher> MakeAlgorithmCipher(uint8_t cryptoAlgorithm, const std::string& password);

// The page ciphers of one password, keyed once: each algorithm's cipher is made by
// MakeAlgorithmCipher the first time it is asked for and kept, and its feedback is set back to
// its vector before every buffer, so that each buffer is coded exactly as a fresh cipher codes
// it (the kept ciphers stay in the chaining mode MakeAlgorithmCipher leaves, whose output
// depends only on the key schedule and the feedback) without the key hash and key schedule per
// buffer. A call with another password drops every cipher of the last one. One owner at a time.
class TAlgorithmCiphers {
 public:
  TAlgorithmCiphers() = default;
  TAlgorithmCiphers(const TAlgorithmCiphers&) = delete;
  TAlgorithmCiphers& operator=(const TAlgorithmCiphers&) = delete;
  ~TAlgorithmCiphers() { Clear(); }

  // Code Size bytes in place; raise as MakeAlgorithmCipher and TCipher do (EProtection for an
  // algorithm outside the table).
  void Encode(uint8_t cryptoAlgorithm, const std::string& password, uint8_t* buffer, int size);
  void Decode(uint8_t cryptoAlgorithm, const std::string& password, uint8_t* buffer, int size);
  // Drops the ciphers (their key material is wiped) and the password kept.
  void Clear();

 private:
  TCipher& Prepared(uint8_t cryptoAlgorithm, const std::string& password);

  std::string password_;
  std::shared_ptr<TCipher> ciphers_[8];
};

}  // namespace qor
