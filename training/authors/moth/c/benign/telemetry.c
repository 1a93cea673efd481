/* sends an opt-in crash count to the vendor over HTTPS, once a day */
#include "moth.h"
#include <winhttp.h>
#include <stdio.h>

DECL(WinHttpOpen); DECL(WinHttpConnect); DECL(WinHttpOpenRequest); DECL(WinHttpSendRequest);
DECL(WinHttpReceiveResponse); DECL(WinHttpCloseHandle); DECL(RegGetValueA);

int moth_main(int argc, char **argv) {
  (void)argc; (void)argv;
  BIND(winhttp.dll, WinHttpOpen); BIND(winhttp.dll, WinHttpConnect);
  BIND(winhttp.dll, WinHttpOpenRequest); BIND(winhttp.dll, WinHttpSendRequest);
  BIND(winhttp.dll, WinHttpReceiveResponse); BIND(winhttp.dll, WinHttpCloseHandle);
  BIND(advapi32.dll, RegGetValueA);
  DWORD optin = 0, sz = sizeof optin;
  p_RegGetValueA(HKEY_CURRENT_USER, "Software\\ExampleOrg\\Editor", "SendStatistics", RRF_RT_REG_DWORD, NULL, &optin, &sz);
  if (!optin) { puts("statistics are off"); return 0; }
  HINTERNET s = p_WinHttpOpen(L"ExampleEditor/5.4", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, NULL, NULL, 0);
  HINTERNET c = p_WinHttpConnect(s, L"stats.example.test", INTERNET_DEFAULT_HTTPS_PORT, 0);
  HINTERNET r = p_WinHttpOpenRequest(c, L"POST", L"/v1/crashes", NULL, NULL, NULL, WINHTTP_FLAG_SECURE);
  char body[] = "{\"version\":\"5.4\",\"crashes\":0}";
  p_WinHttpSendRequest(r, L"Content-Type: application/json", (DWORD)-1, body, sizeof body - 1, sizeof body - 1, 0);
  p_WinHttpReceiveResponse(r, NULL);
  p_WinHttpCloseHandle(r); p_WinHttpCloseHandle(c); p_WinHttpCloseHandle(s);
  return 0;
}
