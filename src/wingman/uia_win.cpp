/*
 * Decides whether the focused control takes a password by combining two tests: the style bits of a
 * classic edit control, and a property read through UI Automation. start() creates the automation
 * object that each later focused_password_verdict() call uses, so it has to run first and on the
 * same worker thread. A hit from the classic test wins; otherwise the automation result stands,
 * including unknown. The automation calls go through raw vtable slots, so slot numbers and
 * function signatures must match the real interfaces exactly.
 */
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "wingman/uia.hpp"

namespace vantro {
namespace {

// MinGW ships no UI Automation client headers: the class, the interface
// and the two calls used are declared here by their slots.
constexpr CLSID CLSID_UI_AUTOMATION = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID IID_UI_AUTOMATION = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr int IS_PASSWORD_PROPERTY = 30019;

// IUnknown's three slots, then the interface's own in declared order.
constexpr size_t GET_FOCUSED_ELEMENT_SLOT = 8;       // IUIAutomation
constexpr size_t GET_CURRENT_PROPERTY_VALUE_SLOT = 10;  // IUIAutomationElement

// A COM object begins with the pointer to its vtable, so this single field is enough to reach any
// slot.
struct ComObject {
  void** vtable;
};

template <class Fn>
Fn slot(ComObject* object, size_t index) {
  return reinterpret_cast<Fn>(object->vtable[index]);
}

void release(ComObject* object) {
  if (object != nullptr) reinterpret_cast<IUnknown*>(object)->Release();
}

bool is_edit_class(HWND window) {
  wchar_t name[16] = {};
  int length = GetClassNameW(window, name, 16);
  // A longer class name is cut to the buffer but still has more than four characters, so it cannot
  // pass as "edit".
  if (length != 4) return false;
  const wchar_t* expected = L"edit";
  for (int i = 0; i < 4; ++i) {
    wchar_t c = name[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != expected[i]) return false;
  }
  return true;
}

bool classic_password_edit() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return false;
  DWORD thread = GetWindowThreadProcessId(foreground, nullptr);
  GUITHREADINFO info{};
  // GetGUIThreadInfo fails unless the size is filled in first.
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return false;
  if (!is_edit_class(info.hwndFocus)) return false;
  return (GetWindowLongPtrW(info.hwndFocus, GWL_STYLE) & ES_PASSWORD) != 0;
}

PasswordVerdict automation_verdict(ComObject* automation) {
  if (automation == nullptr) return PasswordVerdict::unknown;
  using GetFocused = HRESULT(STDMETHODCALLTYPE*)(ComObject*, ComObject**);
  using GetProperty = HRESULT(STDMETHODCALLTYPE*)(ComObject*, int, VARIANT*);
  ComObject* element = nullptr;
  HRESULT hr = slot<GetFocused>(automation, GET_FOCUSED_ELEMENT_SLOT)(automation, &element);
  if (FAILED(hr) || element == nullptr) return PasswordVerdict::unknown;
  VARIANT value;
  VariantInit(&value);
  hr = slot<GetProperty>(element, GET_CURRENT_PROPERTY_VALUE_SLOT)(element, IS_PASSWORD_PROPERTY, &value);
  release(element);
  PasswordVerdict verdict = PasswordVerdict::unknown;
  // A failed read or any type but VT_BOOL leaves the verdict unknown instead of counting as "no
  // password".
  if (SUCCEEDED(hr) && value.vt == VT_BOOL) {
    verdict = value.boolVal != VARIANT_FALSE ? PasswordVerdict::password : PasswordVerdict::not_password;
  }
  VariantClear(&value);
  return verdict;
}

class WinPasswordCheck final : public PasswordCheck {
 public:
  ~WinPasswordCheck() override { release(automation_); }
  void start() override {
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* created = nullptr;
    // On failure automation_ stays null and automation_verdict answers unknown, while the classic
    // test can still answer password.
    if (SUCCEEDED(CoCreateInstance(CLSID_UI_AUTOMATION, nullptr, CLSCTX_INPROC_SERVER, IID_UI_AUTOMATION, &created))) {
      automation_ = static_cast<ComObject*>(created);
    }
  }
  PasswordVerdict focused_password_verdict() override {
    bool classic = classic_password_edit();
    PasswordVerdict automation = automation_verdict(automation_);
    // A false classic result only means that test found nothing, so it never yields not_password
    // by itself.
    return classic ? PasswordVerdict::password : automation;
  }

 private:
  ComObject* automation_ = nullptr;
};

}  // namespace

std::unique_ptr<PasswordCheck> system_password_check() { return std::make_unique<WinPasswordCheck>(); }

}  // namespace vantro
