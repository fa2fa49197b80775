/*
 * Runs block ciphers in several chaining modes, turns passwords into keys, and keeps ready-keyed
 * ciphers by algorithm number. A password is hashed, the digest goes through Init to BuildKey, and
 * FinishKey sets the start vector; encoding or decoding before that is refused by
 * CheckInitialized. The modes share two block-sized buffers: fFeedback_ carries the chain from one
 * call to the next, and fBuffer_ is scratch space. Done ends a message by putting the feedback
 * back to the vector. TAlgorithmCiphers does this before each buffer, so each one starts a new
 * chain.
 */
#include "engine/core/Cipher.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Ciphers.h"
#include "engine/core/QorErrors.h"
#include "platform/rtl/Format.h"

namespace qor {

namespace {

void Xor(uint8_t* d, const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// The volatile pointer keeps the compiler from dropping the stores as dead when the vector is
// about to be freed, as in the destructor.
void Fill(std::vector<uint8_t>& v, uint8_t value) {
  volatile uint8_t* p = v.data();
  for (size_t i = 0; i < v.size(); ++i) p[i] = value;
}

}  // namespace

TCipher::TCipher(TCipherContext context)
    : context_(context),
      fHashClass_(&THash_RipeMD256::Class()),
      fBuffer_(context.BufSize),
      fVector_(context.BufSize),
      fFeedback_(context.BufSize),
      fUser_(context.UserSize) {}

void TCipher::Initialize(const std::string& password, std::shared_ptr<TProtection> protection) {
  SetProtection(std::move(protection));
  Protect();
  // With an empty password no key is built, and flag 1 stays down after Protect until a later Init
  // or InitKey.
  if (!password.empty()) InitKey(password, nullptr);
}

TCipher::~TCipher() {
  Fill(fVector_, 0);
  Fill(fFeedback_, 0);
  Fill(fBuffer_, 0);
  Fill(fUser_, 0);
}

void TCipher::SetHashClass(const THashClass* cls) {
  if (cls == nullptr) cls = &THash_RipeMD256::Class();
  // A hash object of another class can't be reused, so it is dropped here and Hash() creates the
  // new one on its next call.
  if (!(*cls == *fHashClass_)) fHash_.reset();
  fHashClass_ = cls;
}

THash& TCipher::Hash() {
  if (!fHash_) fHash_ = fHashClass_->Create();
  return *fHash_;
}

void TCipher::SetStateFlag(int index, bool value) {
  if (value)
    fFlags_ |= 1u << index;
  else
    fFlags_ &= ~(1u << index);
}

void TCipher::TestVector() {
  ThrowNotImplemented("Not implemented: TCipher.TestVector");
}

// Drops the keyed state and overwrites the working buffers. The last values matter: the vector is
// left at 0xFF, and FinishKey enciphers exactly that when the caller gives no vector.
void TCipher::Protect() {
  SetStateFlag(1, false);
  SetStateFlag(0, false);
  for (uint8_t v : {uint8_t(0xAA), uint8_t(0x55)}) {
    Fill(fVector_, v);
    Fill(fFeedback_, v);
    Fill(fBuffer_, v);
    Fill(fUser_, v);
  }
  Fill(fVector_, 0xFF);
  Fill(fFeedback_, 0xFF);
  Fill(fBuffer_, 0);
  Fill(fUser_, 0);
}

void TCipher::PrepareKey(int& size) {
  SetStateFlag(1, false);
  Protect();
  // The size is also an output: with a KeySize of 32, a request for 40 becomes 32, and a negative
  // one becomes 0. Init copies only that many key bytes.
  size = std::clamp(size, 0, context_.KeySize);
}

// Must run after BuildKey, since without a given vector it enciphers the current one under the new
// key. The copy is a memmove because iVector may point into fVector_ itself. Flag 1 goes up last,
// once key, vector and feedback all agree.
void TCipher::FinishKey(const void* iVector) {
  if (iVector != nullptr)
    std::memmove(fVector_.data(), iVector, context_.BufSize);
  else
    EncipherBlock(fVector_.data());
  std::memcpy(fFeedback_.data(), fVector_.data(), context_.BufSize);
  SetStateFlag(1, true);
}

void TCipher::Init(const void* key, int size, const void* iVector) {
  // The vector may be our own, which PrepareKey refills with 0xFF: read it afterwards.
  PrepareKey(size);
  // Never an empty vector's null data: a schedule copies its key bytes from there.
  std::vector<uint8_t> k(static_cast<const uint8_t*>(key),
                         static_cast<const uint8_t*>(key) + (key ? size : 0));
  k.reserve(1);
  BuildKey(k.data(), static_cast<int>(k.size()));
  std::fill(k.begin(), k.end(), 0);
  FinishKey(iVector);
}

void TCipher::InitKey(const std::string& key, const void* iVector) {
  THash& h = Hash();
  h.Init();
  h.Calc(key.data(), static_cast<int>(key.size()));
  h.Done();
  // The shorter side wins: a 16-byte digest for a cipher with a KeySize of 32 gives a 16-byte key.
  const int n = std::min(h.DigestKeySize(), context_.KeySize);
  Init(h.DigestKey(), n, iVector);
  // Enciphering the digest in place also wipes the key material the hash object holds.
  EncodeBuffer(h.DigestKey(), h.DigestKey(), h.DigestKeySize());
  // Enciphering the digest may have moved the feedback, so it is put back for the first real
  // message.
  Done();
  // Has to follow Init, whose call to Protect clears this flag.
  SetStateFlag(0, true);
}

// Before the reset, the final feedback is saved in fBuffer_; for the MAC modes that is the
// computed value. A second call in a row finds both equal and leaves the saved value alone.
void TCipher::Done() {
  if (std::memcmp(fVector_.data(), fFeedback_.data(), context_.BufSize) != 0) {
    std::memcpy(fBuffer_.data(), fFeedback_.data(), context_.BufSize);
    std::memcpy(fFeedback_.data(), fVector_.data(), context_.BufSize);
  }
}

void TCipher::CheckInitialized() {
  if (!Initialized())
    throw ECipherException(3, rtl::Format(msg::CipherNotInitialized, {ClassName()}));
}

// Handles one byte at the cost of one block encipherment. F is enciphered in a copy and only the
// first byte of the result is used; then F moves left by one and takes a new last byte. Decoding
// also uses EncipherBlock, because the same key stream byte XORed twice cancels out.
uint8_t TCipher::ShiftFeedback(uint8_t in, bool feedbackIsOutput, bool decode) {
  const int b = context_.BufSize;
  uint8_t* f = fFeedback_.data();
  uint8_t* w = fBuffer_.data();
  std::memcpy(w, f, b);
  EncipherBlock(w);
  const uint8_t out = static_cast<uint8_t>(in ^ w[0]);
  std::memmove(f, f + 1, b - 1);
  // CFB feeds the ciphertext back, OFB the key stream byte.
  f[b - 1] = feedbackIsOutput ? (decode ? in : out) : w[0];
  return out;
}

// Enciphers a full block made of the tail followed by whatever W already held, and writes back
// just the tail's length. With 16-byte blocks and a tail of 5, bytes 5 to 15 come from earlier use
// of W, so the output depends on it.
void TCipher::EcbTail(uint8_t* tail, int size) {
  if (size <= 0) return;
  // Only the tail's bytes of W change; the rest keep what they hold.
  std::memcpy(fBuffer_.data(), tail, size);
  EncipherBlock(fBuffer_.data());
  std::memcpy(tail, fBuffer_.data(), size);
}

// Source and dest may be the same buffer. The chain continues across calls, so in CTS and CBC a
// message may be split at multiples of the block size with the same result; CFB and OFB can be
// split anywhere.
void TCipher::EncodeBuffer(const void* source, void* dest, int dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  const int b = context_.BufSize;
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  uint8_t* f = fFeedback_.data();
  uint8_t* w = fBuffer_.data();
  // With 16-byte blocks, 37 bytes give whole = 32 and tail = 5.
  const int whole = dataSize / b * b;
  const int tail = dataSize - whole;
  // The tail of the block modes: W := E(F); output := tail ^ W; F := W ^ F.
  auto feedbackTail = [&](const uint8_t* in, uint8_t* out) {
    std::memcpy(w, f, b);
    EncipherBlock(w);
    if (out != nullptr) Xor(out, in, w, tail);
    // The new F comes from the old F alone, not from the tail bytes, so encoder and decoder reach
    // the same state.
    Xor(f, w, f, b);
  };
  switch (fMode_) {
    case TCipherMode::cmCTS:
      for (int i = 0; i < whole; i += b) {
        Xor(d + i, s + i, f, b);
        EncipherBlock(d + i);
        // F gathers every earlier ciphertext block here, while CBC below keeps just the last one.
        Xor(f, d + i, f, b);
      }
      if (tail) feedbackTail(s + whole, d + whole);
      break;
    case TCipherMode::cmCBC:
      for (int i = 0; i < whole; i += b) {
        Xor(d + i, s + i, f, b);
        EncipherBlock(d + i);
        std::memcpy(f, d + i, b);
      }
      if (tail) feedbackTail(s + whole, d + whole);
      break;
    case TCipherMode::cmCFB:
    case TCipherMode::cmOFB:
      for (int i = 0; i < dataSize; ++i)
        d[i] = ShiftFeedback(s[i], fMode_ == TCipherMode::cmCFB, false);
      break;
    case TCipherMode::cmECB:
      std::memmove(d, s, dataSize);
      for (int i = 0; i < whole; i += b) EncipherBlock(d + i);
      EcbTail(d + whole, tail);
      break;
    // The MAC modes chain like their namesakes but build each block in W, so dest is never
    // written. The result stays in F until Done moves it to fBuffer_.
    case TCipherMode::cmCTSMAC:
      for (int i = 0; i < whole; i += b) {
        Xor(w, s + i, f, b);
        EncipherBlock(w);
        Xor(f, w, f, b);
      }
      if (tail) feedbackTail(nullptr, nullptr);
      break;
    case TCipherMode::cmCBCMAC:
      for (int i = 0; i < whole; i += b) {
        Xor(w, s + i, f, b);
        EncipherBlock(w);
        std::memcpy(f, w, b);
      }
      if (tail) feedbackTail(nullptr, nullptr);
      break;
    case TCipherMode::cmCFBMAC:
      for (int i = 0; i < dataSize; ++i) {
        std::memcpy(w, f, b);
        EncipherBlock(w);
        std::memmove(f, f + 1, b - 1);
        f[b - 1] = static_cast<uint8_t>(s[i] ^ w[0]);
      }
      break;
  }
}

void TCipher::DecipherBlocks(uint8_t* blocks, int count) {
  for (int i = 0; i < count; ++i) DecipherBlock(blocks + i * context_.BufSize);
}

void TCipher::DecodeBuffer(const void* source, void* dest, int dataSize) {
  CheckInitialized();
  if (dataSize <= 0) return;
  const int b = context_.BufSize;
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  uint8_t* f = fFeedback_.data();
  uint8_t* w = fBuffer_.data();
  const int whole = dataSize / b * b;
  const int tail = dataSize - whole;
  // The tail was XORed with an enciphered F, so the same step undoes it. It works on d, which
  // already holds a copy of the source.
  auto feedbackTail = [&]() {
    std::memcpy(w, f, b);
    EncipherBlock(w);
    Xor(d + whole, d + whole, w, tail);
    Xor(f, w, f, b);
  };
  // The chained block modes decipher each block from its enciphered bytes alone: a run of blocks
  // is deciphered at once from a copy kept of it, then the chain is added block by block (CTS:
  // F := C ^ F, CBC: F := C, after P := D(C) ^ F).
  auto chained = [&](bool cts) {
    std::memmove(d, s, dataSize);
    constexpr int kRun = 768;  // 32 of the largest blocks
    uint8_t kept[kRun];
    // Rounds down to whole blocks: 768 bytes for 16-byte blocks, so 1600 bytes go as 768, 768 and
    // 64. A block size above kRun would make run 0 and the loop would never advance.
    const int run = kRun / b * b;
    for (int at = 0; at < whole; at += run) {
      const int n = std::min(run, whole - at);
      // DecipherBlocks overwrites the ciphertext in place, yet the chain still needs it to form
      // the next F.
      std::memcpy(kept, d + at, n);
      DecipherBlocks(d + at, n / b);
      for (int i = 0; i < n; i += b) {
        // Uses the F left by the previous block, so it must come before F is updated.
        Xor(d + at + i, d + at + i, f, b);
        if (cts)
          Xor(f, kept + i, f, b);
        else
          std::memcpy(f, kept + i, b);
      }
    }
    if (tail) feedbackTail();
  };
  switch (fMode_) {
    case TCipherMode::cmCTS:
      chained(true);
      break;
    case TCipherMode::cmCBC:
      chained(false);
      break;
    case TCipherMode::cmCFB:
    case TCipherMode::cmOFB:
      for (int i = 0; i < dataSize; ++i)
        d[i] = ShiftFeedback(s[i], fMode_ == TCipherMode::cmCFB, true);
      break;
    case TCipherMode::cmECB:
      std::memmove(d, s, dataSize);
      for (int i = 0; i < whole; i += b) DecipherBlock(d + i);
      EcbTail(d + whole, tail);  // enciphered as when encoding: a tail does not come back
      break;
    default:  // the MAC modes compute the same either way
      EncodeBuffer(source, dest, dataSize);
      break;
  }
}

void TCipher::BeginCode(TPAction action) {
  CheckAction(action);
  CheckInitialized();
  // Restarts the chain for a new message; paCalc instead carries on from the current feedback.
  if (action != TPAction::paCalc) Done();
  TProtection::BeginCode(action);
}

void TCipher::EndCode(TPAction action) {
  TProtection::EndCode(action);
  if (action != TPAction::paCalc) Done();
}

// The two directions mirror each other: encoding runs the base class step first and enciphers its
// result, decoding deciphers first and then hands over the plain bytes. An action not in Actions()
// skips the cipher but still reaches the base class.
void TCipher::CodeChunk(uint8_t* buffer, int size, TPAction action) {
  CheckAction(action);
  if (action == TPAction::paDecode) {
    if (Actions().Contains(action)) DecodeBuffer(buffer, buffer, size);
    TProtection::CodeChunk(buffer, size, action);
  } else {
    TProtection::CodeChunk(buffer, size, action);
    if (Actions().Contains(action)) EncodeBuffer(buffer, buffer, size);
  }
}

namespace {

// Gives every cipher class a factory of one signature, so that a table can hold their addresses.
template <class C>
std::shared_ptr<TCipher> NewCipher(const std::string& password) {
  return TCipher::New<C>(password);
}

}  // namespace

std::shared_ptr<TCipher> MakeAlgorithmCipher(uint8_t cryptoAlgorithm, const std::string& password) {
  // Cipher class and key hash of each algorithm value; the values are stored in files.
  struct Row {
    std::shared_ptr<TCipher> (*make)(const std::string&);
    const THashClass& (*hash)();
  };
  // Indexed directly by the algorithm value, so reordering rows would change how stored data is
  // read: 1 is Rijndael with RipeMD256, 7 is Square with RipeMD128. The range check below must
  // match the row count.
  static const Row kTable[8] = {
      {&NewCipher<TCipher_Rijndael>, &THash_RipeMD128::Class},
      {&NewCipher<TCipher_Rijndael>, &THash_RipeMD256::Class},
      {&NewCipher<TCipher_1DES>, &THash_RipeMD128::Class},
      {&NewCipher<TCipher_3TDES>, &THash_RipeMD128::Class},
      {&NewCipher<TCipher_Blowfish>, &THash_RipeMD256::Class},
      {&NewCipher<TCipher_Twofish>, &THash_RipeMD128::Class},
      {&NewCipher<TCipher_Twofish>, &THash_RipeMD256::Class},
      {&NewCipher<TCipher_Square>, &THash_RipeMD128::Class},
  };
  if (cryptoAlgorithm > 7)
    throw EProtection(rtl::Format("Unknown crypto algorithm %d", {int(cryptoAlgorithm)}));
  const Row& row = kTable[cryptoAlgorithm];
  std::shared_ptr<TCipher> c = row.make(password);
  // The hash class must be set before InitKey, which derives the key through it.
  c->SetHashClass(&row.hash());
  c->InitKey(password, c->Vector());
  return c;
}

void TAlgorithmCiphers::Clear() {
  for (auto& c : ciphers_) c.reset();
  // Overwritten before clear(), which by itself only shortens the string and may leave the
  // characters in memory.
  volatile char* p = password_.data();
  for (size_t i = 0; i < password_.size(); ++i) p[i] = 0;
  password_.clear();
}

// Builds a cipher on first use and keeps it while the password stays the same; a new password
// drops all of them, as they were keyed from the old one. The range check comes first, so a bad
// value leaves the cache untouched. The returned reference lasts until Clear or a call with
// another password.
TCipher& TAlgorithmCiphers::Prepared(uint8_t cryptoAlgorithm, const std::string& password) {
  if (cryptoAlgorithm > 7)
    throw EProtection(rtl::Format("Unknown crypto algorithm %d", {int(cryptoAlgorithm)}));
  if (password != password_) {
    Clear();
    password_ = password;
  }
  std::shared_ptr<TCipher>& c = ciphers_[cryptoAlgorithm];
  if (!c) c = MakeAlgorithmCipher(cryptoAlgorithm, password);
  // Done sets the feedback back to the vector, where a fresh cipher starts.
  c->Done();
  return *c;
}

void TAlgorithmCiphers::Encode(uint8_t cryptoAlgorithm, const std::string& password,
                               uint8_t* buffer, int size) {
  Prepared(cryptoAlgorithm, password).EncodeBuffer(buffer, buffer, size);
}

// Takes the buffer exactly as one Encode call produced it: in the feedback modes, a piece from the
// middle would start from the wrong feedback.
void TAlgorithmCiphers::Decode(uint8_t cryptoAlgorithm, const std::string& password,
                               uint8_t* buffer, int size) {
  Prepared(cryptoAlgorithm, password).DecodeBuffer(buffer, buffer, size);
}

}  // namespace qor
