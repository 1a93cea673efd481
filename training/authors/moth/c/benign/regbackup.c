/* saves the application's own settings key to a file before an upgrade */
#include "moth.h"
#include <stdio.h>

DECL(RegOpenKeyExA); DECL(RegSaveKeyExA); DECL(RegCloseKey);

int moth_main(int argc, char **argv) {
  const char *out = argc > 1 ? argv[1] : "settings-backup.reg.dat";
  BIND(advapi32.dll, RegOpenKeyExA); BIND(advapi32.dll, RegSaveKeyExA); BIND(advapi32.dll, RegCloseKey);
  HKEY k;
  if (p_RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ExampleOrg\\Editor", 0, KEY_READ, &k)) {
    fprintf(stderr, "nothing to back up\n");
    return 1;
  }
  LONG r = p_RegSaveKeyExA(k, out, NULL, REG_LATEST_FORMAT);
  p_RegCloseKey(k);
  printf(r ? "backup failed (%ld)\n" : "settings saved\n", r);
  return r != 0;
}
