// The expression tree of the SQL layer as the scan-condition code sees it: an abstract class
// that the SQL layer implements. Nodes are opaque here.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/FieldTypes.h"
#include "engine/core/LikePattern.h"
#include "engine/core/PageTypes.h"
#include "engine/core/QorVariant.h"

namespace qor {

class TQorExprNode;  // a node of an expression tree (SQL layer)
class TQorIndexDef;  // an index definition
class TQorScanSearchCondition;
class TQorScanSearchConditionArray;
class TQorCursor;  // the engine cursor
class TQorAO;      // a query operator (SQL layer)

// A LIKE of one 8-bit text column against a pattern, answered on a record's stored bytes: the
// pattern, its escape, the case rule and the types are looked at once, when the test is made
// from a tree bound to a cursor (TQorExpression::StoredRecordTest), so that a pass over many
// records of the cursor's table does only the match per record. It answers as the tree does
// while the tree, its parameters and the text comparison stay as they were when it was made.
class TQorStoredLikeTest {
 public:
  // fieldNo's null bit and the text at offset, size bytes at most, of a record of the cursor's
  // layout; negate for NOT LIKE.
  TQorStoredLikeTest(int32_t fieldNo, int32_t offset, int32_t size, bool negate,
                     std::unique_ptr<TQorLikeMatcher> matcher)
      : fieldNo_(fieldNo),
        offset_(offset),
        size_(size),
        negate_(negate),
        matcher_(std::move(matcher)) {}
  // 1 when the record is accepted, 0 when it is refused, -1 when its bytes alone do not tell (a
  // text filling its whole field without its zero): the tree answers that record.
  int Test(const uint8_t* record) const {
    // A null column and an empty text read as the empty text.
    if (IsBitSet(fieldNo_, record)) return matcher_->Matches("", 0) != negate_ ? 1 : 0;
    const uint8_t* data = record + offset_;
    const void* zero = std::memchr(data, 0, static_cast<size_t>(size_));
    if (zero == nullptr) return -1;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    const bool r = matcher_->Matches(length > 0 ? reinterpret_cast<const char*>(data) : "", length);
    return r != negate_ ? 1 : 0;
  }

 private:
  int32_t fieldNo_, offset_, size_;
  bool negate_;
  std::unique_ptr<TQorLikeMatcher> matcher_;
};

// What the scan-condition code asks of a table's index definitions.
class TQorIndexDefsView {
 public:
  virtual ~TQorIndexDefsView() = default;
  // The definition with that object id, or null.
  virtual const TQorIndexDef* GetDefByObjectId(int32_t objectID) const = 0;
  virtual int32_t ColumnCount(const TQorIndexDef& def) const = 0;
  // Every definition in order, for the planning that offers each condition to each index.
  virtual int32_t IndexDefCount() const { return 0; }
  virtual const TQorIndexDef* IndexDefAt(int32_t index) const { return nullptr; }
};

class TQorExpression {
 public:
  virtual ~TQorExpression() = default;
  // Appends to ScanConditions a condition for every comparison, IS NULL or IS NOT NULL node
  // under the tree's AND nodes that an index of IndexDefs can serve, each marked
  // CreatedFromExpression with this expression and that node as its parents.
  virtual void CreateIndexScanConditions(const TQorIndexDefsView& indexDefs,
                                         TQorScanSearchConditionArray& scanConditions,
                                         TQorSessionID sessionID) = 0;
  // Whether CreateIndexScanConditions could make a condition for some index: false when no
  // node it offers to the indexes is reachable, whatever indexes the table has.
  virtual bool CanGiveIndexScanConditions() const { return true; }
  // Widens the condition with a comparison on the next column of the multi-column index; true
  // when it did.
  virtual bool ExtendMultiFieldIndexCondition(TQorScanSearchCondition& scanCondition,
                                              const TQorIndexDef& indexDef) = 0;
  // Takes out of this tree every node that the two chosen conditions' parent lists pair with it.
  virtual void RemoveExtractedNodes(TQorScanSearchConditionArray& scanConditions,
                                    int32_t scanConditionNo, int32_t scanEndConditionNo) = 0;
  // Adds a node under the root; an empty tree takes it as its root.
  virtual void AddNode(TQorExprNode* node) = 0;
  // Binds the tree's field nodes to the cursor, and for a correlated subquery to the parent
  // query operator and cursor (either may be null).
  virtual void AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO,
                            TQorCursor* parentCursor) = 0;
  // Points the tree's columns at a record buffer: those of the query itself when
  // applyToParentQueryFields is false, those of the outer query when it is true.
  virtual void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) = 0;
  // The tree's value on the bound buffer. With trueFalseNullLogic a comparison with a null
  // operand gives null instead of false; without it a null result reads as logical false. The
  // value stays the tree's and changes at the next evaluation: copy it to keep it.
  virtual TQorVariant& GetValue(bool trueFalseNullLogic) = 0;
  // The value read as a condition: null is false.
  virtual bool GetResult() = 0;
  // True for a tree without a condition (no root, or an empty AND/OR).
  virtual bool IsEmpty() const = 0;
  // Whether answering the tree runs a subquery, which opens and closes components of its own.
  virtual bool HoldsSubquery() const { return false; }
  // A text naming the condition the tree, bound to the cursor, answers for a record of the
  // cursor's table: two trees with the same key answer every record of that table alike (the
  // key names the text comparison in force too). False where the tree cannot say so: any form
  // it does not know.
  virtual bool RecordAnswerKey(const TQorCursor& cursor, std::string& key) const { return false; }
  // The tree, bound to the cursor, as a test of records of the cursor's table read where they
  // are stored (see TQorStoredLikeTest); null for any form it does not know.
  virtual std::unique_ptr<TQorStoredLikeTest> StoredRecordTest(const TQorCursor& cursor) const {
    return nullptr;
  }
};

}  // namespace qor
