// Archives an event log to a file and then clears it, as an admin task.
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) { fwprintf(stderr, L"usage: %ls LOG ARCHIVE.evt\n", argv[0]); return 2; }
  HANDLE h = OpenEventLogW(NULL, argv[1]);
  if (!h) { fwprintf(stderr, L"cannot open %ls\n", argv[1]); return 1; }
  DWORD records = 0;
  GetNumberOfEventLogRecords(h, &records);
  if (!BackupEventLogW(h, argv[2])) { fwprintf(stderr, L"backup failed, log left as it is\n"); return 1; }
  ClearEventLogW(h, NULL);
  CloseEventLog(h);
  wprintf(L"%lu records archived to %ls\n", records, argv[2]);
  return 0;
}
