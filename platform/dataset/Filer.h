// Streaming a component's properties the way a form keeps them: TWriter writes one component's
// property list into a stream and TReader reads it back into a component. Both are filers
// (TFiler): the component declares its properties to them, the ones it publishes in
// DefinePublished, the others in DefineProperties, each with a routine that reads its value
// and one that writes it, and whether it has anything to write (usually: it differs from the
// ancestor's, the component of the same name in the form this one inherits, or from the
// default when there is none). While a component is being read it holds csLoading and
// csReading; Loaded is called once its whole list has been read.
//
// Stream format (integers little-endian):
//   signature   4 bytes "QPF1"
//   property    name length (1 byte, 1 to 63), the name (ASCII letters, digits, '_', '.'),
//               then one value; properties follow each other in any order
//   end         one 0 byte (a name length of 0)
// A value is a tag byte followed by its payload:
//    0 vaEndOfList   nothing; ends a list or a collection
//    1 vaList        values up to vaEndOfList
//    2 vaNull        nothing                 3 vaEmpty     nothing (an unassigned variant)
//    4 vaFalse       nothing                 5 vaTrue      nothing
//    6 vaInt8        1 byte                  7 vaInt16     2 bytes
//    8 vaInt32       4 bytes                 9 vaInt64     8 bytes
//   10 vaUInt8       1 byte                 11 vaUInt16    2 bytes
//   12 vaUInt32      4 bytes                13 vaSingle    4 bytes IEEE
//   14 vaDouble      8 bytes IEEE           15 vaCurrency  8 bytes, ten-thousandths
//   16 vaDate        8 bytes IEEE, days since 1899-12-30
//   17 vaString      length (4 bytes), UTF-8 text
//   18 vaWString     count of UTF-16 units (4 bytes), 2 bytes each
//   19 vaBinary      length (4 bytes), the bytes
//   20 vaCollection  items up to vaEndOfList; an item is vaList followed by a property list
//                    ended by a 0 byte, as a component's
// Reading trusts nothing: every length is checked against the bytes the stream still holds
// before anything is allocated, texts must be UTF-8, a name must be one the component (or the
// collection item) defines (letter case aside), a value must be of a kind its property takes,
// and a collection holds at most 65535 items. Every fault, a
// cut stream included, raises rtl::EReadError naming the component and property being read;
// the component's state flags are cleared and Loaded is not called. Writing raises
// rtl::EWriteError for a value the format cannot hold.
//
// Not thread-safe; a filer lives for one component's reading or writing. The stream stays the
// caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Component.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

namespace db {

class TParams;
class TReader;
class TWriter;

enum class TValueType : uint8_t {
  vaEndOfList,
  vaList,
  vaNull,
  vaEmpty,
  vaFalse,
  vaTrue,
  vaInt8,
  vaInt16,
  vaInt32,
  vaInt64,
  vaUInt8,
  vaUInt16,
  vaUInt32,
  vaSingle,
  vaDouble,
  vaCurrency,
  vaDate,
  vaString,
  vaWString,
  vaBinary,
  vaCollection,
};

class TFiler {
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(rtl::TStream&)>;

  virtual ~TFiler() = default;
  // The component a written one is compared with; nullptr when there is none (always so for a
  // reader).
  const TComponent* Ancestor() const { return ancestor_; }

  // A property whose value the routines read and write through the filer: the writer writes it
  // only when hasData, and write must write exactly one value.
  virtual void DefineProperty(std::string_view name, TReaderProc read, TWriterProc write,
                              bool hasData) = 0;
  // A property whose value is a run of bytes: write puts them into a stream given to it, read
  // gets a stream holding them (positioned at its start).
  virtual void DefineBinaryProperty(std::string_view name, TStreamProc read, TStreamProc write,
                                    bool hasData) = 0;

 protected:
  explicit TFiler(const TComponent* ancestor) : ancestor_(ancestor) {}

 private:
  const TComponent* ancestor_;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(rtl::TStream& stream, const TComponent* ancestor = nullptr)
      : TFiler(ancestor), stream_(stream) {}

  // The signature, the component's published properties, its defined ones and the end.
  void WriteComponent(TComponent& component);

  void DefineProperty(std::string_view name, TReaderProc read, TWriterProc write,
                      bool hasData) override;
  void DefineBinaryProperty(std::string_view name, TStreamProc read, TStreamProc write,
                            bool hasData) override;

  // Values, for the routines of DefineProperty.
  void WriteBoolean(bool value);
  // In the fewest bytes that hold it (vaInt8 to vaInt64).
  void WriteInteger(int64_t value);
  // UTF-8 text; EWriteError when it is not.
  void WriteString(std::string_view value);
  // Every kind but an array (EWriteError); a String variant that is no UTF-8 text (a BLOB
  // parameter's bytes) goes as vaBinary and reads back as a String variant.
  void WriteVariant(const rtl::Variant& value);
  void WriteListBegin() { WriteTag(TValueType::vaList); }
  void WriteListEnd() { WriteTag(TValueType::vaEndOfList); }
  // The parameters as a collection: per parameter its Name, DataType, ParamType and, when it
  // is bound, its Value.
  void WriteCollection(const TParams& params);

 private:
  void WriteTag(TValueType tag);
  void WriteName(std::string_view name);
  void WriteBytes(const void* data, size_t size);
  void WriteLength(size_t length);

  rtl::TStream& stream_;
};

class TReader : public TFiler {
 public:
  // Reads from the stream's position to at most its end.
  explicit TReader(rtl::TStream& stream);

  // Reads a property list written by TWriter::WriteComponent into the component.
  void ReadComponent(TComponent& component);
  // Reads a form: the property lists of its components one after the other, as WriteComponent
  // wrote them in turn, and only then calls Loaded on each in the order read, so that a
  // reference to another component of the form is resolved (and a dataset opened) when every
  // component holds its properties. On a fault, in a list or in a Loaded, the components whose
  // Loaded has not run are left out of their loading state without it.
  void ReadComponents(const std::vector<TComponent*>& components);

  // While ReadComponent gathers the component's definitions: remembers the read routine.
  void DefineProperty(std::string_view name, TReaderProc read, TWriterProc write,
                      bool hasData) override;
  void DefineBinaryProperty(std::string_view name, TStreamProc read, TStreamProc write,
                            bool hasData) override;

  // Values, for the routines of DefineProperty. Each raises EReadError for a value of another
  // kind.
  TValueType NextValue();  // the next value's tag, not taken
  bool ReadBoolean();
  int64_t ReadInteger();  // vaInt8 to vaUInt32 and vaInt64
  std::string ReadString();
  rtl::Variant ReadVariant();
  void ReadListBegin();
  bool EndOfList() { return NextValue() == TValueType::vaEndOfList; }
  void ReadListEnd();
  // Replaces the parameters by the collection's, all or (on a fault) none.
  void ReadCollection(TParams& params);
  // Raises EReadError naming the component and property being read, for a value the
  // property's routine refuses.
  [[noreturn]] void Fail(std::string_view what) const;

 private:
  struct Definition {
    std::string name;
    TReaderProc read;
    TStreamProc readBinary;
  };

  void Need(uint64_t count) const;
  void ReadBytes(void* data, size_t size);
  uint8_t ReadByte();
  TValueType ReadTag();
  size_t ReadLength();
  std::string ReadUtf8(size_t length);
  // A property name; empty at the end of a list of properties.
  std::string ReadName();
  void ReadProperty(const std::string& name);
  // A component's property list, leaving it in csLoading for Loaded.
  void ReadProperties(TComponent& component);

  rtl::TStream& stream_;
  uint64_t left_;
  std::vector<Definition> definitions_;
  // What is being read, for the error's text.
  std::string component_;
  std::string property_;
};

}  // namespace db
