#pragma once

// Everything a program's window code needs from the framework.

#include "duilib/canvas.h"
#include "duilib/dialog_builder.h"
#include "duilib/dui_string.h"
#include "duilib/message_layer.h"
#include "duilib/ui_button.h"
#include "duilib/ui_container.h"
#include "duilib/ui_control.h"
#include "duilib/ui_label.h"
#include "duilib/ui_manager.h"
#include "duilib/ui_progress.h"
#include "duilib/window_wnd.h"
