// A filter expression for the search tests: an AND of comparisons of int32 fields with
// constants, plus an optional predicate of its own. It offers an index condition for every
// comparison on a field that leads an index, takes the chosen ones out while a scan runs and
// takes them back, as the SQL layer's expressions do; a test sees which nodes it holds, where it
// is bound and how often it was asked, and can make it fail on its n-th evaluation.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Expression.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/Metadata.h"

namespace searchtest {

using namespace qor;

// One comparison "field op value".
struct TCompareNode {
  int32_t Field;
  TQorSearchCondition Op;
  int32_t Value;
};

class TFakeExpression : public TQorExpression {
 public:
  TFakeExpression(const TQorFieldDefs& fields, std::vector<TCompareNode> nodes,
                  std::function<bool(const uint8_t*)> predicate = {})
      : fields_(fields), predicate_(std::move(predicate)) {
    for (const TCompareNode& n : nodes) nodes_.push_back(std::make_unique<TCompareNode>(n));
    for (const auto& n : nodes_) active_.push_back(n.get());
  }

  void CreateIndexScanConditions(const TQorIndexDefsView& indexDefs,
                                 TQorScanSearchConditionArray& scanConditions,
                                 TQorSessionID) override {
    for (const auto& node : nodes_)
      for (const TQorIndexDef* def : Defs) {
        if (def == nullptr || indexDefs.GetDefByObjectId(def->ObjectID) == nullptr) continue;
        if (def->ColumnCount() == 0 ||
            fields_.GetDefNumberByName(def->GetIndexColumn(0).FieldName) != node->Field)
          continue;
        TQorScanSearchCondition c;
        c.IndexID = def->ObjectID;
        // A descending column orders the values the other way round.
        c.Condition = def->GetIndexColumn(0).Descending ? Mirrored(node->Op) : node->Op;
        c.KeyFieldCount = 1;
        c.KeyRecordBufferSize = fields_.GetMemoryRecordBufferSize();
        std::vector<uint8_t> key(static_cast<size_t>(c.KeyRecordBufferSize), 0);
        const TQorFieldDef& f = fields_.GetDef(node->Field);
        SetBitValue(false, node->Field, key.data());
        std::memcpy(key.data() + f.MemoryOffset, &node->Value, 4);
        c.KeyRecordBuffer = key.data();
        c.CreatedFromExpression = true;
        c.ParentExpressions.push_back(this);
        c.ParentExpressionNodes.push_back(reinterpret_cast<TQorExprNode*>(node.get()));
        scanConditions.AddCondition(c);
        c.KeyRecordBuffer = nullptr;  // the vector's; the array holds its copy
      }
  }
  // A predicate alone never gives one: such a filter is walked without a plan.
  bool CanGiveIndexScanConditions() const override { return !nodes_.empty(); }
  bool ExtendMultiFieldIndexCondition(TQorScanSearchCondition&, const TQorIndexDef&) override {
    return false;
  }
  void RemoveExtractedNodes(TQorScanSearchConditionArray& conditions, int32_t start,
                            int32_t end) override {
    for (int32_t k : {start, end}) {
      if (k < 0 || k >= conditions.Count()) continue;
      const TQorScanSearchCondition& c = conditions[k];
      for (size_t j = 0; j < c.ParentExpressions.size(); ++j)
        if (c.ParentExpressions[j] == this) {
          auto* node = reinterpret_cast<TCompareNode*>(c.ParentExpressionNodes[j]);
          active_.erase(std::remove(active_.begin(), active_.end(), node), active_.end());
        }
    }
  }
  void AddNode(TQorExprNode* node) override {
    auto* n = reinterpret_cast<TCompareNode*>(node);
    if (std::find(active_.begin(), active_.end(), n) == active_.end()) active_.push_back(n);
  }
  void AssignCursor(TQorCursor*, TQorAO*, TQorCursor*) override {}
  void AssignCursorBuffer(const uint8_t* buffer, bool) override { buffer_ = buffer; }
  TQorVariant& GetValue(bool) override { throw std::logic_error("not asked by the search"); }
  bool GetResult() override {
    ++Evaluations;
    if (FailAt > 0 && Evaluations == FailAt) throw std::runtime_error("expression failed");
    if (buffer_ == nullptr) throw std::logic_error("expression not bound");
    for (const TCompareNode* n : active_)
      if (!Holds(*n, buffer_)) return false;
    return !predicate_ || predicate_(buffer_);
  }
  bool IsEmpty() const override { return active_.empty() && !predicate_; }

  // Whether a record passes every node and the predicate.
  bool Passes(const uint8_t* record) const {
    for (const auto& n : nodes_)
      if (!Holds(*n, record)) return false;
    return !predicate_ || predicate_(record);
  }
  size_t ActiveNodes() const { return active_.size(); }
  const uint8_t* Bound() const { return buffer_; }

  std::vector<const TQorIndexDef*> Defs;  // the indexes it offers conditions for
  int64_t Evaluations = 0;
  int64_t FailAt = 0;  // raise on this evaluation (1-based); 0 never

 private:
  static TQorSearchCondition Mirrored(TQorSearchCondition op) {
    switch (op) {
      case TQorSearchCondition::scLower:
        return TQorSearchCondition::scGreater;
      case TQorSearchCondition::scGreater:
        return TQorSearchCondition::scLower;
      case TQorSearchCondition::scLowerEqual:
        return TQorSearchCondition::scGreaterEqual;
      case TQorSearchCondition::scGreaterEqual:
        return TQorSearchCondition::scLowerEqual;
      default:
        return op;
    }
  }
  bool Holds(const TCompareNode& n, const uint8_t* record) const {
    if (IsBitSet(n.Field, record)) return false;  // null: a comparison is not true
    int32_t v;
    std::memcpy(&v, record + fields_.GetDef(n.Field).MemoryOffset, 4);
    switch (n.Op) {
      case TQorSearchCondition::scEqual:
        return v == n.Value;
      case TQorSearchCondition::scLower:
        return v < n.Value;
      case TQorSearchCondition::scGreater:
        return v > n.Value;
      case TQorSearchCondition::scLowerEqual:
        return v <= n.Value;
      case TQorSearchCondition::scGreaterEqual:
        return v >= n.Value;
      default:
        return false;
    }
  }

  const TQorFieldDefs& fields_;
  std::function<bool(const uint8_t*)> predicate_;
  std::vector<std::unique_ptr<TCompareNode>> nodes_;
  std::vector<TCompareNode*> active_;
  const uint8_t* buffer_ = nullptr;
};

}  // namespace searchtest
