// Lists processes with their memory use and image path, like a small task manager.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <stdio.h>

int wmain(void) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe = {sizeof pe};
  wprintf(L"%8s %10s  %s\n", L"PID", L"WS (KiB)", L"Image");
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pe.th32ProcessID);
    PROCESS_MEMORY_COUNTERS pmc = {sizeof pmc};
    WCHAR image[MAX_PATH] = L"";
    DWORD len = MAX_PATH;
    if (p) {
      GetProcessMemoryInfo(p, &pmc, sizeof pmc);
      QueryFullProcessImageNameW(p, 0, image, &len);
      CloseHandle(p);
    }
    wprintf(L"%8lu %10zu  %s\n", pe.th32ProcessID, pmc.WorkingSetSize / 1024, image[0] ? image : pe.szExeFile);
  }
  CloseHandle(snap);
  return 0;
}
