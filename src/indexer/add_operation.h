// AddOperation: one added document on its way to a segment writer, stamped
// with the opstamp the index writer gave it.
#pragma once

#include "index/index_meta.h"
#include "schema/document.h"

namespace quarnel {

struct AddOperation {
  Opstamp opstamp = 0;
  Document document;
};

}  // namespace quarnel
