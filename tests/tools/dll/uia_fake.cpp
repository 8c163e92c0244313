// uia_fake.dll: a stand-in UI Automation server for the password-check
// tests, registered in the test prefix only, never shipped. The variable
// VANTRO_FAKE_UIA picks what the focused element answers for IsPassword:
//   true, false        a VT_BOOL
//   fail               a failing HRESULT
//   variant            a non-boolean VARIANT (VT_I4)
//   nofocus            no focused element
//   hang:N             sleeps N ms, then answers true
// Unset (or anything else), creating the class is refused, so every other
// test sees Wine as it ships.

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <string>

namespace {

std::string mode() {
  wchar_t value[64] = {};
  DWORD n = GetEnvironmentVariableW(L"VANTRO_FAKE_UIA", value, 64);
  if (n == 0 || n >= 64) return std::string();
  // The modes are ASCII words; anything else is no mode.
  std::string mode;
  for (DWORD i = 0; i < n; ++i) {
    if (value[i] > 0x7F) return std::string();
    mode += static_cast<char>(value[i]);
  }
  return mode;
}

bool known_mode(const std::string& m) {
  return m == "true" || m == "false" || m == "fail" || m == "variant" || m == "nofocus" || m.rfind("hang:", 0) == 0;
}

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// A COM object with a fixed vtable and a reference count; freed at zero.
struct Object {
  void** vtable;
  LONG refs = 1;
};

HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID, void** out) {
  // The caller asks only for the interface it created the object with.
  InterlockedIncrement(&self->refs);
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return static_cast<ULONG>(InterlockedIncrement(&self->refs)); }
ULONG STDMETHODCALLTYPE release(Object* self) {
  LONG left = InterlockedDecrement(&self->refs);
  if (left == 0) delete self;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE get_current_property_value(Object*, int property, VARIANT* value) {
  std::string m = mode();
  if (m.rfind("hang:", 0) == 0) {
    Sleep(static_cast<DWORD>(std::atoi(m.c_str() + 5)));
    m = "true";
  }
  if (property != 30019 || m == "fail") return E_FAIL;
  if (m == "variant") {
    value->vt = VT_I4;
    value->lVal = 1;
    return S_OK;
  }
  value->vt = VT_BOOL;
  value->boolVal = m == "true" ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

void* element_vtable[11] = {
    reinterpret_cast<void*>(query_interface), reinterpret_cast<void*>(add_ref), reinterpret_cast<void*>(release),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(not_implemented),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(not_implemented),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(not_implemented),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(get_current_property_value),
};

HRESULT STDMETHODCALLTYPE get_focused_element(Object*, Object** element) {
  if (mode() == "nofocus") {
    *element = nullptr;
    return E_FAIL;
  }
  *element = new Object{element_vtable};
  return S_OK;
}

void* automation_vtable[9] = {
    reinterpret_cast<void*>(query_interface), reinterpret_cast<void*>(add_ref), reinterpret_cast<void*>(release),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(not_implemented),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(not_implemented),
    reinterpret_cast<void*>(not_implemented), reinterpret_cast<void*>(get_focused_element),
};

HRESULT STDMETHODCALLTYPE create_instance(Object*, IUnknown* outer, REFIID, void** out) {
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  *out = new Object{automation_vtable};
  return S_OK;
}
HRESULT STDMETHODCALLTYPE lock_server(Object*, BOOL) { return S_OK; }

void* factory_vtable[5] = {
    reinterpret_cast<void*>(query_interface), reinterpret_cast<void*>(add_ref), reinterpret_cast<void*>(release),
    reinterpret_cast<void*>(create_instance), reinterpret_cast<void*>(lock_server),
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID, REFIID, void** out) {
  *out = nullptr;
  if (!known_mode(mode())) return CLASS_E_CLASSNOTAVAILABLE;
  *out = new Object{factory_vtable};
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
