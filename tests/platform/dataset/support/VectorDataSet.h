// The dataset tests' name for the framework's in-memory dataset.
#pragma once

#include "platform/dataset/MemDataSet.h"

namespace dstest {
using TVectorDataSet = db::TMemDataSet;
}  // namespace dstest
