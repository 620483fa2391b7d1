/*
 * Command-line viewer that loads one skin XML into a DuiLib window, applies the edits named on the
 * command line, and either shows the window or renders it into a PNG. RunSkinViewer parses the
 * arguments into Options, points the resource path at the image folder beside the skin's folder,
 * chooses windowed or headless mode from the backend, and creates a SkinViewerWindow that keeps a
 * reference to those Options. The window applies the scale and the edits in InitWindow, prints
 * clicks and close requests on standard output, and ends the message loop when it closes.
 */
#include "skin-viewer/skin_viewer.h"

#include "skin-viewer/skin_viewer_platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/paths.h"
#include "common/platform.h"
#include "common/strings.h"
#include "duilib/dpi.h"
#include "duilib/ui_lib.h"

namespace halvex {

namespace {

using DuiLib::CControlUI;
using DuiLib::CDuiString;

constexpr char kUsage[] =
    "usage: HalvexSkinViewer SKIN.xml [--png OUT.png] [--text NAME=TEXT] [--select NAME=INDEX]\n"
    "                        [--value NAME=NUMBER] [--disable NAME] [--scale FACTOR]\n"
    "Opens the skin in a window (images from the folder image/ beside the skin's folder).\n"
    "With --png, or when no display can be opened, renders it into OUT.png instead.\n"
    "--scale draws it as a screen of that many times 96 DPI would (1.5, 2; the default is the\n"
    "screen's own).\n";

// Filled by ParseOptions. skin is required; an empty png means the window is shown instead of
// rendered.
struct Options {
  std::u16string skin;
  std::u16string png;
  // (name, value) edits applied once the skin is built, in order.
  std::vector<std::pair<std::u16string, std::u16string>> texts;
  // (name, index) pairs for tab layouts. In InitWindow, a name that is not found or is not a tab
  // layout is skipped.
  std::vector<std::pair<std::u16string, int>> selections;
  std::vector<std::pair<std::u16string, int>> values;
  std::vector<std::u16string> disabled;
  double scale = 0;  // 0: the screen's own
};

// A scale between 1 and 8 ("1.5"); 0 when |text| is none.
double ParseScale(const std::u16string& text) {
  std::string utf8 = WideToUtf8(text);
  char* end = nullptr;
  double value = std::strtod(utf8.c_str(), &end);
  // The whole text must be a number. "1.5x" leaves end on 'x' and is refused; "0.5" and "9" are
  // out of range, and NaN fails both comparisons.
  if (utf8.empty() || end == nullptr || *end != 0 || !(value >= 1.0 && value <= 8.0))
    return 0;
  return value;
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed at once, so a reader on a pipe sees each line when it is printed.
  std::fflush(stdout);
}

bool SplitPair(const std::u16string& text, std::u16string* name, std::u16string* value) {
  size_t eq = text.find(u'=');
  // eq == 0 refuses an empty name such as "=x"; an empty value such as "name=" is accepted.
  if (eq == std::u16string::npos || eq == 0)
    return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

// Any option without its value, an unknown option, a malformed pair or a second positional
// argument fails the whole parse. A later --png or --scale overrides an earlier one. The pair is
// consumed before SplitPair runs; when it fails, arg still holds the option, so the chain falls
// through to the final false.
bool ParseOptions(const std::vector<std::u16string>& args, Options* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    bool has_value = i + 1 < args.size();
    std::u16string name;
    std::u16string value;
    if (arg == u"--png" && has_value) {
      options->png = args[++i];
    } else if (arg == u"--text" && has_value && SplitPair(args[++i], &name, &value)) {
      options->texts.emplace_back(name, value);
    } else if (arg == u"--select" && has_value && SplitPair(args[++i], &name, &value)) {
      options->selections.emplace_back(name, DuiLib::ParseInt(value.c_str()));
    } else if (arg == u"--value" && has_value && SplitPair(args[++i], &name, &value)) {
      options->values.emplace_back(name, DuiLib::ParseInt(value.c_str()));
    } else if (arg == u"--scale" && has_value) {
      options->scale = ParseScale(args[++i]);
      if (options->scale == 0)
        return false;
    } else if (arg == u"--disable" && has_value) {
      options->disabled.push_back(args[++i]);
    } else if (!arg.empty() && arg[0] != u'-' && options->skin.empty()) {
      options->skin = arg;
    } else {
      return false;
    }
  }
  return !options->skin.empty();
}

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// A path made absolute against the current folder, so the skin does not depend on the
// resource path.
std::u16string Absolute(const std::u16string& path) {
  // A leading '/' or '\\' counts as absolute, and so does any path whose second character is ':',
  // such as "C:x".
  if (!path.empty() && (IsSeparator(path[0]) || (path.size() > 1 && path[1] == u':')))
    return path;
  std::u16string here = GetCurrentFolder();
  if (here.empty())
    return path;
  // When the current folder cannot be read, the path stays relative.
  return here + kPathSeparator + path;
}

class SkinViewerWindow : public DuiLib::WindowImplBase {
 public:
  SkinViewerWindow(std::u16string skin_file, const Options& options)
      : skin_file_(std::move(skin_file)), options_(options) {}

 protected:
  const char16_t* GetWindowClassName() const override { return u"HalvexSkinViewer"; }
  CDuiString GetSkinFolder() override { return u""; }
  CDuiString GetSkinFile() override { return skin_file_; }

  // Tags of the programs' own controls show as plain image controls here: "RoundImage" draws
  // its picture (bkimage) unclipped.
  CControlUI* CreateControl(const char16_t* class_name) override {
    // The tag is compared without letter case.
    if (CDuiString(class_name).CompareNoCase(u"RoundImage") == 0)
      return new CControlUI();
    return nullptr;
  }

  void InitWindow() override {
    DuiLib::CPaintManagerUI& pm = GetPaintManager();
    // The scale is set before the edits. The client size becomes the skin's initial size scaled,
    // for example 400x300 at 1.5 gives 600x450, and it is applied only when both sides are
    // positive.
    if (options_.scale > 0) {
      // As the window would be on a screen of that DPI.
      pm.SetScale(options_.scale);
      DuiLib::UiSize size = DuiLib::ScaleSize(pm.GetInitSize(), options_.scale);
      if (size.cx > 0 && size.cy > 0)
        ResizeClient(size.cx, size.cy);
      ApplyScaledWindowAttributes();
    }
    for (const auto& [name, text] : options_.texts) {
      if (CControlUI* control = pm.FindControl(name.c_str()))
        control->SetText(text.c_str());
    }
    for (const auto& [name, index] : options_.selections) {
      CControlUI* control = pm.FindControl(name.c_str());
      // Only a control that answers to "TabLayout" is changed. A missing name is skipped silently,
      // like every other edit here.
      auto* tab = control != nullptr
                      ? static_cast<DuiLib::CTabLayoutUI*>(control->GetInterface(u"TabLayout"))
                      : nullptr;
      if (tab != nullptr)
        tab->SelectItem(index);
    }
    for (const auto& [name, value] : options_.values) {
      CControlUI* control = pm.FindControl(name.c_str());
      auto* progress = control != nullptr
                           ? static_cast<DuiLib::CProgressUI*>(control->GetInterface(u"Progress"))
                           : nullptr;
      if (progress != nullptr)
        progress->SetValue(value);
    }
    for (const std::u16string& name : options_.disabled) {
      if (CControlUI* control = pm.FindControl(name.c_str()))
        control->SetEnabled(false);
    }
  }

  // Every click is reported on standard output (tests and people watching read it); the two
  // close buttons of our skins end the viewer.
  void Notify(DuiLib::TNotifyUI& msg) override {
    // Only clicks that have a sender are reported; every other notification is ignored.
    if (msg.sType != u"click" || msg.pSender == nullptr)
      return;
    CDuiString name = msg.pSender->GetName();
    Print("click " + WideToUtf8(name.str()));
    if (name == u"closebtn" || name == u"btnOk")
      DuiLib::PostQuit(0);
  }

  intptr_t OnSysCommand(uint32_t message,
                        uintptr_t wparam,
                        intptr_t lparam,
                        bool& handled) override {
    // The system uses the low four bits of wparam, so they are masked off before the comparison
    // with SC_CLOSE.
    if ((wparam & 0xFFF0) == SC_CLOSE) {
      Print("syscommand close");
      DuiLib::PostQuit(0);
      handled = true;
      return 0;
    }
    return WindowImplBase::OnSysCommand(message, wparam, lparam, handled);
  }

  // Ends the loop also when the window is destroyed by other means than the close buttons or the
  // system close command.
  void OnFinalMessage(DuiLib::WindowHandle hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    DuiLib::PostQuit(0);
  }

 private:
  std::u16string skin_file_;
  // A reference into RunSkinViewer's Options. That object outlives the window because the window
  // is reset before RunSkinViewer returns.
  const Options& options_;
};

}  // namespace

int RunSkinViewer(const std::vector<std::u16string>& args) {
  Options options;
  if (!ParseOptions(args, &options)) {
    std::fputs(kUsage, stderr);
    // Exit code 2 means a usage or setup problem; 1 means the window or the PNG failed.
    return 2;
  }
  std::u16string skin = Absolute(options.skin);
  // Images lie in image/ beside the skin's own folder (skin/xml/a.xml → skin/image/).
  DuiLib::CPaintManagerUI::SetResourcePath(
      (GetFolderPart(skin) + kPathSeparator + u".." + kPathSeparator + u"image").c_str());
  // With --png, UseHeadlessBackend must succeed; otherwise the viewer exits with 2 before any
  // window exists.
  if (!options.png.empty() && !UseHeadlessBackend()) {
    std::fputs("HalvexSkinViewer: --png needs the headless backend, which this build lacks\n",
               stderr);
    return 2;
  }
  DuiLib::WindowBackend* backend = DuiLib::GetWindowBackend();
  // Headless mode is recognised only by the backend's name. Without --png it means no display,
  // which is refused.
  bool headless = std::string(backend->GetName()) == "headless";
  if (headless && options.png.empty()) {
    std::fputs("HalvexSkinViewer: no display can be opened; use --png OUT.png\n", stderr);
    return 2;
  }

  auto window = std::make_unique<SkinViewerWindow>(skin, options);
  std::u16string title = u"HalvexSkinViewer - " + GetFileNamePart(skin);
  if (window->Create(0, title.c_str(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0) == 0) {
    std::fputs("HalvexSkinViewer: the window could not be created\n", stderr);
    return 1;
  }
  window->CenterWindow();
  if (headless) {
    window->ShowWindow(true, false);
    // Rendered right after ShowWindow, without running the message loop.
    bool written = RenderWindowToPng(window->GetNativeWindow(), options.png);
    if (!written)
      std::fputs("HalvexSkinViewer: the PNG could not be written\n", stderr);
    // The window is released before Term, in the same order as the windowed path at the end.
    window.reset();
    DuiLib::CPaintManagerUI::Term();
    return written ? 0 : 1;
  }
  window->ShowWindow(true, true);
  DuiLib::UiRect rect = window->GetNativeWindow()->GetWindowRect();
  char line[128];
  // Prints the handle and the rectangle so that whoever drives the viewer can find the window.
  // snprintf cuts the line at 128 bytes if it were ever longer.
  std::snprintf(line, sizeof(line), "window %llu %d %d %d %d",
                static_cast<unsigned long long>(window->GetHWND()), rect.left, rect.top,
                rect.GetWidth(), rect.GetHeight());
  Print(line);
  DuiLib::CPaintManagerUI::MessageLoop();
  // A window the system destroyed is gone already; the object is ours to delete either way.
  window.reset();
  DuiLib::CPaintManagerUI::Term();
  return 0;
}

}  // namespace halvex
