// The expression tree of the SQL layer as the scan-condition code sees it: an abstract class
// that the SQL layer implements. Nodes are opaque here.
#pragma once

#include <cstdint>

#include "engine/core/PageTypes.h"

namespace qor {

class TQorExprNode;  // a node of an expression tree (SQL layer)
class TQorIndexDef;  // an index definition
class TQorScanSearchCondition;
class TQorScanSearchConditionArray;
class TQorCursor;  // the engine cursor
class TQorAO;      // a query operator (SQL layer)

// What the scan-condition code asks of a table's index definitions.
class TQorIndexDefsView {
 public:
  virtual ~TQorIndexDefsView() = default;
  // The definition with that object id, or null.
  virtual const TQorIndexDef* GetDefByObjectId(int32_t objectID) const = 0;
  virtual int32_t ColumnCount(const TQorIndexDef& def) const = 0;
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
};

}  // namespace qor
