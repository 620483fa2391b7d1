// The MSAA tree of a skinned window: one IAccessible for the client area, whose children are
// simple elements (child ids 1..N, see CollectAccessibleControls) for the controls a reader
// sees. The window frame and everything around the client area stay with the standard object
// Windows makes (CreateStdAccessibleObject): it is our parent and our neighbour.
//
// oleacc, oleaut32 and ole32 are looked up when a reader first asks, never imported: the
// launcher links this framework and must load on every system without pulling them in at start.
//
// Lifetime: the bridge holds one reference; readers hold theirs through COM. When the window
// goes, the bridge disconnects the object: in-process holders get CO_E_OBJNOTCONNECTED from
// every call, and COM's stubs are released so that out-of-process holders get
// RPC_E_DISCONNECTED from their proxies. Calls arrive on the UI thread (the window's
// single-threaded apartment), so no call races the disconnection.

#include "duilib/accessibility.h"

#include <windows.h>

#include <oleacc.h>

#include <string>

#include "common/win_util.h"
#include "duilib/ui_button.h"
#include "duilib/ui_manager.h"
#include "duilib/window_backend.h"

namespace DuiLib {

namespace {

struct OleFunctions {
  LRESULT(WINAPI* lresult_from_object)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
  HRESULT(WINAPI* create_std_accessible_object)(HWND, LONG, REFIID, void**) = nullptr;
  BSTR(WINAPI* sys_alloc_string)(const OLECHAR*) = nullptr;
  HRESULT(WINAPI* co_initialize_ex)(LPVOID, DWORD) = nullptr;
  HRESULT(WINAPI* co_disconnect_object)(LPUNKNOWN, DWORD) = nullptr;
};

// Loaded once, on the UI thread, when the first reader asks; the libraries stay loaded for the
// process's life (COM's stubs point into them).
const OleFunctions& Ole() {
  static const OleFunctions functions = [] {
    OleFunctions f;
    HMODULE oleacc = halvex::LoadSystemLibrary(L"oleacc.dll");
    HMODULE oleaut32 = halvex::LoadSystemLibrary(L"oleaut32.dll");
    HMODULE ole32 = halvex::LoadSystemLibrary(L"ole32.dll");
    halvex::FindFunction(oleacc, "LresultFromObject", f.lresult_from_object);
    halvex::FindFunction(oleacc, "CreateStdAccessibleObject", f.create_std_accessible_object);
    halvex::FindFunction(oleaut32, "SysAllocString", f.sys_alloc_string);
    halvex::FindFunction(ole32, "CoInitializeEx", f.co_initialize_ex);
    halvex::FindFunction(ole32, "CoDisconnectObject", f.co_disconnect_object);
    return f;
  }();
  return functions;
}

HRESULT ToBstr(const std::u16string& text, BSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  if (Ole().sys_alloc_string == nullptr)
    return E_OUTOFMEMORY;
  *out = Ole().sys_alloc_string(halvex::AsWide(text));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

void SetChildId(VARIANT* out, LONG id) {
  out->vt = VT_I4;
  out->lVal = id;
}

LONG RoleCode(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::kStaticText:
      return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::kProgressBar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case AccessibleRole::kPushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::kGraphic:
      return ROLE_SYSTEM_GRAPHIC;
    case AccessibleRole::kNone:
      break;
  }
  return ROLE_SYSTEM_CLIENT;
}

class AccessibleWindow final : public IAccessible {
 public:
  explicit AccessibleWindow(CPaintManagerUI* manager) : manager_(manager) {}
  AccessibleWindow(const AccessibleWindow&) = delete;
  AccessibleWindow& operator=(const AccessibleWindow&) = delete;

  // The window is going: nothing of it is reached any more.
  void Disconnect() {
    manager_ = nullptr;
    if (standard_ != nullptr) {
      standard_->Release();
      standard_ = nullptr;
    }
    if (Ole().co_disconnect_object != nullptr)
      Ole().co_disconnect_object(static_cast<IAccessible*>(this), 0);
  }

  HWND Window() const {
    if (manager_ == nullptr || manager_->GetNativeWindow() == nullptr)
      return nullptr;
    return reinterpret_cast<HWND>(manager_->GetNativeWindow()->GetHandle());
  }

  // The standard client object of the window, for what lies outside our client area.
  IAccessible* Standard() {
    HWND hwnd = Window();
    if (standard_ == nullptr && hwnd != nullptr && Ole().create_std_accessible_object != nullptr) {
      void* object = nullptr;
      if (SUCCEEDED(Ole().create_std_accessible_object(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                                                       &object)))
        standard_ = static_cast<IAccessible*>(object);
    }
    return standard_;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

  // IDispatch: readers use the vtable; no type library is offered.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr)
      *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr)
      return E_POINTER;
    *parent = nullptr;
    if (Window() == nullptr)
      return CO_E_OBJNOTCONNECTED;
    IAccessible* standard = Standard();
    return standard != nullptr ? standard->get_accParent(parent) : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (count == nullptr)
      return E_POINTER;
    *count = 0;
    if (Window() == nullptr)
      return CO_E_OBJNOTCONNECTED;
    *count = static_cast<LONG>(Controls().size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    CControlUI* control = nullptr;
    HRESULT result = Resolve(child, &control);
    if (FAILED(result))
      return result;
    // Our children are simple elements: the caller asks this object about them by id.
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, name, &control);
    if (FAILED(result))
      return result;
    if (control != nullptr)
      return ToBstr(AccessibleNameOf(control), name);
    wchar_t title[512] = {};
    GetWindowTextW(Window(), title, static_cast<int>(sizeof(title) / sizeof(title[0])));
    return ToBstr(std::u16string(reinterpret_cast<const char16_t*>(title)), name);
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, value, &control);
    if (FAILED(result))
      return result;
    if (control == nullptr || AccessibleRoleOf(control) != AccessibleRole::kProgressBar)
      return DISP_E_MEMBERNOTFOUND;
    return ToBstr(AccessibleValueOf(control), value);
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, role, &control);
    if (FAILED(result))
      return result;
    SetChildId(role, control != nullptr ? RoleCode(AccessibleRoleOf(control)) : ROLE_SYSTEM_CLIENT);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, state, &control);
    if (FAILED(result))
      return result;
    const bool window_has_focus = ::GetFocus() == Window();
    LONG bits = 0;
    if (control == nullptr) {
      bits = STATE_SYSTEM_FOCUSABLE;
      if (window_has_focus && manager_->GetFocus() == nullptr)
        bits |= STATE_SYSTEM_FOCUSED;
    } else {
      if (!Enabled(control))
        bits |= STATE_SYSTEM_UNAVAILABLE;
      if (AccessibleRoleOf(control) == AccessibleRole::kPushButton) {
        if (CPaintManagerUI::CanFocus(control))
          bits |= STATE_SYSTEM_FOCUSABLE;
        if (window_has_focus && manager_->GetFocus() == control)
          bits |= STATE_SYSTEM_FOCUSED;
        auto* button = static_cast<CButtonUI*>(control->GetInterface(u"Button"));
        if (button != nullptr && (button->GetButtonState() & CButtonUI::kStatePushed))
          bits |= STATE_SYSTEM_PRESSED;
        if (button != nullptr && (button->GetButtonState() & CButtonUI::kStateHot))
          bits |= STATE_SYSTEM_HOTTRACKED;
      } else {
        bits |= STATE_SYSTEM_READONLY;
      }
    }
    SetChildId(state, bits);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }

  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file != nullptr)
      *file = nullptr;
    if (topic != nullptr)
      *topic = 0;
    return Window() == nullptr ? CO_E_OBJNOTCONNECTED : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr)
      return E_POINTER;
    focus->vt = VT_EMPTY;
    HWND hwnd = Window();
    if (hwnd == nullptr)
      return CO_E_OBJNOTCONNECTED;
    if (::GetFocus() != hwnd)
      return S_FALSE;
    SetChildId(focus, IdOf(manager_->GetFocus()));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr)
      return E_POINTER;
    selection->vt = VT_EMPTY;
    return Window() == nullptr ? CO_E_OBJNOTCONNECTED : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, action, &control);
    if (FAILED(result))
      return result;
    if (AccessibleRoleOf(control) != AccessibleRole::kPushButton)
      return DISP_E_MEMBERNOTFOUND;
    return ToBstr(u"Press", action);
  }

  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT child) override {
    CControlUI* control = nullptr;
    HRESULT result = Resolve(child, &control);
    return FAILED(result) ? result : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE
  accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    CControlUI* control = nullptr;
    HRESULT result = Resolve(child, &control);
    if (FAILED(result))
      return result;
    NativeWindow* native = manager_->GetNativeWindow();
    // Readers want screen pixels; the controls are placed in skin units.
    UiRect rect = control != nullptr ? manager_->SkinToClient(control->GetPos())
                                     : native->GetClientRect();
    UiPoint origin = native->ClientToScreen({rect.left, rect.top});
    *left = origin.x;
    *top = origin.y;
    *width = rect.GetWidth();
    *height = rect.GetHeight();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (end == nullptr)
      return E_POINTER;
    end->vt = VT_EMPTY;
    CControlUI* control = nullptr;
    HRESULT result = Resolve(start, &control);
    if (FAILED(result))
      return result;
    const LONG count = static_cast<LONG>(Controls().size());
    if (control == nullptr) {
      if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD) {
        if (count == 0)
          return S_FALSE;
        SetChildId(end, direction == NAVDIR_FIRSTCHILD ? 1 : count);
        return S_OK;
      }
      // The client area's neighbours are the standard object's business.
      IAccessible* standard = Standard();
      return standard != nullptr ? standard->accNavigate(direction, start, end) : S_FALSE;
    }
    const LONG id = start.lVal;
    LONG next = 0;
    if (direction == NAVDIR_NEXT)
      next = id + 1;
    else if (direction == NAVDIR_PREVIOUS)
      next = id - 1;
    else if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD)
      return S_FALSE;  // simple elements have no children
    else
      return E_NOTIMPL;  // spatial directions: readers walk the order instead
    if (next < 1 || next > count)
      return S_FALSE;
    SetChildId(end, next);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
    if (out == nullptr)
      return E_POINTER;
    out->vt = VT_EMPTY;
    if (Window() == nullptr)
      return CO_E_OBJNOTCONNECTED;
    NativeWindow* native = manager_->GetNativeWindow();
    UiPoint point = native->ScreenToClient({x, y});
    if (!native->GetClientRect().Contains(point))
      return S_FALSE;
    // Later controls are painted over earlier ones: the last that contains the point wins.
    std::vector<CControlUI*> controls = Controls();
    UiPoint skin_point = manager_->ClientToSkin(point);
    for (size_t i = controls.size(); i > 0; --i) {
      if (controls[i - 1]->GetPos().Contains(skin_point)) {
        SetChildId(out, static_cast<LONG>(i));
        return S_OK;
      }
    }
    SetChildId(out, CHILDID_SELF);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    CControlUI* control = nullptr;
    HRESULT result = Resolve(child, &control);
    if (FAILED(result) || FAILED(result = CanPress(control)))
      return result;
    // The press happens once this call has returned, from the window's own queue, so that the
    // reader has its answer first: a press that opens something modal would otherwise keep the
    // reader waiting until it closes, and one that ends the program (the launcher's OK) would
    // end it while the reader still waits. The control's address goes along only to be
    // compared, never followed: the press is dropped if the id names another control by then.
    if (!PostMessageW(Window(), PressMessage(), static_cast<WPARAM>(child.lVal),
                      reinterpret_cast<LPARAM>(control)))
      return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }

  // A press posted by accDoDefaultAction arrives: child |id| is pressed when it is still the
  // button |posted| and can still be pressed (it may have been disabled in between).
  void Press(LONG id, const void* posted) {
    VARIANT child;
    SetChildId(&child, id);
    CControlUI* control = nullptr;
    if (FAILED(Resolve(child, &control)) || control != posted || FAILED(CanPress(control)))
      return;
    auto* button = static_cast<CButtonUI*>(control->GetInterface(u"Button"));
    button->Activate();
  }

  // S_OK when |control| is a button a reader may press now.
  static HRESULT CanPress(CControlUI* control) {
    if (AccessibleRoleOf(control) != AccessibleRole::kPushButton)
      return DISP_E_MEMBERNOTFOUND;
    if (!CPaintManagerUI::CanFocus(control))
      return E_FAIL;  // disabled: as the mouse would, nothing happens
    return S_OK;
  }

  // The window message that carries a reader's press; registered, so that it meets no message
  // of the program's own.
  static UINT PressMessage() {
    static const UINT message = RegisterWindowMessageW(L"HalvexAccessiblePress");
    return message;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  std::vector<CControlUI*> Controls() const {
    return manager_ != nullptr ? CollectAccessibleControls(manager_->GetRoot())
                               : std::vector<CControlUI*>();
  }

  // The child id of |control|; CHILDID_SELF when a reader does not see it.
  LONG IdOf(CControlUI* control) const {
    if (control == nullptr)
      return CHILDID_SELF;
    std::vector<CControlUI*> controls = Controls();
    for (size_t i = 0; i < controls.size(); ++i) {
      if (controls[i] == control)
        return static_cast<LONG>(i + 1);
    }
    return CHILDID_SELF;
  }

 private:
  ~AccessibleWindow() {
    if (standard_ != nullptr)
      standard_->Release();
  }

  // |child| as a control: null for the window itself. Fails once the window is gone and for
  // ids that name no child.
  HRESULT Resolve(const VARIANT& child, CControlUI** control) {
    *control = nullptr;
    if (Window() == nullptr)
      return CO_E_OBJNOTCONNECTED;
    if (child.vt != VT_I4)
      return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF)
      return S_OK;
    std::vector<CControlUI*> controls = Controls();
    if (child.lVal < 1 || static_cast<size_t>(child.lVal) > controls.size())
      return E_INVALIDARG;
    *control = controls[child.lVal - 1];
    return S_OK;
  }

  // Enabled all the way up.
  static bool Enabled(CControlUI* control) {
    for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
      if (!c->IsEnabled())
        return false;
    }
    return true;
  }

  // The start of every getter about one child: the answer cleared, |child| resolved.
  HRESULT Begin(const VARIANT& child, BSTR* out, CControlUI** control) {
    *control = nullptr;
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    return Resolve(child, control);
  }
  HRESULT Begin(const VARIANT& child, VARIANT* out, CControlUI** control) {
    *control = nullptr;
    if (out == nullptr)
      return E_POINTER;
    out->vt = VT_EMPTY;
    return Resolve(child, control);
  }

  HRESULT NoText(const VARIANT& child, BSTR* text) {
    CControlUI* control = nullptr;
    HRESULT result = Begin(child, text, &control);
    return FAILED(result) ? result : DISP_E_MEMBERNOTFOUND;
  }

  ULONG references_ = 1;
  CPaintManagerUI* manager_;
  IAccessible* standard_ = nullptr;
};

class Win32AccessibleBridge : public AccessibleBridge {
 public:
  explicit Win32AccessibleBridge(CPaintManagerUI* manager) : manager_(manager) {}
  ~Win32AccessibleBridge() override {
    if (object_ != nullptr) {
      object_->Disconnect();
      object_->Release();
    }
  }

  bool HandleMessage(uint32_t message,
                     uintptr_t wparam,
                     intptr_t lparam,
                     intptr_t& result) override {
    if (object_ != nullptr && message != 0 && message == AccessibleWindow::PressMessage()) {
      // The press may close the window, which deletes this bridge: keep the object alive
      // until it returns.
      AccessibleWindow* object = object_;
      object->AddRef();
      object->Press(static_cast<LONG>(wparam), reinterpret_cast<const void*>(lparam));
      object->Release();
      result = 0;
      return true;
    }
    if (message != WM_GETOBJECT || static_cast<LONG>(lparam) != OBJID_CLIENT)
      return false;
    const OleFunctions& ole = Ole();
    if (ole.lresult_from_object == nullptr || ole.sys_alloc_string == nullptr)
      return false;  // no MSAA here: the standard object answers
    if (!com_started_ && ole.co_initialize_ex != nullptr) {
      // Marshalling the object to the reader's process needs an apartment on this thread. A
      // thread already in one (S_FALSE, RPC_E_CHANGED_MODE) keeps it; ours stays for the
      // thread's life, as the reader may come back at any time.
      ole.co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED);
      com_started_ = true;
    }
    if (object_ == nullptr)
      object_ = new AccessibleWindow(manager_);
    LRESULT answer = ole.lresult_from_object(__uuidof(IAccessible), wparam,
                                             static_cast<IAccessible*>(object_));
    if (FAILED(static_cast<HRESULT>(answer)))
      return false;
    result = answer;
    return true;
  }

  void Notify(CControlUI* control, AccessibleEvent event) override {
    NativeWindow* native = manager_->GetNativeWindow();
    HWND hwnd = native != nullptr ? reinterpret_cast<HWND>(native->GetHandle()) : nullptr;
    // A window not (yet) on the screen has nothing to tell: a reader asks for the whole tree
    // when it appears.
    if (hwnd == nullptr || !::IsWindowVisible(hwnd))
      return;
    LONG id = 0;
    {
      std::vector<CControlUI*> controls = CollectAccessibleControls(manager_->GetRoot());
      for (size_t i = 0; i < controls.size() && id == 0; ++i) {
        if (controls[i] == control)
          id = static_cast<LONG>(i + 1);
      }
    }
    if (id == 0)
      return;  // hidden: a reader does not see it
    DWORD code = EVENT_OBJECT_NAMECHANGE;
    if (event == AccessibleEvent::kValueChange)
      code = EVENT_OBJECT_VALUECHANGE;
    else if (event == AccessibleEvent::kFocus) {
      if (::GetFocus() != hwnd)
        return;
      code = EVENT_OBJECT_FOCUS;
    }
    NotifyWinEvent(code, hwnd, OBJID_CLIENT, id);
  }

 private:
  CPaintManagerUI* manager_;
  AccessibleWindow* object_ = nullptr;
  bool com_started_ = false;
};

}  // namespace

std::unique_ptr<AccessibleBridge> CreateAccessibleBridge(CPaintManagerUI* manager) {
  return std::make_unique<Win32AccessibleBridge>(manager);
}

}  // namespace DuiLib
