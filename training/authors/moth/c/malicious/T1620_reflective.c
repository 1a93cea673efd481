/* map a PE image from memory by hand: sections, relocations, imports, jump */
#include "moth.h"

DECL(VirtualAlloc); DECL(VirtualProtect); DECL(LoadLibraryA); DECL(GetProcAddress);

static unsigned char image[8192] = {'M', 'Z'};

int moth_main(int argc, char **argv) {
  (void)argv;
  if (argc != -1) return 0;
  BIND(kernel32.dll, VirtualAlloc); BIND(kernel32.dll, VirtualProtect);
  BIND(kernel32.dll, LoadLibraryA); BIND(kernel32.dll, GetProcAddress);
  IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)image;
  IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(image + dos->e_lfanew);
  BYTE *base = p_VirtualAlloc(NULL, nt->OptionalHeader.SizeOfImage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  IMAGE_SECTION_HEADER *sec = IMAGE_FIRST_SECTION(nt);
  for (int i = 0; i < nt->FileHeader.NumberOfSections; i++)
    memcpy(base + sec[i].VirtualAddress, image + sec[i].PointerToRawData, sec[i].SizeOfRawData);
  ULONG_PTR delta = (ULONG_PTR)base - nt->OptionalHeader.ImageBase;
  IMAGE_DATA_DIRECTORY rd = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  for (IMAGE_BASE_RELOCATION *r = (void *)(base + rd.VirtualAddress); r->VirtualAddress; r = (void *)((BYTE *)r + r->SizeOfBlock)) {
    WORD *e = (WORD *)(r + 1);
    for (DWORD j = 0; j < (r->SizeOfBlock - sizeof *r) / 2; j++)
      if (e[j] >> 12) *(ULONG_PTR *)(base + r->VirtualAddress + (e[j] & 0xFFF)) += delta;
  }
  IMAGE_DATA_DIRECTORY id = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (IMAGE_IMPORT_DESCRIPTOR *d = (void *)(base + id.VirtualAddress); d->Name; d++) {
    HMODULE m = p_LoadLibraryA((char *)base + d->Name);
    for (IMAGE_THUNK_DATA *t = (void *)(base + d->FirstThunk); t->u1.AddressOfData; t++)
      t->u1.Function = (ULONG_PTR)p_GetProcAddress(m, ((IMAGE_IMPORT_BY_NAME *)(base + t->u1.AddressOfData))->Name);
  }
  DWORD old;
  p_VirtualProtect(base, nt->OptionalHeader.SizeOfImage, PAGE_EXECUTE_READ, &old);
  ((void (*)(void))(base + nt->OptionalHeader.AddressOfEntryPoint))();
  return 0;
}
