// The block ciphers of page encryption. Encrypted database files depend on every detail here,
// including the two key-schedule steps that depart from their standards (Rijndael with 32-byte
// keys, the odd subkeys of Twofish) and the three-lane triple DES over 24-byte blocks.
#pragma once

#include <memory>

#include "engine/core/Cipher.h"

namespace qor {

// Rijndael with 16-byte blocks; keys padded to 16, 24 or 32 bytes give 10, 12 or 14 rounds.
// 16- and 24-byte keys expand as in the standard; 32-byte keys expand in a form of their own.
class TCipher_Rijndael : public TCipher {
 public:
  static constexpr TCipherContext Context() { return {16, 32, 480}; }
  ~TCipher_Rijndael() override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;
  // Drops libcrypto's contexts with the rest of the key material.
  void Protect() override;
  int Rounds() const { return fRounds_; }

 protected:
  friend class TCipher;
  TCipher_Rijndael();
  void BuildKey(const uint8_t* key, int size) override;
  // Through libcrypto's AES for the keys whose schedule is the standard one (16 and 24 bytes).
  void DecipherBlocks(uint8_t* blocks, int count) override;

 private:
  // libcrypto's contexts of a standard key, null for a 32-byte key.
  struct Standard;
  std::unique_ptr<Standard> fStandard_;
  // Where the inverse-mixed round keys of the deciphering rounds start in the key schedule
  // (after the 15 round keys of the longest key).
  static constexpr int kInverseKeys = 240;
  // The round keys 1 to Rounds - 1 with the inverse column mixing applied, for DecipherBlock.
  void InverseRoundKeys();
  int fRounds_ = 0;
};

// Blowfish (libcrypto's block routine); the key bytes are used cyclically over their length.
class TCipher_Blowfish : public TCipher {
 public:
  static constexpr TCipherContext Context() { return {8, 56, 4168}; }
  const char* ClassName() const override { return "TCipher_Blowfish"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_Blowfish() : TCipher(Context()) {}
  void BuildKey(const uint8_t* key, int size) override;
};

// DES (libcrypto's block routine); 8-byte key, parity ignored.
class TCipher_1DES : public TCipher {
 public:
  static constexpr TCipherContext Context() { return {8, 8, 256}; }
  const char* ClassName() const override { return "TCipher_1DES"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_1DES() : TCipher(Context()) {}
  explicit TCipher_1DES(TCipherContext c) : TCipher(c) {}
  void BuildKey(const uint8_t* key, int size) override;
  // Lane operations on one 8-byte block with schedule n (0 to 2).
  void DesEncrypt(uint8_t* block, int n);
  void DesDecrypt(uint8_t* block, int n);
};

// Triple DES, E(K3, D(K2, E(K1, x))); the key is zero-padded to 24 bytes, so a 16-byte key makes
// K3 zero bytes (it is not K1).
class TCipher_3DES : public TCipher_1DES {
 public:
  static constexpr TCipherContext Context() { return {8, 24, 768}; }
  const char* ClassName() const override { return "TCipher_3DES"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_3DES() : TCipher_1DES(Context()) {}
  explicit TCipher_3DES(TCipherContext c) : TCipher_1DES(c) {}
  void BuildKey(const uint8_t* key, int size) override;
};

// Three DES lanes over a 24-byte block, the middle words traded between the stages.
class TCipher_3TDES : public TCipher_3DES {
 public:
  static constexpr TCipherContext Context() { return {24, 24, 768}; }
  const char* ClassName() const override { return "TCipher_3TDES"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_3TDES() : TCipher_3DES(Context()) {}
};

// Twofish; keys padded to 16, 24 or 32 bytes. The odd subkeys add B shifted right by one bit
// where the standard adds 2 B.
class TCipher_Twofish : public TCipher {
 public:
  static constexpr TCipherContext Context() { return {16, 32, 4256}; }
  const char* ClassName() const override { return "TCipher_Twofish"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_Twofish() : TCipher(Context()) {}
  void BuildKey(const uint8_t* key, int size) override;
};

// Square: 16-byte blocks and keys (shorter keys zero-padded), 8 rounds.
class TCipher_Square : public TCipher {
 public:
  static constexpr TCipherContext Context() { return {16, 16, 288}; }
  const char* ClassName() const override { return "TCipher_Square"; }
  void EncipherBlock(uint8_t* block) override;
  void DecipherBlock(uint8_t* block) override;

 protected:
  friend class TCipher;
  TCipher_Square() : TCipher(Context()) {}
  void BuildKey(const uint8_t* key, int size) override;
};

}  // namespace qor
