// Copying one field's value of a dataset's active record into a field of another (or the
// same) dataset, by the kind of the destination field: text, integers, floats, currency and
// BCD, booleans, dates and times, byte strings and BLOBs (through the datasets' BLOB streams;
// a memo's stored bytes only into a memo that engine datasets keep in the same form, else its
// text, which the destination stores in its own form).
// A null source clears the destination. The destination's dataset must be in a state that
// takes values (edit or insert); conversion failures raise the field layer's errors.
#pragma once

namespace db {
class TField;
}

namespace qor {

void CopyFieldData(db::TField& source, db::TField& dest);

}  // namespace qor
