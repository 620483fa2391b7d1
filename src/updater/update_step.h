#pragma once

// The one message the worker threads send to the updater window: WM_UPDATE_STEP with the step
// kind in wParam and a percentage or a 1/0 result in lParam.

#include <cstdint>

#include "message/message_loop.h"

namespace halvex {

inline constexpr uint32_t WM_UPDATE_STEP = message_layer::kMsgUser + 1;

enum UpdateStep : int32_t {
  STEP_DOWNLOAD_PROGRESS = 1,  // percent of the package received
  STEP_DOWNLOAD_DONE = 2,      // 1: the package is on disk
  STEP_BACKUP_PROGRESS = 3,    // percent of the backup list archived
  STEP_BACKUP_DONE = 4,        // 1: the backup archive was written
  STEP_UNZIP_PROGRESS = 5,     // percent of the archive's entries extracted
  STEP_UNZIP_DONE = 6,         // 1: every entry extracted
};

}  // namespace halvex
