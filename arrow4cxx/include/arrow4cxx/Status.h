// The one place where an Arrow status becomes this layer's result: columns
// return 1 or 0 and keep the text of the failure, FinishTable throws it.
#pragma once

#include <string>

#include <arrow/status.h>

#include "arrow4cxx/IArrowTable.h"

namespace arrow4cxx {

// RetVal::OKAY for a good status; otherwise RetVal::NOT_OKAY with Arrow's
// message (without the status-code prefix) stored in `lastError`.
// The failure half, out of line so that the success path inlines small.
int takeFailure(const arrow::Status& status, std::string& lastError);

inline int takeStatus(const arrow::Status& status, std::string& lastError) {
  if (status.ok()) [[likely]]
    return RetVal::OKAY;
  return takeFailure(status, lastError);
}

}  // namespace arrow4cxx
