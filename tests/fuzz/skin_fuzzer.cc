// libFuzzer target: a skin, the XML the window framework turns into a control tree. The skin
// files ship beside the programs, where anyone can edit them, so any text must give either a
// tree or an error: no crash, no sanitizer report, no leak. The tree is then laid out, painted
// into a small picture with the skin images of the tree, hit-tested and clicked, which takes
// every attribute value (sizes, rects, colours, image descriptions) to the code that uses it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "duilib/canvas.h"
#include "duilib/dialog_builder.h"
#include "duilib/message_layer.h"
#include "duilib/ui_control.h"
#include "duilib/ui_manager.h"
#include "uiext/round_image.h"

namespace {

// What the programs' windows answer for the one tag of their own.
class Callback : public DuiLib::IDialogBuilderCallback {
 public:
  DuiLib::CControlUI* CreateControl(const char16_t* class_name) override {
    if (DuiLib::CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
      return new DuiLib::CRoundImageUI();
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The real images, so that image descriptions reach the drawing code with real pixels.
  DuiLib::CPaintManagerUI::SetResourcePath(HALVEX_SKIN_IMAGE_DIR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Callback callback;
  DuiLib::CPaintManagerUI manager;
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.CreateFromText(text, u"fuzz.xml", &callback, &manager);
  // No tree comes with a reason, a tree without one.
  if ((root == nullptr) == builder.GetLastErrorMessage().IsEmpty())
    abort();
  if (root == nullptr)
    return 0;
  manager.AttachDialog(root);

  DuiLib::Image picture(48, 32);
  std::unique_ptr<DuiLib::Canvas> canvas = DuiLib::CreateImageCanvas(&picture);
  manager.Paint(canvas.get(), {0, 0, 48, 32});
  manager.FindControl(u"closebtn");
  intptr_t result = 0;
  for (DuiLib::UiPoint point :
       {DuiLib::UiPoint{4, 4}, DuiLib::UiPoint{30, 20}, DuiLib::UiPoint{-1, 32767}}) {
    manager.FindControl(point);
    const intptr_t lparam = DuiLib::MakePointLParam(point.x, point.y);
    manager.MessageHandler(WM_MOUSEMOVE, 0, lparam, result);
    manager.MessageHandler(WM_LBUTTONDOWN, 0, lparam, result);
    manager.MessageHandler(WM_LBUTTONUP, 0, lparam, result);
  }
  // A click may have changed states: paint again, as the window would.
  manager.Paint(canvas.get(), {0, 0, 48, 32});
  return 0;
}
