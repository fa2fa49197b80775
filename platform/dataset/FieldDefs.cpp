/*
 * Holds a dataset's field and index definitions and finds them by position, by name or, for
 * indexes, by leading fields. Names are compared ignoring case, and field lists are split at
 * semicolons before comparing. Definitions sit behind unique_ptr, so references handed out survive
 * later additions but not Clear or Assign. Update reads from the dataset once and then rests until
 * Updated is reset; of the lookups, only those by index fields call it themselves.
 */
#include "platform/dataset/FieldDefs.h"

#include "platform/dataset/Component.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Text.h"

namespace db {

// "A; B;;C" gives A, B and C. An empty text or a trailing ';' yields an empty last piece, which is
// dropped, and i then passes size() and ends the loop.
std::vector<std::string> SplitFieldNames(std::string_view fields) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= fields.size()) {
    size_t j = fields.find(';', i);
    if (j == std::string_view::npos) j = fields.size();
    std::string name = rtl::Trim(fields.substr(i, j - i));
    if (!name.empty()) out.push_back(std::move(name));
    i = j + 1;
  }
  return out;
}

namespace {

// Compares whole names, so "ID" is not found in "ID2;NAME".
bool ListHas(std::string_view list, std::string_view name) {
  for (const auto& n : SplitFieldNames(list))
    if (rtl::AnsiSameText(n, name)) return true;
  return false;
}

}  // namespace

TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError("Field index out of range");
  return *items_[static_cast<size_t>(index)];
}

TFieldDef& TFieldDefs::Add(std::string_view name, TFieldType type, int size, bool required) {
  if (IndexOf(name) >= 0) throw EDatabaseError("Duplicate field name '" + std::string(name) + "'");
  auto def = std::make_unique<TFieldDef>();
  def->Name = std::string(name);
  def->DataType = type;
  def->Size = size;
  def->Required = required;
  // Taken before the push, so the first definition gets 1.
  def->FieldNo = Count() + 1;
  items_.push_back(std::move(def));
  return *items_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (rtl::AnsiSameText(items_[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = FindDef(name);
  // The dereference below relies on this call raising.
  if (!def) DatabaseErrorFmt("Field '%s' not found", name, dataSet_);
  return *def;
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  // Without this test, clearing would destroy the very definitions to be copied.
  if (&other == this) return;
  items_.clear();
  // Copies each definition, so the two lists share nothing; dataSet_ and Updated keep their
  // values.
  for (const auto& d : other.items_) items_.push_back(std::make_unique<TFieldDef>(*d));
}

void TFieldDefs::Update() {
  if (Updated || !dataSet_) return;
  dataSet_->InternalInitFieldDefs();
  // Set only after the read succeeds, so an exception leaves the next call to try again.
  Updated = true;
}

bool TIndexDef::IsDescending(std::string_view field) const {
  return HasOption(ixDescending) || ListHas(DescFields, field);
}

bool TIndexDef::IsCaseInsensitive(std::string_view field) const {
  return HasOption(ixCaseInsensitive) || ListHas(CaseInsFields, field);
}

TIndexDef& TIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

TIndexDef& TIndexDefs::Add(std::string_view name, std::string_view fields, unsigned options) {
  if (IndexOf(name) >= 0) throw EDatabaseError("Duplicate name '" + std::string(name) + "'");
  auto def = std::make_unique<TIndexDef>();
  def->Name = std::string(name);
  // An expression index keeps the text in Expression and leaves Fields empty.
  if (options & ixExpression)
    def->Expression = std::string(fields);
  else
    def->Fields = std::string(fields);
  def->Options = options;
  items_.push_back(std::move(def));
  return *items_.back();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (rtl::AnsiSameText(items_[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt("Index '%s' not found", name, dataSet_);
  return *items_[static_cast<size_t>(i)];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  for (const auto& def : items_) {
    // Only the option for the whole index is tested here; DescFields is not looked at.
    if (def->Options & (ixDescending | ixExpression)) continue;
    // One-sided: when caseInsensitive is false, an index with ixCaseInsensitive may still be
    // chosen.
    if (caseInsensitive && !def->HasOption(ixCaseInsensitive)) continue;
    const std::vector<std::string> have = SplitFieldNames(def->Fields);
    // Also keeps have[k] in range below. Wanted "A;B" matches an index on "a;B;C", but not one on
    // "A" or "B;A", as order counts.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k)
      match = rtl::AnsiSameText(have[k], wanted[k]);
    if (match) return def.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseErrorFmt("No index for fields '%s'", fields, dataSet_);
  return *def;
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& d : other.items_) items_.push_back(std::make_unique<TIndexDef>(*d));
}

void TIndexDefs::Update() {
  // Without a dataset nothing is read, so definitions added by hand stay.
  if (Updated || !dataSet_) return;
  dataSet_->InternalUpdateIndexDefs();
  Updated = true;
}

}  // namespace db
