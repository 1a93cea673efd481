// Prints the computer's hardware inventory from WMI for the asset register.
#include "../wren.h"
#include <wbemidl.h>
#include <comdef.h>
#include <cstdio>

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  IWbemLocator* loc = nullptr;
  CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, (void**)&loc);
  IWbemServices* svc = nullptr;
  if (FAILED(loc->ConnectServer(_bstr_t(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &svc))) return 1;
  for (const wchar_t* q : {L"SELECT Name FROM Win32_Processor", L"SELECT Model FROM Win32_DiskDrive", L"SELECT Caption FROM Win32_OperatingSystem"}) {
    IEnumWbemClassObject* e = nullptr;
    svc->ExecQuery(_bstr_t(L"WQL"), _bstr_t(q), WBEM_FLAG_FORWARD_ONLY, nullptr, &e);
    IWbemClassObject* o = nullptr;
    ULONG n = 0;
    while (e && e->Next(WBEM_INFINITE, 1, &o, &n) == S_OK && n) {
      VARIANT v;
      BSTR name = nullptr;
      o->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
      while (o->Next(0, &name, &v, nullptr, nullptr) == S_OK) {
        if (v.vt == VT_BSTR) std::wprintf(L"%ls: %ls\n", name, v.bstrVal);
        VariantClear(&v);
      }
      o->Release();
    }
  }
  return 0;
}
