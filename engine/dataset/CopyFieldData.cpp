#include "engine/dataset/CopyFieldData.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/DataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

bool SameNativeForm(const db::TField& a, const db::TField& b) {
  return a.DataType() == b.DataType() && a.NativeSize() == b.NativeSize();
}

bool IsMemo(const db::TField& field) {
  return field.DataType() == db::ftMemo || field.DataType() == db::ftFmtMemo ||
         field.DataType() == db::ftWideMemo;
}

// Whether the two BLOB streams' bytes mean the same: both binary, or both memos that engine
// datasets keep in the same stored form. A memo otherwise goes as its text, which each side
// stores in its own form (a MEMO's Windows-1252 bytes are no WIDEMEMO's UTF-16).
bool SameStoredForm(const db::TField& source, const db::TField& dest) {
  if (!IsMemo(source) && !IsMemo(dest)) return true;
  const auto* from = dynamic_cast<const TQorDataSet*>(source.DataSet());
  const auto* to = dynamic_cast<const TQorDataSet*>(dest.DataSet());
  return from && to && IsMemo(source) && IsMemo(dest) &&
         from->BlobStorageType(source) == to->BlobStorageType(dest);
}

bool IsText(const db::TField& field) {
  switch (field.DataType()) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
    case db::ftFixedWideChar:
      return true;
    default:
      return IsMemo(field);
  }
}

// A text becomes a logical value only as the words the conversions to text write (TRUE, FALSE,
// 1, 0, in any case), as a BOOLEAN column stores it; any other text is refused instead of
// becoming false.
bool LogicalWord(const db::TField& field) {
  const std::string text = field.AsString();
  const std::string word = rtl::UpperCase(text);
  if (word == "TRUE" || word == "1") return true;
  if (word == "FALSE" || word == "0") return false;
  throw rtl::EConvertError("'" + text + "' is not a valid boolean value for field '" +
                           field.FieldName() + "'");
}

}  // namespace

void CopyFieldData(db::TField& source, db::TField& dest) {
  if (source.IsNull()) {
    dest.Clear();
    return;
  }
  if (dest.IsBlob()) {
    if (!source.IsBlob() || !SameStoredForm(source, dest)) {
      dest.SetAsString(source.AsString());
      return;
    }
    std::unique_ptr<rtl::TStream> in =
        source.DataSet()->CreateBlobStream(&source, db::TBlobStreamMode::bmRead);
    std::unique_ptr<rtl::TStream> out =
        dest.DataSet()->CreateBlobStream(&dest, db::TBlobStreamMode::bmWrite);
    if (!in || !out) {
      dest.SetAsString(source.AsString());
      return;
    }
    out->SetSize(0);
    in->Seek(0, rtl::TSeekOrigin::soBeginning);
    out->CopyFrom(*in, in->GetSize());
    return;  // the writing stream stores its bytes when it goes
  }
  switch (dest.DataType()) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
    case db::ftFixedWideChar:
    case db::ftGuid:
      dest.SetAsString(source.AsString());
      break;
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftWord:
    case db::ftAutoInc:
    case db::ftLargeint:
      dest.SetAsLargeInt(source.AsLargeInt());
      break;
    case db::ftFloat:
      dest.SetAsFloat(source.AsFloat());
      break;
    case db::ftCurrency:
    case db::ftBCD:
    case db::ftFMTBcd:
      dest.SetAsCurrency(source.AsCurrency());
      break;
    case db::ftBoolean:
      dest.SetAsBoolean(IsText(source) ? LogicalWord(source) : source.AsBoolean());
      break;
    case db::ftDate:
    case db::ftTime:
    case db::ftDateTime:
    case db::ftTimeStamp:
      if (SameNativeForm(source, dest)) {
        std::vector<char> native(static_cast<size_t>(source.NativeSize()));
        source.GetData(native.data());
        dest.SetData(native.data());
      } else {
        dest.SetAsDateTime(source.AsDateTime());
      }
      break;
    case db::ftBytes:
    case db::ftVarBytes:
      if (SameNativeForm(source, dest)) {
        std::vector<char> native(static_cast<size_t>(source.NativeSize()));
        source.GetData(native.data());
        dest.SetData(native.data());
      } else {
        dest.SetValue(source.Value());
      }
      break;
    default:
      dest.SetValue(source.Value());
      break;
  }
}

}  // namespace qor
