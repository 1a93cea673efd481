// Shows the geometry and partition style of each physical disk (read only).
#include <windows.h>
#include <winioctl.h>
#include <stdio.h>

int wmain(void) {
  for (int i = 0; i < 8; i++) {
    WCHAR name[32];
    wsprintfW(name, L"\\\\.\\PhysicalDrive%d", i);
    HANDLE d = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (d == INVALID_HANDLE_VALUE) continue;
    DISK_GEOMETRY_EX g;
    DWORD got;
    if (DeviceIoControl(d, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, NULL, 0, &g, sizeof g, &got, NULL))
      wprintf(L"disk %d: %lld bytes, %lu bytes per sector\n", i, g.DiskSize.QuadPart, g.Geometry.BytesPerSector);
    BYTE layout[4096];
    if (DeviceIoControl(d, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, NULL, 0, layout, sizeof layout, &got, NULL))
      wprintf(L"  style %s\n", ((DRIVE_LAYOUT_INFORMATION_EX *)layout)->PartitionStyle ? L"GPT" : L"MBR");
    CloseHandle(d);
  }
  return 0;
}
