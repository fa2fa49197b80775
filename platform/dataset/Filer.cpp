/*
 * Turns a component's properties into a compact tagged byte stream and back. A component is a
 * four-byte signature, then pairs of name and value, then a zero byte; a name is a length byte and
 * its characters, a value usually a tag byte and its payload. Both directions run the component's
 * DefinePublished and DefineProperties: the writer emits each property as it is defined, while the
 * reader first collects the callbacks and then calls them in the order the stream names them. The
 * reader tracks the bytes left in left_, so that a false length fails before room is allocated for
 * it.
 */
#include "platform/dataset/Filer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/dataset/Params.h"
#include "platform/rtl/Text.h"

namespace db {

namespace {

constexpr char kSignature[4] = {'Q', 'P', 'F', '1'};
constexpr size_t kMaxNameLength = 63;
// ReadTag refuses tags above this one, so a tag added to TValueType after vaCollection cannot be
// read until this constant follows.
constexpr uint8_t kLastTag = static_cast<uint8_t>(TValueType::vaCollection);

// Numbers are copied to and from the stream as they lie in memory, with no byte swapping, so
// another byte order would give a different format.
static_assert(std::endian::native == std::endian::little, "the stream form is little-endian");

bool IsPropertyNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Writer and reader both apply this rule. An empty name must stay invalid because a zero length
// byte marks the end of the properties.
bool IsValidPropertyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name)
    if (!IsPropertyNameChar(c)) return false;
  return true;
}

// Copying instead of casting the pointer avoids alignment and aliasing trouble, as the buffer is
// only a char array. It must hold at least sizeof(T) bytes.
template <class T>
T LittleEndianValue(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

// ---- TWriter ----------------------------------------------------------------------------------

void TWriter::WriteBytes(const void* data, size_t size) {
  stream_.WriteBuffer(data, static_cast<int64_t>(size));
}

void TWriter::WriteTag(TValueType tag) {
  const auto byte = static_cast<uint8_t>(tag);
  WriteBytes(&byte, 1);
}

// Lengths take four bytes, so 5 goes out as 05 00 00 00. The check comes before the cast, which
// would otherwise drop the upper bits and write a wrong length.
void TWriter::WriteLength(size_t length) {
  if (length > std::numeric_limits<uint32_t>::max())
    throw rtl::EWriteError("A value of more than 4 GB cannot be streamed");
  const auto n = static_cast<uint32_t>(length);
  WriteBytes(&n, 4);
}

void TWriter::WriteName(std::string_view name) {
  if (!IsValidPropertyName(name))
    throw rtl::EWriteError("'" + std::string(name) + "' is not a valid property name");
  const auto n = static_cast<uint8_t>(name.size());
  WriteBytes(&n, 1);
  WriteBytes(name.data(), name.size());
}

// The stream order is the order of the component's definitions, since the writer's DefineProperty
// writes at once. ReadName takes the closing zero byte for an empty name, which ends the reading
// loop.
void TWriter::WriteComponent(TComponent& component) {
  WriteBytes(kSignature, sizeof kSignature);
  component.DefinePublished(*this);
  component.DefineProperties(*this);
  const uint8_t end = 0;
  WriteBytes(&end, 1);
}

// A property without data leaves no trace, so on reading its callback is not called. No length is
// stored for the property as a whole: the read callback must consume exactly what the write
// callback wrote, or the next name is read from the wrong place.
void TWriter::DefineProperty(std::string_view name, TReaderProc, TWriterProc write, bool hasData) {
  if (!hasData) return;
  WriteName(name);
  write(*this);
}

void TWriter::DefineBinaryProperty(std::string_view name, TStreamProc, TStreamProc write,
                                   bool hasData) {
  if (!hasData) return;
  // The content is gathered in memory first because its length goes before it. This also means
  // that a callback that raises leaves nothing of this property in the stream, not even its name.
  rtl::TMemoryStream bytes;
  write(bytes);
  WriteName(name);
  WriteTag(TValueType::vaBinary);
  WriteLength(bytes.Bytes().size());
  WriteBytes(bytes.Bytes().data(), bytes.Bytes().size());
}

void TWriter::WriteBoolean(bool value) {
  WriteTag(value ? TValueType::vaTrue : TValueType::vaFalse);
}

// Picks the narrowest signed form that holds the value: 100 takes vaInt8, 200 takes vaInt16 and
// 40000 takes vaInt32. The width therefore depends on the value, and ReadInteger has to accept
// them all.
void TWriter::WriteInteger(int64_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    WriteTag(TValueType::vaInt8);
    const auto v = static_cast<int8_t>(value);
    WriteBytes(&v, 1);
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    WriteTag(TValueType::vaInt16);
    const auto v = static_cast<int16_t>(value);
    WriteBytes(&v, 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteTag(TValueType::vaInt32);
    const auto v = static_cast<int32_t>(value);
    WriteBytes(&v, 4);
  } else {
    WriteTag(TValueType::vaInt64);
    WriteBytes(&value, 8);
  }
}

void TWriter::WriteString(std::string_view value) {
  // Checked before the tag is written, because ReadUtf8 would refuse such a text on the way back.
  if (!rtl::IsValidUtf8(value)) throw rtl::EWriteError("A text to be streamed is not UTF-8");
  WriteTag(TValueType::vaString);
  WriteLength(value.size());
  WriteBytes(value.data(), value.size());
}

void TWriter::WriteVariant(const rtl::Variant& value) {
  // Each kind keeps its own tag, so that the value read back is of the kind written.
  using rtl::VarType;
  // The payload is as wide as the type passed in, so the casts in the calls below decide the
  // format. Each must match the width ReadVariant reads for the same tag.
  auto fixed = [this](TValueType tag, const auto& v) {
    WriteTag(tag);
    WriteBytes(&v, sizeof v);
  };
  switch (value.Type()) {
    case VarType::Empty:
      WriteTag(TValueType::vaEmpty);
      break;
    case VarType::Null:
      WriteTag(TValueType::vaNull);
      break;
    case VarType::Boolean:
      WriteBoolean(value.AsBoolean());
      break;
    case VarType::Integer:
      fixed(TValueType::vaInt32, static_cast<int32_t>(value.AsInteger()));
      break;
    case VarType::Int64:
      fixed(TValueType::vaInt64, value.AsInt64());
      break;
    case VarType::ShortInt:
      fixed(TValueType::vaInt8, static_cast<int8_t>(value.AsInteger()));
      break;
    case VarType::Smallint:
      fixed(TValueType::vaInt16, static_cast<int16_t>(value.AsInteger()));
      break;
    case VarType::Byte:
      fixed(TValueType::vaUInt8, static_cast<uint8_t>(value.AsInteger()));
      break;
    case VarType::Word:
      fixed(TValueType::vaUInt16, static_cast<uint16_t>(value.AsInteger()));
      break;
    case VarType::LongWord:
      fixed(TValueType::vaUInt32, static_cast<uint32_t>(value.AsInt64()));
      break;
    case VarType::Single:
      fixed(TValueType::vaSingle, static_cast<float>(value.AsDouble()));
      break;
    case VarType::Double:
      fixed(TValueType::vaDouble, value.AsDouble());
      break;
    case VarType::Currency:
      // The scaled integer is written rather than a double, so the amount comes back exactly
      // through Currency::FromRaw.
      fixed(TValueType::vaCurrency, value.AsCurrency().Raw());
      break;
    case VarType::DateTime:
      fixed(TValueType::vaDate, static_cast<double>(value.AsDateTime()));
      break;
    case VarType::String: {
      const std::string text = value.AsString();
      if (rtl::IsValidUtf8(text)) {
        WriteString(text);
      } else {
        // A string variant may hold plain bytes, as the value of a binary or BLOB field does.
        // Under vaString the reader would reject them; under vaBinary they come back as a string
        // variant unchecked.
        WriteTag(TValueType::vaBinary);
        WriteLength(text.size());
        WriteBytes(text.data(), text.size());
      }
      break;
    }
    case VarType::WideString: {
      const std::u16string text = value.AsWideString();
      WriteTag(TValueType::vaWString);
      // This length counts 16-bit units, not bytes: a text of 3 units writes 3 and then 6 bytes.
      WriteLength(text.size());
      for (char16_t unit : text) {
        const auto u = static_cast<uint16_t>(unit);
        WriteBytes(&u, 2);
      }
      break;
    }
    case VarType::Array:
      throw rtl::EWriteError("A variant array cannot be streamed");
  }
}

// Each parameter is a list start, then name and value pairs closed by a zero byte as in a
// component, but without a signature. The list end after the last item closes the collection, so
// no count is stored.
void TWriter::WriteCollection(const TParams& params) {
  WriteTag(TValueType::vaCollection);
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    WriteListBegin();
    WriteName("Name");
    WriteString(p.Name);
    WriteName("DataType");
    WriteInteger(p.DataType);
    WriteName("ParamType");
    WriteInteger(static_cast<int>(p.ParamType));
    // An unbound parameter writes no Value, and ReadCollection then does not call SetValue for it.
    if (p.Bound) {
      WriteName("Value");
      WriteVariant(p.Value());
    }
    const uint8_t end = 0;
    WriteBytes(&end, 1);
  }
  WriteListEnd();
}

// ---- TReader ----------------------------------------------------------------------------------

TReader::TReader(rtl::TStream& stream) : TFiler(nullptr), stream_(stream) {
  // Reading starts where the stream stands: with size 100 and position 40, 60 bytes are left. A
  // position at or past the end gives 0 instead of a wrapped unsigned number. Only the reader's
  // own reads adjust left_, so moving the stream by other means puts the two out of step.
  const int64_t size = stream.GetSize();
  const int64_t position = stream.Position();
  left_ = size > position ? static_cast<uint64_t>(size - position) : 0;
}

// Builds the place from whatever is known: component Query1 and property SQL give "Error reading
// Query1.SQL: ...", and with neither the text says "component".
void TReader::Fail(std::string_view what) const {
  std::string where = component_;
  if (!property_.empty()) where += (where.empty() ? "" : ".") + property_;
  throw rtl::EReadError("Error reading " + (where.empty() ? std::string("component") : where) +
                        ": " + std::string(what));
}

// Only compares and consumes nothing, so callers can test a size before they allocate for it.
void TReader::Need(uint64_t count) const {
  if (count > left_) Fail("the stream ends within a value");
}

void TReader::ReadBytes(void* data, size_t size) {
  Need(size);
  stream_.ReadBuffer(data, static_cast<int64_t>(size));
  left_ -= size;
}

uint8_t TReader::ReadByte() {
  uint8_t b;
  ReadBytes(&b, 1);
  return b;
}

TValueType TReader::ReadTag() {
  const uint8_t tag = ReadByte();
  if (tag > kLastTag) Fail("unknown value tag " + std::to_string(tag));
  return static_cast<TValueType>(tag);
}

// Looks at the next tag without consuming it. The stream position and left_ must both go back by
// one byte, and the stream has to be seekable.
TValueType TReader::NextValue() {
  const TValueType tag = ReadTag();
  stream_.Seek(-1, rtl::TSeekOrigin::soCurrent);
  ++left_;
  return tag;
}

// For lengths counted in bytes. The four length bytes are already taken off left_ at the check, so
// a length of 10 with 8 bytes after it fails.
size_t TReader::ReadLength() {
  uint32_t n;
  ReadBytes(&n, 4);
  // Checked here, before the caller allocates room for it.
  Need(n);
  return n;
}

// Allocates before ReadBytes checks the size, so the length should come from ReadLength, which has
// checked it.
std::string TReader::ReadUtf8(size_t length) {
  std::string text(length, '\0');
  ReadBytes(text.data(), length);
  if (!rtl::IsValidUtf8(text)) Fail("a text is not UTF-8");
  return text;
}

// An empty result is the end mark, not an error; the loops in ReadCollection and ReadProperties
// stop on it.
std::string TReader::ReadName() {
  const uint8_t n = ReadByte();
  if (n == 0) return {};
  if (n > kMaxNameLength) Fail("a property name is longer than 63 bytes");
  std::string name(n, '\0');
  ReadBytes(name.data(), n);
  if (!IsValidPropertyName(name)) Fail("a property name holds characters no name has");
  return name;
}

bool TReader::ReadBoolean() {
  switch (ReadTag()) {
    case TValueType::vaFalse:
      return false;
    case TValueType::vaTrue:
      return true;
    default:
      Fail("a Boolean value was expected");
  }
}

// Accepts each integer tag, whatever width the writer chose. The tag also decides the sign: the
// byte FF is -1 under vaInt8 and 255 under vaUInt8.
int64_t TReader::ReadInteger() {
  const TValueType tag = ReadTag();
  unsigned char b[8];
  switch (tag) {
    case TValueType::vaInt8:
      ReadBytes(b, 1);
      return LittleEndianValue<int8_t>(b);
    case TValueType::vaInt16:
      ReadBytes(b, 2);
      return LittleEndianValue<int16_t>(b);
    case TValueType::vaInt32:
      ReadBytes(b, 4);
      return LittleEndianValue<int32_t>(b);
    case TValueType::vaInt64:
      ReadBytes(b, 8);
      return LittleEndianValue<int64_t>(b);
    case TValueType::vaUInt8:
      ReadBytes(b, 1);
      return LittleEndianValue<uint8_t>(b);
    case TValueType::vaUInt16:
      ReadBytes(b, 2);
      return LittleEndianValue<uint16_t>(b);
    case TValueType::vaUInt32:
      ReadBytes(b, 4);
      return LittleEndianValue<uint32_t>(b);
    default:
      Fail("an integer value was expected");
  }
}

std::string TReader::ReadString() {
  if (ReadTag() != TValueType::vaString) Fail("a text value was expected");
  return ReadUtf8(ReadLength());
}

rtl::Variant TReader::ReadVariant() {
  const TValueType tag = ReadTag();
  unsigned char b[8];
  switch (tag) {
    case TValueType::vaNull:
      return rtl::Variant::Null();
    case TValueType::vaEmpty:
      return rtl::Variant();
    case TValueType::vaFalse:
      return rtl::Variant(false);
    case TValueType::vaTrue:
      return rtl::Variant(true);
    case TValueType::vaInt8:
      ReadBytes(b, 1);
      return rtl::Variant::FromShortInt(LittleEndianValue<int8_t>(b));
    case TValueType::vaInt16:
      ReadBytes(b, 2);
      return rtl::Variant::FromSmallint(LittleEndianValue<int16_t>(b));
    case TValueType::vaInt32:
      ReadBytes(b, 4);
      return rtl::Variant(static_cast<int>(LittleEndianValue<int32_t>(b)));
    case TValueType::vaInt64:
      ReadBytes(b, 8);
      return rtl::Variant(static_cast<long long>(LittleEndianValue<int64_t>(b)));
    case TValueType::vaUInt8:
      ReadBytes(b, 1);
      return rtl::Variant::FromByte(LittleEndianValue<uint8_t>(b));
    case TValueType::vaUInt16:
      ReadBytes(b, 2);
      return rtl::Variant::FromWord(LittleEndianValue<uint16_t>(b));
    case TValueType::vaUInt32:
      ReadBytes(b, 4);
      return rtl::Variant::FromLongWord(LittleEndianValue<uint32_t>(b));
    case TValueType::vaSingle:
      ReadBytes(b, 4);
      return rtl::Variant::FromSingle(LittleEndianValue<float>(b));
    case TValueType::vaDouble:
      ReadBytes(b, 8);
      return rtl::Variant(LittleEndianValue<double>(b));
    case TValueType::vaCurrency:
      ReadBytes(b, 8);
      return rtl::Variant(rtl::Currency::FromRaw(LittleEndianValue<int64_t>(b)));
    case TValueType::vaDate:
      ReadBytes(b, 8);
      return rtl::Variant::FromDateTime(LittleEndianValue<double>(b));
    case TValueType::vaString:
      return rtl::Variant(ReadUtf8(ReadLength()));
    case TValueType::vaBinary: {
      std::string bytes(ReadLength(), '\0');
      ReadBytes(bytes.data(), bytes.size());
      return rtl::Variant(std::move(bytes));
    }
    case TValueType::vaWString: {
      uint32_t count;
      ReadBytes(&count, 4);
      // ReadLength would check only one byte per unit, so the count is read and checked here. The
      // product is taken in 64 bits: 0x80000000 units doubled would wrap to 0 in 32 bits and pass.
      Need(uint64_t(count) * 2);
      std::u16string text(count, u'\0');
      for (char16_t& unit : text) {
        ReadBytes(b, 2);
        unit = static_cast<char16_t>(LittleEndianValue<uint16_t>(b));
      }
      return rtl::Variant::FromWideString(std::move(text));
    }
    default:
      Fail("a simple value was expected");
  }
}

void TReader::ReadListBegin() {
  if (ReadTag() != TValueType::vaList) Fail("a list was expected");
}

void TReader::ReadListEnd() {
  if (ReadTag() != TValueType::vaEndOfList) Fail("the end of a list was expected");
}

void TReader::ReadCollection(TParams& params) {
  if (ReadTag() != TValueType::vaCollection) Fail("a collection was expected");
  // Items are read into a local set and assigned at the end, so a failure midway leaves the
  // caller's parameters as they were.
  TParams read;
  while (!EndOfList()) {
    // A query counts its parameters in 16 bits.
    if (read.Count() == 0xFFFF) Fail("a collection holds more than 65535 items");
    ReadListBegin();
    TParam& p = read.CreateParam(ftUnknown, "", TParamType::ptUnknown);
    // The value is given after the item's other properties, whatever their order in the
    // stream: it keeps the data type read (and takes its own kind when there was none), so an
    // item reads the same when written again.
    std::optional<rtl::Variant> value;
    for (std::string name = ReadName(); !name.empty(); name = ReadName()) {
      if (rtl::SameText(name, "Name")) {
        p.Name = ReadString();
      } else if (rtl::SameText(name, "DataType")) {
        const int64_t type = ReadInteger();
        // ReadInteger can return any 64-bit number, so the range is tested before the cast. A
        // field type added after ftWideMemo needs this bound moved.
        if (type < 0 || type > ftWideMemo) Fail("a parameter's data type is out of range");
        p.DataType = static_cast<TFieldType>(type);
      } else if (rtl::SameText(name, "ParamType")) {
        const int64_t type = ReadInteger();
        if (type < 0 || type > static_cast<int>(TParamType::ptResult))
          Fail("a parameter's type is out of range");
        p.ParamType = static_cast<TParamType>(type);
      } else if (rtl::SameText(name, "Value")) {
        value = ReadVariant();
      } else {
        Fail("a parameter has no property " + name);
      }
    }
    if (value) p.SetValue(*value);
  }
  ReadListEnd();
  params = read;
}

// Only records the callback; ReadProperty calls it when the stream names the property. What the
// callback refers to must live until then.
void TReader::DefineProperty(std::string_view name, TReaderProc read, TWriterProc, bool) {
  definitions_.push_back({std::string(name), std::move(read), nullptr});
}

void TReader::DefineBinaryProperty(std::string_view name, TStreamProc read, TStreamProc, bool) {
  definitions_.push_back({std::string(name), nullptr, std::move(read)});
}

// Names match regardless of case, and the first definition wins when two share a name. The
// callback must not define further properties on this reader, since growing definitions_ would
// invalidate the entry in use.
void TReader::ReadProperty(const std::string& name) {
  for (const Definition& d : definitions_) {
    if (!rtl::SameText(d.name, name)) continue;
    if (d.read) {
      d.read(*this);
    } else {
      if (ReadTag() != TValueType::vaBinary) Fail("binary data was expected");
      rtl::TMemoryStream bytes;
      std::string data(ReadLength(), '\0');
      ReadBytes(data.data(), data.size());
      bytes.WriteText(data);
      // Writing left the position at the end; the callback expects to read from the start.
      bytes.SetPosition(0);
      d.readBinary(bytes);
    }
    return;
  }
  // Unknown properties are refused, not skipped, so a component must go on defining each name that
  // its stored streams contain.
  Fail("property " + name + " does not exist");
}

void TReader::ReadProperties(TComponent& component) {
  component_ = component.Name();
  property_.clear();
  char signature[sizeof kSignature];
  ReadBytes(signature, sizeof signature);
  if (std::memcmp(signature, kSignature, sizeof signature) != 0)
    Fail("the stream holds no component");
  // Drops definitions left by an earlier component, so that its callbacks cannot answer for this
  // one.
  definitions_.clear();
  component.DefinePublished(*this);
  component.DefineProperties(*this);
  const unsigned flags = csLoading | csReading;
  // Remembers which of the two flags were already set, so that a failure restores exactly those: a
  // component that was loading before stays so, and another loses both.
  const unsigned had = component.state_ & flags;
  component.state_ |= flags;
  try {
    for (std::string name = ReadName(); !name.empty(); name = ReadName()) {
      // Kept for Fail, so that an error inside a callback names the property.
      property_ = name;
      ReadProperty(name);
      property_.clear();
    }
  } catch (...) {
    component.state_ = (component.state_ & ~flags) | had;
    definitions_.clear();
    throw;
  }
  definitions_.clear();
  // csLoading stays set on purpose: the component counts as loading until the caller runs Loaded.
  component.state_ &= ~unsigned(csReading);
}

void TReader::ReadComponent(TComponent& component) {
  ReadProperties(component);
  component.Loaded();
}

// Reads the components one after another from the same stream, so the vector must follow the order
// in which they were written and hold no null. Loaded runs in a second pass, when the properties
// of the whole set are in place, so one component's Loaded can rely on those of another.
void TReader::ReadComponents(const std::vector<TComponent*>& components) {
  try {
    for (TComponent* c : components) ReadProperties(*c);
    for (TComponent* c : components) c->Loaded();
  } catch (...) {
    // Those read and not yet loaded leave their loading state (Loaded clears it of the others).
    for (TComponent* c : components) c->state_ &= ~unsigned(csLoading | csReading);
    throw;
  }
}

}  // namespace db
