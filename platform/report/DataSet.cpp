/*
 * Keeps rows of strings in memory behind one cursor, with a single buffer for the row being
 * inserted or edited. A field holds no value, only an index, which it applies to the buffer while
 * a row is pending and to the current row otherwise. Append and Edit fill the buffer, Post moves
 * it into the rows and Cancel drops it. First, Next and Append post beforehand, so a pending row
 * is stored, not lost.
 */
#include "platform/report/DataSet.h"

#include "platform/rtl/Text.h"

namespace report {
namespace {

// Byte length of the first `chars` code points of UTF-8 text.
size_t PrefixBytes(std::string_view text, size_t chars) {
  size_t i = 0;
  while (i < text.size() && chars > 0) {
    // Steps over a lead byte, then its continuation bytes, so a cut never splits a code point:
    // "Ação" with 2 chars gives 3 bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

}  // namespace

std::string TField::AsString() const {
  owner_.CheckActive();
  if (owner_.state_ == TDataSetState::dsInsert || owner_.state_ == TDataSetState::dsEdit)
    return owner_.buffer_[index_];
  // With no rows cur_ is 0 and would index past the end.
  if (owner_.rows_.empty()) return {};
  return owner_.rows_[owner_.cur_][index_];
}

void TField::SetAsString(std::string_view value) {
  if (owner_.state_ != TDataSetState::dsInsert && owner_.state_ != TDataSetState::dsEdit)
    throw EDatabaseError("Dataset not in edit or insert mode");
  owner_.buffer_[index_] = std::string(value.substr(0, PrefixBytes(value, size_)));
}

void TClientDataSet::AddFieldDef(std::string name, int size) {
  if (size < 1) throw EDatabaseError("Invalid field size");
  defs_.push_back({std::move(name), size});
}

void TClientDataSet::CreateDataSet() {
  // Closed first, so a row still being inserted or edited is dropped with the others instead of
  // coming back with the next move.
  Close();
  // Existing fields are kept, so definitions added later take effect only after ClearFields.
  if (fields_.empty())
    for (const Def& d : defs_)
      fields_.push_back(std::unique_ptr<TField>(new TField(*this, d.name, d.size, fields_.size())));
  rows_.clear();
  Open();
}

void TClientDataSet::ClearFields() {
  Close();
  fields_.clear();
  rows_.clear();
}

void TClientDataSet::Open() {
  if (Active()) return;
  if (fields_.empty()) throw EDatabaseError("Missing data provider or data packet");
  state_ = TDataSetState::dsBrowse;
  cur_ = 0;
  eof_ = rows_.empty();
}

void TClientDataSet::Close() {
  state_ = TDataSetState::dsInactive;
  buffer_.clear();
}

void TClientDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  state_ = TDataSetState::dsBrowse;
  rows_.clear();
  cur_ = 0;
  eof_ = true;
}

void TClientDataSet::Append() {
  CheckActive();
  Post();
  // One empty string per field keeps each index_ valid. cur_ stays put until Post, so Cancel
  // returns to the earlier row.
  buffer_.assign(fields_.size(), std::string());
  state_ = TDataSetState::dsInsert;
}

void TClientDataSet::Edit() {
  CheckActive();
  // A row already pending keeps its buffer and its changes.
  if (state_ != TDataSetState::dsBrowse) return;
  if (rows_.empty()) {
    Append();
    return;
  }
  buffer_ = rows_[cur_];
  state_ = TDataSetState::dsEdit;
}

void TClientDataSet::Post() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    rows_.push_back(std::move(buffer_));
    cur_ = rows_.size() - 1;
  } else if (state_ == TDataSetState::dsEdit) {
    rows_[cur_] = std::move(buffer_);
  } else {
    return;
  }
  buffer_.clear();
  state_ = TDataSetState::dsBrowse;
  // The cursor now stands on the stored row, even if the dataset was empty or at its end.
  eof_ = false;
}

void TClientDataSet::Cancel() {
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) {
    buffer_.clear();
    state_ = TDataSetState::dsBrowse;
  }
}

void TClientDataSet::First() {
  CheckActive();
  Post();
  cur_ = 0;
  eof_ = rows_.empty();
}

void TClientDataSet::Next() {
  CheckActive();
  Post();
  // On the last row cur_ stays and only eof_ changes: with two rows, the second Next after First
  // leaves cur_ at 1.
  if (cur_ + 1 < rows_.size())
    ++cur_;
  else
    eof_ = true;
}

TField* TClientDataSet::FindField(std::string_view name) {
  // Whole names, ASCII letters folded only: the C library's folding follows the process locale,
  // under which an 8-bit desktop folds accented bytes too, and it stops at a NUL byte.
  for (auto& f : fields_)
    if (rtl::SameText(f->name_, name)) return f.get();
  return nullptr;
}

TField& TClientDataSet::FieldByName(std::string_view name) {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

}  // namespace report
