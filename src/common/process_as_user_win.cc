// RunProgramAsUser on Windows, apart from the other process helpers: its way through the
// shell's automation objects brings COM and OLE automation, which the launcher (linking only
// RunProgram) then never loads.

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "common/process_util.h"
#include "common/win_util.h"

namespace halvex {

namespace {

// Owns one COM interface pointer.
template <typename T>
class ScopedCom {
 public:
  ScopedCom() = default;
  ~ScopedCom() {
    if (p_)
      p_->Release();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  T** Receive() { return &p_; }
  void** ReceiveVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Owns a VARIANT.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&v_); }
  explicit ScopedVariant(long value) : ScopedVariant() {
    v_.vt = VT_I4;
    v_.lVal = value;
  }
  explicit ScopedVariant(const std::u16string& text) : ScopedVariant() {
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(AsWide(text), static_cast<UINT>(text.size()));
  }
  ~ScopedVariant() { VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* Get() { return &v_; }
  const VARIANT& Ref() const { return v_; }

 private:
  VARIANT v_;
};

bool IsTokenElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return false;
  ScopedHandle token(raw);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  // Before Vista the query fails: there is no elevation, only the account's own rights.
  return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

// The Shell object of the desktop shell (Explorer), reached through the shell's own
// automation: its desktop window, that window's view, and the view's Shell object. False, with
// |shell| left empty, when some step is not there (no shell runs, or it is still starting).
bool DesktopShell(ScopedCom<IShellDispatch2>& shell) {
  ScopedCom<IShellWindows> windows;
  ScopedCom<IDispatch> desktop;
  ScopedCom<IServiceProvider> provider;
  ScopedCom<IShellBrowser> browser;
  ScopedCom<IShellView> view;
  ScopedCom<IDispatch> background;
  ScopedCom<IShellFolderViewDual> folder_view;
  ScopedCom<IDispatch> application;
  ScopedVariant location(static_cast<long>(CSIDL_DESKTOP));
  ScopedVariant root;
  long window = 0;
  return SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IShellWindows, windows.ReceiveVoid())) &&
         windows->FindWindowSW(location.Get(), root.Get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                               desktop.Receive()) == S_OK &&
         desktop.Get() != nullptr &&
         SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, provider.ReceiveVoid())) &&
         SUCCEEDED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                          browser.ReceiveVoid())) &&
         SUCCEEDED(browser->QueryActiveShellView(view.Receive())) && view.Get() != nullptr &&
         SUCCEEDED(
             view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.ReceiveVoid())) &&
         SUCCEEDED(
             background->QueryInterface(IID_IShellFolderViewDual, folder_view.ReceiveVoid())) &&
         SUCCEEDED(folder_view->get_Application(application.Receive())) &&
         application.Get() != nullptr &&
         SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.ReceiveVoid())) &&
         shell.Get() != nullptr;
}

// How long a shell that is starting (a session that has just begun, Explorer coming back after
// a crash) is waited for before the start counts as impossible.
constexpr DWORD kShellWaitMs = 5000;
constexpr DWORD kShellPollMs = 100;

// Asks the desktop shell to start the file: the program then runs with the shell's token, the
// one the user logged on with, whatever rights we were given.
bool ShellStartFromDesktop(const std::u16string& file, const std::u16string& parameters) {
  // The shell shows its own box for a file it cannot find; the caller decides what is shown.
  DWORD attributes = GetFileAttributesW(AsWide(file));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool ok = false;
  {
    ScopedCom<IShellDispatch2> shell;
    const DWORD start = GetTickCount();
    while (!DesktopShell(shell) && GetTickCount() - start < kShellWaitMs)
      Sleep(kShellPollMs);
    if (shell.Get() != nullptr) {
      BSTR path = SysAllocStringLen(AsWide(file), static_cast<UINT>(file.size()));
      ScopedVariant arguments(parameters);
      ScopedVariant directory;
      ScopedVariant verb(std::u16string(u"open"));
      ScopedVariant show(static_cast<long>(SW_SHOWNORMAL));
      // Asked once only: a failure here may come after the program was started.
      ok = path != nullptr && SUCCEEDED(shell->ShellExecute(path, arguments.Ref(), directory.Ref(),
                                                            verb.Ref(), show.Ref()));
      SysFreeString(path);
    }
  }
  if (SUCCEEDED(init))
    CoUninitialize();
  return ok;
}

}  // namespace

bool RunProgramAsUser(const std::u16string& file, const std::u16string& parameters) {
  if (!IsTokenElevated())
    return RunProgram(file, parameters);
  // Elevated: only the shell can start the program as the user. When it cannot be asked, the
  // program is not started at all rather than started with our token.
  return ShellStartFromDesktop(file, parameters);
}

}  // namespace halvex
