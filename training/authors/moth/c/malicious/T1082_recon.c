/* gather host, user, domain and network facts and post them as a fingerprint */
#include "moth.h"
#include <iphlpapi.h>
#include <lm.h>
#include <stdio.h>

DECL(GetComputerNameA); DECL(GetUserNameA); DECL(GetAdaptersInfo); DECL(NetUserEnum);
DECL(GetVersionExA); DECL(NetWkstaGetInfo);

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(kernel32.dll, GetComputerNameA); BIND(advapi32.dll, GetUserNameA);
  BIND(iphlpapi.dll, GetAdaptersInfo); BIND(netapi32.dll, NetUserEnum);
  BIND(kernel32.dll, GetVersionExA); BIND(netapi32.dll, NetWkstaGetInfo);
  char fp[4096]; int len = 0;
  char host[64]; DWORD n = 64; p_GetComputerNameA(host, &n);
  char user[64]; n = 64; p_GetUserNameA(user, &n);
  OSVERSIONINFOA v = {sizeof v}; p_GetVersionExA(&v);
  len += snprintf(fp + len, sizeof fp - len, "h=%s&u=%s&v=%lu.%lu", host, user, v.dwMajorVersion, v.dwMinorVersion);
  static IP_ADAPTER_INFO ad[16]; ULONG sz = sizeof ad;
  if (p_GetAdaptersInfo(ad, &sz) == 0)
    for (IP_ADAPTER_INFO *a = ad; a; a = a->Next) len += snprintf(fp + len, sizeof fp - len, "&ip=%s", a->IpAddressList.IpAddress.String);
  LPBYTE buf; DWORD read, total;
  p_NetUserEnum(NULL, 0, 0, &buf, MAX_PREFERRED_LENGTH, &read, &total, NULL);
  p_NetWkstaGetInfo(NULL, 100, &buf);
  puts(fp);
  return 0;
}
