// Text forms of binary data: a family of stateless format classes identified by numeric ids and a
// process-wide registry of them. MIME base64 is the one the engine uses (SQL export of BLOBs and
// the MimeToBin function); hexadecimal, UU and XX are registered by id and name only.
#pragma once

#include <string>
#include <vector>

#include "engine/core/QorException.h"

namespace qor {

// The id that stands for the default format (MIME base64) wherever a format id is taken.
constexpr int kDefaultFormatId = -1;
constexpr int DefaultStringFormat = 4196;

// The root format copies bytes unchanged both ways and accepts every input. Objects carry no
// state; the static Class() of each format is the one instance the registry lists.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  // Value points at Len bytes; a negative Len means up to the first zero byte.
  virtual std::string ToStr(const char* value, int len) const;  // text in this format to bytes
  virtual std::string StrTo(const char* value, int len) const;  // bytes to text in this format
  virtual std::string Name() const { return "copy Input to Output"; }
  virtual int Format() const { return 1; }
  // ToStr true asks about text to be turned into bytes.
  virtual bool IsValid(const char* value, int len, bool toStr) const { return true; }

  static const TStringFormat& Class();
};

// Registered by id and name only: every conversion fails with "Not implemented".
class TStringFormat_HEX : public TStringFormat {
 public:
  std::string ToStr(const char* value, int len) const override;
  std::string StrTo(const char* value, int len) const override;
  std::string Name() const override { return "Hexadecimal"; }
  int Format() const override { return 16; }
  // Text is valid when every character is in the alphabet; bytes always are.
  bool IsValid(const char* value, int len, bool toStr) const override;
  // The format's alphabet.
  virtual std::string CharTable() const;
  static const TStringFormat& Class();
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  std::string Name() const override { return "Hexadecimal lowercase"; }
  int Format() const override { return 1016; }
  std::string CharTable() const override;
  static const TStringFormat& Class();
};

// MIME base64 of RFC 4648 on one line. ToStr accepts text without its "=" padding and, called
// directly, does not check its input: characters outside the alphabet are skipped.
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  std::string ToStr(const char* value, int len) const override;
  std::string StrTo(const char* value, int len) const override;
  std::string Name() const override { return "MIME Base 64"; }
  int Format() const override { return 4196; }
  std::string CharTable() const override;
  static const TStringFormat& Class();
};

class TStringFormat_UU : public TStringFormat {
 public:
  std::string ToStr(const char* value, int len) const override;
  std::string StrTo(const char* value, int len) const override;
  std::string Name() const override { return "UU Coding"; }
  int Format() const override { return 21845; }
  bool IsValid(const char* value, int len, bool toStr) const override;
  virtual std::string CharTable() const;
  static const TStringFormat& Class();
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  std::string Name() const override { return "XX Coding"; }
  int Format() const override { return 22616; }
  std::string CharTable() const override;
  static const TStringFormat& Class();
};

// Registers the classes in order: one whose id is already listed takes that entry's place, one
// with id -1 is skipped. The six formats above are registered on first use of the registry.
void AddStringFormats(const std::vector<const TStringFormat*>& classes);
// The registered class with that id (-1 becomes 4196), or null.
const TStringFormat* FindStringFormat(int id);
// The registered classes in order.
std::vector<const TStringFormat*> StringFormatRegistry();

// Bytes to text through the registry: empty for null Value, id 0 or no bytes; EStringFormat
// "String Format \"%d\" not exists." for an unknown id, "Input can not be convert to %s Format."
// for input the format refuses. Thread-safe.
std::string BytesToFormatText(const void* value, int len, int id);
// Text to bytes through the registry; refused input: "Input is not an valid %s Format.".
std::string FormatTextToBytes(const void* value, int len, int id);

}  // namespace qor
