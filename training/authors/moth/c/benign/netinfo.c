/* prints the adapters, addresses and computer name, like ipconfig */
#include "moth.h"
#include <iphlpapi.h>
#include <stdio.h>

DECL(GetAdaptersInfo); DECL(GetComputerNameA); DECL(GetUserNameA);

int moth_main(int argc, char **argv) {
  (void)argc; (void)argv;
  BIND(iphlpapi.dll, GetAdaptersInfo); BIND(kernel32.dll, GetComputerNameA); BIND(advapi32.dll, GetUserNameA);
  char host[64], user[64]; DWORD n = 64, m = 64;
  p_GetComputerNameA(host, &n); p_GetUserNameA(user, &m);
  printf("%s\\%s\n", host, user);
  static IP_ADAPTER_INFO ad[16]; ULONG sz = sizeof ad;
  if (p_GetAdaptersInfo(ad, &sz)) return 1;
  for (IP_ADAPTER_INFO *a = ad; a; a = a->Next)
    printf("%s\n  address %s mask %s\n  gateway %s\n", a->Description, a->IpAddressList.IpAddress.String,
           a->IpAddressList.IpMask.String, a->GatewayList.IpAddress.String);
  return 0;
}
