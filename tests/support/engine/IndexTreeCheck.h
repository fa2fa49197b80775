// The structural check of an index's whole tree, shared by the tests and the worker program.
#pragma once

#include <memory>

#include "engine/core/BTreePages.h"
#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/KeyPath.h"

namespace enginetest {

// Walks `index`'s tree from its root page in `session`; raises where the tree is unsound. The
// root page is given back whatever happens.
inline void CheckIndexIntegrity(qor::TQorBTreeRecordIndex& index, qor::TQorPageManager& pages,
                                qor::TQorSessionID session) {
  auto root = qor::TQorBTreePage::GetIndexPage(
      pages, *index.KeyRef(), session, static_cast<qor::TQorPageNo>(index.IndexDef()->RootPageNo));
  struct TPut {
    std::unique_ptr<qor::TQorBTreePage>& p;
    ~TPut() { qor::TQorBTreePage::PutIndexPage(std::move(p)); }
  } put{root};
  qor::TQorKeyPath path;
  root->Controller().CheckIntegrity(session, path);
}

}  // namespace enginetest
