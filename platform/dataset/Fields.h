// The field family: one object per column (data fields) or per computed value (calculated and
// lookup fields) of a dataset, reading and writing the active record of its dataset.
//
// Values travel in two forms. The native form is what a record buffer holds (see NativeSize):
// strings as UTF-8 ended by a zero byte, integers and floats as themselves, booleans as a
// 16-bit 0 or 1, BCD as a Currency count of ten-thousandths, dates as Int32 days with
// 0001-01-01 as day 1, times as Int32 milliseconds since midnight, date-times as a double of
// milliseconds since 0001-01-01, time stamps as TTimeStampData, byte fields as Size bytes (a
// 16-bit length first for ftVarBytes). The value form is what As* and Value take: TDateTime for
// the date and time types, the native form for the others. BLOB fields have no buffer form:
// they go through the dataset's CreateBlobStream.
//
// Text follows the process-wide rtl::FormatSettings at the moment of the call. Conversions that
// fail raise EConvertError naming the field; misuse (no dataset, read-only, wrong state) raises
// EDatabaseError. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Component.h"
#include "platform/dataset/FieldType.h"
#include "platform/rtl/ComponentLink.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"

namespace db {

class TDataSet;
class TField;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

class TField : public TComponent {
 public:
  explicit TField(TFieldType type = ftUnknown, int size = 0);
  // Leaves its dataset, closing it first when it is open (a failure to close goes to
  // ApplicationHandleException).
  ~TField() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Adds the field to the dataset's fields (removing it from the previous one); the dataset
  // must be closed ("Cannot perform this operation on an open dataset").
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string_view name);
  // 1-based column number of a data field in its dataset's field definitions; 0 for the others
  // and before the dataset binds its fields.
  int FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  // Only while the dataset is closed; a string field needs a size above 0 and a var-bytes field
  // one of at most 65535 ("Invalid field size").
  void SetSize(int size);
  bool IsBlob() const { return IsBlobType(dataType_); }
  // Bytes of the native form; 0 for BLOB fields.
  virtual int NativeSize() const;

  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string_view label) { displayLabel_ = std::string(label); }
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth = 0;
  bool Visible = true;
  bool Required = false;
  bool ReadOnly = false;
  // Stored in the field definitions of the dataset it was made for (not a persistent field).
  bool IsDefault() const { return isDefault_; }

  // Lookup fields: the value of LookupResultField of the LookupDataSet row whose
  // LookupKeyFields equal this dataset's KeyFields. The link clears itself when that dataset
  // goes.
  TDataSet* LookupDataSet() const { return lookupDataSet_.Get(); }
  void SetLookupDataSet(TDataSet* dataSet);
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  // Offset of the field's slot (one not-null byte, then the native value) in the calculated
  // area of a record buffer; set when the dataset binds its fields.
  int Offset() const { return offset_; }

  bool IsNull() const;
  // Sets the field null (in a state that may change it).
  void Clear();

  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  rtl::Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(rtl::Currency value) { SetAsCurrencyValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(rtl::TDateTime value) { SetAsDateTimeValue(value); }
  // Null when the field is null.
  rtl::Variant Value() const { return IsNull() ? rtl::Variant::Null() : GetAsVariant(); }
  rtl::Variant AsVariant() const { return Value(); }
  // Null and Empty clear the field.
  void SetValue(const rtl::Variant& value);
  void SetAsVariant(const rtl::Variant& value) { SetValue(value); }

  // Edit text, display text (OnGetText decides both when set); Text setting goes through
  // OnSetText when set. An empty text clears the field.
  std::string Text() const;
  void SetText(const std::string& text);
  std::string DisplayText() const;

  // Native form in and out; GetData answers false for null. With nativeFormat false the buffer
  // is in the value form (see the header comment) and the dataset's DataConvert translates.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate on a value about to be stored (buffer null for null).
  void Validate(const void* buffer);

  // Fired before a value is stored (it may raise to refuse it) and after.
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // The dataset tells the field of value changes (fires OnChange).
  void Change();

 protected:
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual rtl::Currency GetAsCurrency() const;
  virtual void SetAsCurrencyValue(rtl::Currency value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual rtl::TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(rtl::TDateTime value);
  virtual rtl::Variant GetAsVariant() const;
  virtual void SetVarValue(const rtl::Variant& value);
  // The text of the value; displayText selects the display form.
  virtual std::string GetText(bool displayText) const;

  // EConvertError "Cannot access field '<name>' as type <type>".
  [[noreturn]] void AccessError(const char* typeName) const;
  // Only data fields (and calculated ones while computing) may change; raises otherwise.
  void CheckCanWrite() const;
  void SetDataType(TFieldType type) { dataType_ = type; }

 private:
  friend class TDataSet;
  TDataSet* dataSet_ = nullptr;
  rtl::TLink<TDataSet> lookupDataSet_;
  std::string fieldName_;
  std::string displayLabel_;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  TFieldType dataType_;
  int size_;
  int fieldNo_ = 0;
  int offset_ = 0;
  bool isDefault_ = false;
};

// ftString, ftFixedChar, ftWideString, ftFixedWideChar: UTF-8 text of at most Size characters;
// a longer value is cut to its first Size characters ("01-KG" in a 2-character field is "01").
class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = ftString);
  int NativeSize() const override { return Size() * 4 + 1; }
  // Trailing blanks are kept unless FixedChar (ftFixedChar) trims them on read.
  bool FixedChar() const { return DataType() == ftFixedChar || DataType() == ftFixedWideChar; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsStringValue(std::to_string(value)); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsStringValue(std::to_string(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override { SetAsStringValue(value ? "T" : "F"); }
  rtl::TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(rtl::TDateTime value) override;
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsString()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsStringValue(value.AsString()); }
  std::string GetText(bool) const override { return GetAsString(); }
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(int size = 20) : TStringField(size, ftWideString) {}
};

// A GUID in registry form, 38 characters.
class TGuidField : public TStringField {
 public:
  TGuidField() : TStringField(38, ftGuid) {}
};

// Numbers with optional DisplayFormat and EditFormat masks (FormatFloat).
class TNumericField : public TField {
 public:
  using TField::TField;
  std::string DisplayFormat;
  std::string EditFormat;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc. Values outside MinValue..MaxValue (when either is
// set, within the type's own range) or outside the type raise "<value> is not a valid value for
// field '<name>'. The allowed range is <min> to <max>".
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger);
  int NativeSize() const override;
  int64_t MinValue = 0;
  int64_t MaxValue = 0;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsLargeIntValue(value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloatValue(double value) override;
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(rtl::Currency value) override { SetAsFloatValue(value.ToDouble()); }
  bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
  void SetAsBooleanValue(bool value) override { SetAsLargeIntValue(value ? 1 : 0); }
  rtl::Variant GetAsVariant() const override;
  void SetVarValue(const rtl::Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  bool GetValue(int64_t& value) const;
  void RangeError(double value, double min, double max) const;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(ftLargeint) {}
};

// ftFloat and ftCurrency (a float shown as money); Precision significant digits in the general
// format (15).
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TFieldType type = ftFloat);
  int NativeSize() const override { return 8; }
  bool Currency = false;
  int Precision = 15;
  double MinValue = 0;
  double MaxValue = 0;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override { SetAsFloatValue(value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(rtl::Currency value) override { SetAsFloatValue(value.ToDouble()); }
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsFloat()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsFloatValue(value.AsDouble()); }
  std::string GetText(bool displayText) const override;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// ftBCD and ftFMTBcd, held exactly as a Currency count of ten-thousandths.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TFieldType type = ftBCD);
  int NativeSize() const override { return 8; }
  bool Currency = false;
  int Precision = 18;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override {
    SetAsCurrencyValue(rtl::Currency::FromInt(value));
  }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override { return GetAsCurrency().ToDouble(); }
  void SetAsFloatValue(double value) override;
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(rtl::Currency value) override;
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsCurrency()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsCurrencyValue(value.AsCurrency()); }
  std::string GetText(bool displayText) const override;
};

class TFMTBCDField : public TBCDField {
 public:
  TFMTBCDField() : TBCDField(ftFMTBcd) {}
};

// DisplayValues "<true text>;<false text>" (default "True;False"); reading text compares the
// start of either, ignoring case.
class TBooleanField : public TField {
 public:
  TBooleanField();
  int NativeSize() const override { return 2; }
  void SetDisplayValues(std::string_view values);
  const std::string& DisplayValues() const { return displayValues_; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsIntegerValue(int32_t value) override { SetAsBooleanValue(value != 0); }
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsBoolean()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsBooleanValue(value.AsBoolean()); }
  std::string GetText(bool) const override { return GetAsString(); }

 private:
  std::string displayValues_;
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

// ftDateTime, ftDate, ftTime and ftTimeStamp; DisplayFormat (FormatDateTime) or the settings'
// short date and long time.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime);
  int NativeSize() const override;
  std::string DisplayFormat;

 protected:
  std::string GetAsString() const override { return GetText(false); }
  void SetAsStringValue(const std::string& value) override;
  rtl::TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(rtl::TDateTime value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  rtl::Variant GetAsVariant() const override { return rtl::Variant::FromDateTime(GetAsDateTime()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsDateTimeValue(value.AsDateTime()); }
  std::string GetText(bool displayText) const override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
 public:
  TSQLTimeStampField() : TDateTimeField(ftTimeStamp) {}
};

// ftBytes (Size bytes) and ftVarBytes (up to Size bytes, at most 65535, the most its 16-bit
// length counts); AsString is the bytes as a byte string.
class TBinaryField : public TField {
 public:
  explicit TBinaryField(TFieldType type, int size);
  int NativeSize() const override;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsString()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsStringValue(value.AsString()); }
  std::string GetText(bool) const override { return "(Bytes)"; }
};
class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(int size = 16) : TBinaryField(ftBytes, size) {}
};
class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(int size = 16) : TBinaryField(ftVarBytes, size) {}
};

// ftBlob, ftGraphic, ftTypedBinary and the other binary BLOBs; through the dataset's BLOB
// stream. AsString is the content as a byte string.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob);
  int NativeSize() const override { return 0; }
  // Replace the field's content with the stream's (from its start) / write the content to it.
  void LoadFromStream(rtl::TStream& stream);
  void SaveToStream(rtl::TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  bool Modified = false;

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  rtl::Variant GetAsVariant() const override { return rtl::Variant(GetAsString()); }
  void SetVarValue(const rtl::Variant& value) override { SetAsStringValue(value.AsString()); }
  std::string GetText(bool displayText) const override;
};

// ftMemo, ftFmtMemo, ftWideMemo: UTF-8 text; display text "(MEMO)" / "(memo)" for empty, as
// grids show them, unless the caller asks for the text itself. The text passes through the
// dataset's MemoTextToBlob / MemoTextFromBlob (AsString, Value, LoadFromStream and SaveToStream
// all exchange UTF-8); the dataset's BLOB stream holds the form the dataset stores.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::string GetText(bool displayText) const override;
};
class TWideMemoField : public TMemoField {
 public:
  TWideMemoField() : TMemoField(ftWideMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// Bytes of a native value: a string up to and with its zero byte (at most NativeSize), any
// other type its NativeSize.
size_t NativeValueLength(const TField& field, const void* value);

// A new field of the class that serves the type, with that type and size; nullptr for the
// types no field class serves (ftADT, ftCursor, ...). EDatabaseError "Invalid field size" for a
// size its native form cannot hold (a text wider than an int counts, var bytes past 65535).
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size);

}  // namespace db
