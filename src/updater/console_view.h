#pragma once

// The update flow's view without a window: each text goes to standard output once, as a line.
// Used where no display can be opened, and until the skinned window exists.

#include <string>

#include "updater/update_flow.h"

namespace halvex {

class ConsoleView : public UpdateView {
 public:
  void SetProgressValue(int value) override;
  void SetProgressText(const std::u16string& text) override;
  bool HasPages() override { return true; }
  void SetStepText(const std::u16string& text) override;
  void SetResultText(const std::u16string& text) override;
  void SelectPage(int) override {}
  void EnableCloseButton(bool) override {}
  // Nobody can press a button here: print nothing more and end the program.
  void WaitForUser() override;

 private:
  void PrintIfChanged(std::u16string& last, const std::u16string& text);

  std::u16string progress_text_;
  std::u16string step_text_;
  std::u16string result_text_;
};

}  // namespace halvex
