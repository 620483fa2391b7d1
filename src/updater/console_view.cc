#include "updater/console_view.h"

#include "common/log.h"
#include "common/strings.h"
#include "message/message_loop.h"

namespace halvex {

void ConsoleView::PrintIfChanged(std::u16string& last, const std::u16string& text) {
  // Progress arrives every half second with the same value; one line per change is enough.
  if (text == last)
    return;
  last = text;
  WriteLogLine(WideToUtf8(text));
}

void ConsoleView::SetProgressValue(int) {
  // The label beside the bar carries the same number.
}

void ConsoleView::SetProgressText(const std::u16string& text) {
  PrintIfChanged(progress_text_, text);
}

void ConsoleView::SetStepText(const std::u16string& text) {
  PrintIfChanged(step_text_, text);
}

void ConsoleView::SetResultText(const std::u16string& text) {
  PrintIfChanged(result_text_, text);
}

void ConsoleView::WaitForUser() {
  message_layer::PostQuit(0);
}

}  // namespace halvex
