// Import and export directories.
#include <algorithm>

#include "engine/pe/pe_directories.h"

namespace zuvo::engine::pe {
namespace {

// Five 32-bit fields, and also the stride from one descriptor to the next.
constexpr uint64_t kImportDescriptorSize = 20;
constexpr uint64_t kExportDirectorySize = 40;

// Walks one thunk table; stops at the terminating zero, at anything that
// cannot be read, or when the overall budget of functions is spent.
std::vector<ImportedFunction> ReadThunks(const Image& image, uint32_t table_rva, size_t* budget) {
  std::vector<ImportedFunction> functions;
  if (table_rva == 0) return functions;
  // PE32+ thunks are 64 bits wide and PE32 thunks 32. In both the top bit marks an import by
  // ordinal, so flag and mask have to follow the width.
  const bool plus = image.is_pe32_plus();
  const uint64_t width = plus ? 8 : 4;
  const uint64_t ordinal_flag = plus ? 0x8000000000000000ull : 0x80000000ull;
  const uint64_t address_mask = plus ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull;
  // The budget is tested before the read, so a call made with nothing left returns an empty list.
  for (uint64_t rva = table_rva; *budget > 0; rva += width) {
    auto bytes = image.ReadExactAtRva(rva, width);
    if (!bytes) break;
    uint64_t value = plus ? *Read<uint64_t>(*bytes, 0) : *Read<uint32_t>(*bytes, 0);
    if (value == 0) break;
    ImportedFunction function;
    if (value & ordinal_flag) {
      function.by_ordinal = true;
      // The ordinal is the low 16 bits: a PE32 thunk of 0x80000002 gives ordinal 2.
      function.ordinal = static_cast<uint16_t>(value & 0xFFFF);
    } else {
      // Without the flag the value is the RVA of a 16-bit hint with the name right behind it,
      // hence the + 2 below.
      uint64_t hint_name = value & address_mask;
      auto hint = image.ReadExactAtRva(hint_name, 2);
      auto name = image.ReadCStringAtRva(hint_name + 2, kMaxNameLength);
      if (!hint || !name) break;  // a damaged table: keep what came before
      function.hint = *Read<uint16_t>(*hint, 0);
      function.name = *name;
    }
    functions.push_back(function);
    --*budget;
  }
  return functions;
}

}  // namespace

// Returns nullopt when there is no import directory or its first descriptor cannot be read. An
// empty vector means the table begins with its terminator. The directory's Size is not consulted;
// the terminator and the cap end the loop.
std::optional<std::vector<ImportDescriptor>> ReadImports(const Image& image) {
  const DataDirectory* dir = image.directory(kDirImport);
  if (!dir || dir->VirtualAddress == 0) return std::nullopt;
  std::vector<ImportDescriptor> descriptors;
  // One budget serves all descriptors. ReadThunks counts it down through the pointer, so many
  // descriptors that share one long table cannot multiply the work.
  size_t budget = kMaxImportedFunctions;
  uint64_t rva = dir->VirtualAddress;
  for (size_t i = 0; i < kMaxImportDescriptors; ++i, rva += kImportDescriptorSize) {
    auto bytes = image.ReadExactAtRva(rva, kImportDescriptorSize);
    if (!bytes) {
      if (i == 0) return std::nullopt;
      break;
    }
    ImportDescriptor d;
    d.OriginalFirstThunk = *Read<uint32_t>(*bytes, 0);
    d.TimeDateStamp = *Read<uint32_t>(*bytes, 4);
    d.ForwarderChain = *Read<uint32_t>(*bytes, 8);
    d.Name = *Read<uint32_t>(*bytes, 12);
    d.FirstThunk = *Read<uint32_t>(*bytes, 16);
    // The terminator is a descriptor with all five fields zero; one with just some of them zero is
    // kept.
    if (d.OriginalFirstThunk == 0 && d.TimeDateStamp == 0 && d.ForwarderChain == 0 && d.Name == 0 &&
        d.FirstThunk == 0) {
      break;
    }
    // An unreadable DLL name leaves d.dll as it was, and the descriptor is still recorded with its
    // functions.
    if (auto name = image.ReadCStringAtRva(d.Name, kMaxNameLength)) d.dll = *name;
    // The lookup table names the functions; a bound image's address table
    // holds addresses instead, so it only stands in when the lookup table
    // is missing or empty.
    d.functions = ReadThunks(image, d.OriginalFirstThunk, &budget);
    if (d.functions.empty()) d.functions = ReadThunks(image, d.FirstThunk, &budget);
    descriptors.push_back(std::move(d));
  }
  return descriptors;
}

std::optional<ExportDirectory> ReadExports(const Image& image) {
  const DataDirectory* dir = image.directory(kDirExport);
  if (!dir || dir->VirtualAddress == 0) return std::nullopt;
  auto bytes = image.ReadExactAtRva(dir->VirtualAddress, kExportDirectorySize);
  if (!bytes) return std::nullopt;
  ExportDirectory e;
  e.Characteristics = *Read<uint32_t>(*bytes, 0);
  e.TimeDateStamp = *Read<uint32_t>(*bytes, 4);
  e.Name = *Read<uint32_t>(*bytes, 12);
  e.Base = *Read<uint32_t>(*bytes, 16);
  e.NumberOfFunctions = *Read<uint32_t>(*bytes, 20);
  e.NumberOfNames = *Read<uint32_t>(*bytes, 24);
  e.AddressOfFunctions = *Read<uint32_t>(*bytes, 28);
  e.AddressOfNames = *Read<uint32_t>(*bytes, 32);
  e.AddressOfNameOrdinals = *Read<uint32_t>(*bytes, 36);
  if (e.Name != 0) {
    if (auto name = image.ReadCStringAtRva(e.Name, kMaxNameLength)) e.dll = *name;
  }

  // Held in 64 bits so that begin plus Size cannot wrap for a directory near the top of the 32-bit
  // range.
  const uint64_t dir_begin = dir->VirtualAddress;
  const uint64_t dir_end = dir_begin + dir->Size;
  auto function_address = [&](uint64_t index) -> std::optional<uint32_t> {
    auto slot = image.ReadExactAtRva(uint64_t{e.AddressOfFunctions} + 4 * index, 4);
    if (!slot) return std::nullopt;
    return *Read<uint32_t>(*slot, 0);
  };

  // The stored counts come from the file, so they are capped before they size the vector or bound
  // a loop.
  const size_t function_count = std::min<size_t>(e.NumberOfFunctions, kMaxExports);
  std::vector<bool> named(function_count, false);
  const size_t name_count = std::min<size_t>(e.NumberOfNames, kMaxExports);
  for (size_t i = 0; i < name_count && e.symbols.size() < kMaxExports; ++i) {
    // Name i and ordinal slot i belong together; the slot holds an index into the function table,
    // not the final ordinal.
    auto ordinal_slot = image.ReadExactAtRva(uint64_t{e.AddressOfNameOrdinals} + 2 * i, 2);
    if (!ordinal_slot) break;
    uint16_t index = *Read<uint16_t>(*ordinal_slot, 0);
    if (index >= e.NumberOfFunctions) break;  // names pointing nowhere: a damaged table
    auto address = function_address(index);
    if (!address) break;
    // The index was checked against the stored count, which may exceed the capped size of `named`,
    // so it is checked again here.
    if (index < function_count) named[index] = true;
    if (*address == 0) continue;
    ExportedSymbol symbol;
    // With Base 10, index 3 is exported as ordinal 13.
    symbol.ordinal = e.Base + index;
    symbol.address = *address;
    // An address inside the export directory itself points to a forwarder string rather than to
    // code.
    symbol.forwarded = *address >= dir_begin && *address < dir_end;
    // If the name cannot be read, the symbol is still recorded, with its ordinal and address.
    auto name_slot = image.ReadExactAtRva(uint64_t{e.AddressOfNames} + 4 * i, 4);
    if (name_slot) {
      if (auto name = image.ReadCStringAtRva(*Read<uint32_t>(*name_slot, 0), kMaxNameLength)) {
        symbol.name = *name;
      }
    }
    e.symbols.push_back(symbol);
  }
  // The second pass adds the functions no name referred to. Slots holding 0 are gaps in the
  // ordinal range and give no symbol.
  for (size_t index = 0; index < function_count && e.symbols.size() < kMaxExports; ++index) {
    if (named[index]) continue;
    auto address = function_address(index);
    if (!address) break;
    if (*address == 0) continue;
    ExportedSymbol symbol;
    symbol.ordinal = e.Base + static_cast<uint32_t>(index);
    symbol.address = *address;
    symbol.forwarded = *address >= dir_begin && *address < dir_end;
    e.symbols.push_back(symbol);
  }
  return e;
}

}  // namespace zuvo::engine::pe
