// What a PE file can do, found statically: capabilities named after ATT&CK
// techniques, each with the evidence that gave it. The rules are data
// (Engine/Properties/capabilities.json); this file only applies them.
//
// A function counts as reachable however the program reaches it: imported
// by name or by ordinal, looked up at run time by a name the file holds
// (plain, UTF-16, XOR-encoded with one byte, or built on the stack), declared
// as a .NET P/Invoke, or named for Go's run-time loader.
//
// Threading: CapabilityRules is immutable after Load and may be shared by any
// number of threads; Analyze keeps all its state on the caller's stack.
#ifndef ZUVO_ENGINE_CAPABILITIES_CAPABILITIES_H_
#define ZUVO_ENGINE_CAPABILITIES_CAPABILITIES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::engine {

class CapabilityRules;

// How a function name was found. Ordered from the plainest to the most
// hidden; a name found several ways keeps each.
enum class NameSource : uint8_t {
  kImport,   // the import table, by name
  kOrdinal,  // the import table, by an ordinal of a known system DLL
  kRuntime,  // a plain ASCII or UTF-16 string, with a run-time resolver
  kPInvoke,  // a .NET P/Invoke declaration
  kGoName,   // a string of a Go binary (its syscall loader takes names)
  kEncoded,  // a string XOR-encoded with one byte, with a resolver
  kStack,    // a string built on the stack by immediate moves, with a resolver
};
std::string_view NameSourceName(NameSource source);

struct CapabilityHit {
  std::string id;       // ATT&CK technique, e.g. "T1056.001"
  std::string message;  // the page's message key, e.g. "cap.keystroke_capture"
  std::string text;     // that message in English, e.g. "records keystrokes"
  int strength = 0;     // 1 present by name or string, 2 confirmed by code
  // What matched, in rule order: function names as the file spells them,
  // strings and code facts.
  std::vector<std::string> evidence;
};

struct CapabilityReport {
  std::vector<CapabilityHit> hits;  // in rule order
  // Distinct rule functions found only as run-time names (not imported).
  int runtime_resolved = 0;
  // Distinct rule functions found XOR-encoded or built on the stack.
  int encoded_names = 0;

  // The model columns: "Cap_<id with '.' as '_'>" for every rule (0 when
  // absent), then Cap_RuntimeResolvedCount, Cap_EncodedNameCount, Cap_Count.
  std::vector<std::pair<std::string, double>> Columns(const CapabilityRules& rules) const;
  const CapabilityHit* Find(std::string_view id) const;
};

class CapabilityRules {
 public:
  // Rules from the JSON text of capabilities.json; null with the reason in
  // `error` when it is not a valid rule file.
  static std::shared_ptr<const CapabilityRules> Parse(std::string_view json, std::string* error);
  static std::shared_ptr<const CapabilityRules> Load(const std::string& path, std::string* error);

  ~CapabilityRules();

  // The byte counts of file[offset, offset + length) from a pass the caller
  // has made over the file already.
  using RangeCounts = std::function<std::array<uint64_t, 256>(uint64_t offset, uint64_t length)>;

  // The capabilities of one image; an empty report for what is not an image.
  // With `counts`, the code's byte counts come from there instead of a
  // count of their own.
  CapabilityReport Analyze(std::span<const uint8_t> file, const RangeCounts& counts = {}) const;

  size_t size() const;
  // The rule ids in order, and the model column name of one.
  std::vector<std::string> ids() const;
  static std::string ColumnName(std::string_view id);
  // The message key of a rule id, empty when unknown.
  std::string MessageFor(std::string_view id) const;
  // A summary column's message key and English text ("{count}" marks the
  // value), or nothing for other columns.
  struct Summary {
    std::string message;
    std::string text;
  };
  const Summary* SummaryFor(std::string_view column) const;

  struct Data;

 private:
  CapabilityRules();
  std::unique_ptr<Data> data_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_CAPABILITIES_CAPABILITIES_H_
