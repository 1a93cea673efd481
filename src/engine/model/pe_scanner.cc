#include "engine/model/pe_scanner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>

#include "core/json.h"
#include "core/paths.h"
#include "engine/capabilities/capabilities.h"
#include "engine/features/crc32.h"
#include "engine/features/feature_meanings.h"
#include "engine/model/onnx_model.h"
#include "engine/model/tree_explainer.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"

namespace zuvo::engine {

namespace {

constexpr size_t kNoColumn = static_cast<size_t>(-1);

// How far the explained probability may lie from the runtime's: the runtime
// sums the trees in single precision.
constexpr double kExplanationTolerance = 1e-4;

// Hashes std::string and std::string_view alike, so a record's names are
// looked up without building strings.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The column of each feature of a record, in the record's order, learned
// from the longest record seen. Every record names its features in the same
// order, so a later one matches it name by name with a short comparison
// each, instead of a hash lookup each.
struct ColumnLayout {
  std::vector<std::string> names;
  std::vector<size_t> columns;  // kNoColumn: the model has no such feature
};

class LayoutCache {
 public:
  std::shared_ptr<const ColumnLayout> Get() const {
    std::lock_guard lock(mutex_);
    return layout_;
  }
  void Offer(std::shared_ptr<const ColumnLayout> layout) {
    std::lock_guard lock(mutex_);
    if (!layout_ || layout->names.size() > layout_->names.size()) layout_ = std::move(layout);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ColumnLayout> layout_;
};

}  // namespace

// Everything a scan reads, replaced whole by each load step so that scans on
// other threads always see one consistent set.
struct PeScanner::State {
  std::shared_ptr<const OnnxModel> model;
  // The model's trees, read apart from the runtime, to say why a file was
  // detected; null when the model is not a tree ensemble this can read.
  std::shared_ptr<const TreeExplainer> explainer;
  std::string explainer_error;
  std::optional<std::string> input_name;
  std::vector<std::string> feature_order;
  int64_t dll_hash_dim = 512;
  int64_t api_hash_dim = 4096;
  int dll_hash_pad = 3;
  int api_hash_pad = 4;
  bool load_attempted = false;
  std::string load_error;  // the last load's failure
  // The capability rules beside the model: the model's Cap_ columns, and
  // what a detection says the file can do. Null without rules.
  std::shared_ptr<const CapabilityRules> capabilities;

  // Derived from the fields above by Index().
  using PositionMap = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;
  PositionMap position;  // a repeated name keeps its last position
  // The positions of "Dll_<name>" and "Api_<name>" by <name>: a file's
  // imported names are looked up as they are, in tables a few hundred long.
  PositionMap dll_name_position;
  PositionMap api_name_position;
  PositionMap cap_position;  // "Cap_..." columns by their full name
  std::shared_ptr<LayoutCache> layout = std::make_shared<LayoutCache>();
  std::unordered_map<uint64_t, size_t> dll_bucket_position;  // bucket -> position
  std::unordered_map<uint64_t, size_t> api_bucket_position;

  void Index();
};

namespace {

std::string BucketName(const char* prefix, uint64_t bucket, int pad) {
  char digits[48];
  std::snprintf(digits, sizeof digits, "%0*llu", pad, static_cast<unsigned long long>(bucket));
  return prefix + std::string(digits);
}

// Bucket -> model position, for every bucket name in the list written the
// way a bucket number is formatted at the current width.
template <typename PositionMap>
std::unordered_map<uint64_t, size_t> BucketPositions(const std::vector<std::string>& order,
                                                     const PositionMap& position,
                                                     const char* prefix, int64_t dim, int pad) {
  std::unordered_map<uint64_t, size_t> buckets;
  const size_t prefix_size = std::char_traits<char>::length(prefix);
  for (const std::string& name : order) {
    if (name.compare(0, prefix_size, prefix) != 0) continue;
    std::string digits = name.substr(prefix_size);
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    uint64_t bucket = std::stoull(digits);
    if (static_cast<int64_t>(bucket) >= dim || BucketName(prefix, bucket, pad) != name) continue;
    buckets[bucket] = position.at(name);
  }
  return buckets;
}

// The positions of the names that start with `prefix`, by the rest of the
// name.
template <typename PositionMap>
PositionMap NamePositions(const PositionMap& position, std::string_view prefix) {
  PositionMap names;
  for (const auto& [name, column] : position) {
    if (name.starts_with(prefix)) names.emplace(name.substr(prefix.size()), column);
  }
  return names;
}

// The text between the first and the second "_" of a name, if it is a
// whole number.
std::optional<std::pair<int64_t, int>> BucketNumber(const std::string& name) {
  size_t first = name.find('_');
  size_t second = name.find('_', first + 1);
  std::string digits =
      name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<int64_t>(std::stoll(digits)), static_cast<int>(digits.size()));
}

}  // namespace

void PeScanner::State::Index() {
  position.clear();
  position.reserve(feature_order.size());
  layout = std::make_shared<LayoutCache>();
  for (size_t i = 0; i < feature_order.size(); ++i) position[feature_order[i]] = i;
  dll_name_position = NamePositions(position, "Dll_");
  api_name_position = NamePositions(position, "Api_");
  cap_position.clear();
  for (const auto& [name, column] : position) {
    if (name.starts_with("Cap_")) cap_position.emplace(name, column);
  }
  dll_bucket_position =
      BucketPositions(feature_order, position, "DllHash_", dll_hash_dim, dll_hash_pad);
  api_bucket_position =
      BucketPositions(feature_order, position, "ApiHash_", api_hash_dim, api_hash_pad);
}

std::optional<ModelVerdict> VerdictForScore(int score, bool enhanced_mode) {
  if (score >= 80)
    return ModelVerdict{"General:WinPE/Malware." + std::to_string(score) + "!ml", score};
  if (enhanced_mode && score >= 50) {
    return ModelVerdict{"General:WinPE/Suspicious." + std::to_string(score) + "!ml", score};
  }
  return std::nullopt;
}

int ScoreForProbability(double probability) {
  // A runtime that gives something outside [0, 1] is read at the nearest end.
  if (!(probability > 0.0)) return 0;
  if (probability >= 1.0) return 100;
  return static_cast<int>(probability * 100.0);
}

PeScanner::PeScanner(Extractor extract)
    : extract_(std::move(extract)), state_(std::make_shared<State>()) {
  signer_.InitWinDll({"wintrust"});
  if (!extract_) {
    extract_ = [this](const std::string& path, const platform::FileContents* contents,
                      const WholeFileStats* whole_file) {
      ExtractOptions options;
      options.signer = &signer_;
      return contents ? ExtractFeatures(path, *contents, options, whole_file)
                      : ExtractFeatures(path, options);
    };
  }
  std::const_pointer_cast<State>(state_)->Index();
}

PeScanner::~PeScanner() = default;

std::shared_ptr<const PeScanner::State> PeScanner::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void PeScanner::Publish(std::shared_ptr<State> state) {
  state->Index();
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

EngineStatus PeScanner::load_path(const std::string& path, const FileCallback& callback) {
  bool found_model = false;
  platform::FolderWalker walker(path);
  std::string file;
  while (walker.Next(&file)) {
    // Only the model is an engine file; its feature list loads with it, and
    // notes such as its evaluation are not loaded at all.
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".onnx") != 0) continue;
    std::string error;
    found_model = true;
    load_model(file, &error);
    if (callback) callback(file, error);
  }
  if (!found_model) {
    auto state = std::make_shared<State>(*Snapshot());
    state->load_attempted = true;
    state->load_error = "no model (.onnx) in " + path;
    Publish(state);
  }
  EngineStatus result = status();
  // A failure no file was blamed for still gets told.
  if (!result.available() && !found_model && callback) callback(path, result.reason);
  return result;
}

bool PeScanner::load_model(const std::string& model_path, std::string* error) {
  std::string reason;
  try {
    reason = LoadModel(model_path);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  auto state = std::make_shared<State>(*Snapshot());
  state->load_attempted = true;
  if (!reason.empty()) {
    state->load_error = model_path + ": " + reason;
  } else if (state->feature_order.empty()) {
    // Loaded, but with nothing to lay a file's features out by.
    reason = "no features.json beside the model";
    state->load_error = model_path + ": " + reason;
  }
  Publish(state);
  if (error) *error = reason;
  return reason.empty();
}

std::string PeScanner::LoadModel(const std::string& model_path) {
  if (!platform::PathExists(model_path)) return "no such file";
  std::string error;
  std::shared_ptr<OnnxModel> model = OnnxModel::Load(model_path, &error);
  if (!model) return error.empty() ? "the model could not be loaded" : error;
  auto state = std::make_shared<State>(*Snapshot());
  state->model = std::move(model);
  state->input_name = state->model->input_name();
  // A model whose trees cannot be read still judges files; its detections
  // only come without reasons.
  state->explainer_error.clear();
  state->explainer = TreeExplainer::FromFile(model_path, &state->explainer_error);
  Publish(state);

  std::string list_path = JoinPath(ParentPath(model_path), "features.json");
  if (!platform::PathExists(list_path)) {
    ParseHashDims();
    return {};
  }
  std::optional<std::string> text = platform::ReadFileText(list_path, &error);
  if (!text) return "cannot read features.json: " + error;
  Json list = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return "features.json is not a list of names";
  std::vector<std::string> order;
  order.reserve(list.size());
  for (const Json& name : list) {
    if (!name.is_string()) return "features.json is not a list of names";
    order.push_back(name.get<std::string>());
  }
  // The capability rules the model's Cap_ columns were made with; a model
  // that reads none of them still names capabilities in its reasons.
  const bool reads_capabilities = std::any_of(
      order.begin(), order.end(), [](const std::string& name) { return name.starts_with("Cap_"); });
  std::shared_ptr<const CapabilityRules> capabilities;
  std::string rules_path = JoinPath(ParentPath(model_path), "capabilities.json");
  if (platform::PathExists(rules_path)) capabilities = CapabilityRules::Load(rules_path, &error);
  if (!capabilities && reads_capabilities) {
    return platform::PathExists(rules_path) ? error
                                            : "the model reads Cap_ columns but there is no "
                                              "capabilities.json beside it";
  }
  state = std::make_shared<State>(*Snapshot());
  state->feature_order = std::move(order);
  state->capabilities = std::move(capabilities);
  Publish(state);
  ParseHashDims();
  return {};
}

void PeScanner::ParseHashDims() {
  auto state = std::make_shared<State>(*Snapshot());
  int64_t largest_dll = -1, largest_api = -1;
  for (const std::string& name : state->feature_order) {
    bool dll = name.rfind("DllHash_", 0) == 0;
    bool api = name.rfind("ApiHash_", 0) == 0;
    if (!dll && !api) continue;
    auto number = BucketNumber(name);
    if (!number) continue;
    if (dll) {
      largest_dll = std::max(largest_dll, number->first);
      state->dll_hash_pad = number->second;
    } else {
      largest_api = std::max(largest_api, number->first);
      state->api_hash_pad = number->second;
    }
  }
  if (largest_dll >= 0) state->dll_hash_dim = largest_dll + 1;
  if (largest_api >= 0) state->api_hash_dim = largest_api + 1;
  Publish(state);
}

std::vector<float> PeScanner::model_vector(const FeatureRecord& record) const {
  return Row(*Snapshot(), record);
}

std::vector<float> PeScanner::Row(const State& state, const FeatureRecord& record) {
  std::vector<float> row(state.feature_order.size(), 0.0f);
  std::shared_ptr<const ColumnLayout> known = state.layout->Get();
  const bool learning = !known || record.base.size() > known->names.size();
  auto learned = learning ? std::make_shared<ColumnLayout>() : nullptr;
  size_t next = 0;  // where the record's next name is expected in `known`
  for (const auto& [name, value] : record.base) {
    size_t column = kNoColumn;
    bool found = false;
    // A record may lack a few features: look a short way ahead.
    for (size_t j = next; known && j < known->names.size() && j < next + 8; ++j) {
      if (known->names[j] == name) {
        column = known->columns[j];
        next = j + 1;
        found = true;
        break;
      }
    }
    if (!found) {
      auto it = state.position.find(name);
      if (it != state.position.end()) column = it->second;
    }
    if (column != kNoColumn) row[column] = static_cast<float>(value);
    if (learning) {
      learned->names.emplace_back(name);
      learned->columns.push_back(column);
    }
  }
  if (learning) state.layout->Offer(std::move(learned));
  auto add_names = [&](const std::vector<std::string>& names, const State::PositionMap& positions,
                       int64_t dim, const std::unordered_map<uint64_t, size_t>& buckets) {
    for (const std::string& name : names) {
      auto it = positions.find(name);
      if (it != positions.end()) row[it->second] = 1.0f;
      if (buckets.empty() || dim <= 0) continue;
      auto bucket = buckets.find(Crc32(name) % static_cast<uint64_t>(dim));
      if (bucket != buckets.end()) row[bucket->second] += 1.0f;
    }
  };
  add_names(record.dlls, state.dll_name_position, state.dll_hash_dim, state.dll_bucket_position);
  add_names(record.apis, state.api_name_position, state.api_hash_dim, state.api_bucket_position);
  return row;
}

Verdict PeScanner::pe_scan(const std::string& file_path, bool enhanced_mode) const {
  return pe_scan(file_path, nullptr, nullptr, enhanced_mode);
}

std::optional<WholeFileStats> PeScanner::prepare(const platform::FileContents& contents) const {
  std::shared_ptr<const State> state = Snapshot();
  if (!state->model || state->feature_order.empty()) return std::nullopt;
  return PrepareWholeFile(contents);
}

Verdict PeScanner::pe_scan(const std::string& file_path, const platform::FileContents* contents,
                           const WholeFileStats* whole_file, bool enhanced_mode) const {
  try {
    std::shared_ptr<const State> state = Snapshot();
    if (!state->model || state->feature_order.empty())
      return Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, StatusOf(*state).reason);
    // Read here rather than in the extractor, which cannot tell a file it
    // could not read from one that is not an image.
    std::unique_ptr<platform::FileContents> opened;
    if (!contents) {
      std::string error;
      platform::FileContents::Failure failure;
      opened = platform::FileContents::Open(file_path, kMaxFeatureFileSize, &error, &failure);
      if (!opened) {
        // Empty or too large: nothing the model judges.
        if (failure == platform::FileContents::Failure::kSizeOutOfRange) return Verdict::Clean();
        return Verdict::Error(Verdict::ErrorKind::kUnreadable, error);
      }
      contents = opened.get();
      whole_file = nullptr;
    }
    std::optional<double> probability;
    std::vector<float> row;
    std::optional<CapabilityReport> capabilities;
    // The whole-file pass, when it ran, has the byte counts of any range.
    CapabilityRules::RangeCounts counts;
    if (whole_file) {
      counts = [&](uint64_t offset, uint64_t length) {
        return CountRange(contents->bytes(), whole_file, offset, length);
      };
    }
    {
      // The capabilities first, while the bytes are at hand: the extraction
      // hands large files' pages back as it goes.
      if (state->capabilities && !state->cap_position.empty()) {
        capabilities = state->capabilities->Analyze(contents->bytes(), counts);
      }
      std::optional<FeatureRecord> record = extract_(file_path, contents, whole_file);
      if (!record) return Verdict::Clean();  // not an image the model judges
      row = Row(*state, *record);
      if (capabilities) {
        for (const auto& [name, value] : capabilities->Columns(*state->capabilities)) {
          auto it = state->cap_position.find(name);
          if (it != state->cap_position.end()) row[it->second] = static_cast<float>(value);
        }
      }
      probability = state->model->ClassOneProbability(row);
    }
    if (!probability) return Verdict::Error("the model run failed");
    std::optional<ModelVerdict> verdict =
        VerdictForScore(ScoreForProbability(*probability), enhanced_mode);
    if (!verdict) return Verdict::Clean();
    // Only detections are explained: clean files cost nothing more.
    if (!capabilities && state->capabilities) {
      capabilities = state->capabilities->Analyze(contents->bytes(), counts);
    }
    std::shared_ptr<const Explanation> why =
        Explain(*state, row, kExplainedReasons, capabilities ? &*capabilities : nullptr);
    // Trees that score otherwise than the runtime would explain another
    // verdict: better none.
    if (why && !(std::abs(why->probability - *probability) <= kExplanationTolerance)) why.reset();
    return Verdict::Detected(verdict->label, std::move(why));
  } catch (const std::exception& e) {
    return Verdict::Error(std::string("model: ") + e.what());
  } catch (...) {
    return Verdict::Error("model: unknown error");
  }
}

std::shared_ptr<const Explanation> PeScanner::Explain(const State& state,
                                                      const std::vector<float>& row, size_t reasons,
                                                      const CapabilityReport* capabilities) {
  if (!state.explainer) return nullptr;
  std::optional<TreeExplainer::Result> result = state.explainer->Explain(row);
  if (!result) return nullptr;
  auto explanation = std::make_shared<Explanation>();
  explanation->bias = result->bias;
  explanation->margin = result->margin;
  explanation->probability = result->probability;
  const std::vector<double>& contribution = result->contributions;
  const size_t columns = std::min(contribution.size(), state.feature_order.size());
  // Columns a capability speaks for are not told again as features.
  std::vector<bool> told(columns, false);
  auto take = [&](const State::PositionMap& positions, std::string_view name) -> double {
    auto it = positions.find(name);
    if (it == positions.end() || it->second >= columns || told[it->second]) return 0.0;
    told[it->second] = true;
    return contribution[it->second];
  };
  if (capabilities && state.capabilities) {
    // A capability raised the score by what its own column and the
    // columns of its functions added.
    for (const CapabilityHit& hit : capabilities->hits) {
      double added = take(state.cap_position, CapabilityRules::ColumnName(hit.id));
      for (const std::string& name : hit.evidence) added += take(state.api_name_position, name);
      if (!(added > 0.0)) continue;
      Explanation::Capability reason;
      reason.id = hit.id;
      reason.message = hit.message;
      reason.evidence = hit.evidence;
      reason.text = hit.text;
      for (size_t i = 0; i < hit.evidence.size(); ++i) {
        reason.text += (i ? ", " : ": ") + hit.evidence[i];
      }
      reason.contribution = added;
      explanation->capabilities.push_back(std::move(reason));
    }
    const std::pair<const char*, int> summaries[] = {
        {"Cap_RuntimeResolvedCount", capabilities->runtime_resolved},
        {"Cap_EncodedNameCount", capabilities->encoded_names}};
    for (const auto& [column, count] : summaries) {
      const CapabilityRules::Summary* summary = state.capabilities->SummaryFor(column);
      double added = take(state.cap_position, column);
      if (!summary || count <= 0 || !(added > 0.0)) continue;
      Explanation::Capability reason;
      reason.id = column;
      reason.message = summary->message;
      reason.text = summary->text;
      if (size_t at = reason.text.find("{count}"); at != std::string::npos) {
        reason.text.replace(at, 7, std::to_string(count));
      }
      reason.count = count;
      reason.contribution = added;
      explanation->capabilities.push_back(std::move(reason));
    }
    std::stable_sort(explanation->capabilities.begin(), explanation->capabilities.end(),
                     [](const auto& a, const auto& b) { return a.contribution > b.contribution; });
  }
  std::vector<size_t> candidates;
  for (size_t i = 0; i < columns; ++i) {
    // The reasons for a detection are what raised the score, and only what
    // the file has: a feature whose absence raised it says nothing to a user.
    if (contribution[i] > 0.0 && !told[i] && row[i] != 0.0f) candidates.push_back(i);
  }
  auto larger = [&](size_t a, size_t b) {
    double x = contribution[a], y = contribution[b];
    return x != y ? x > y : a < b;
  };
  size_t count = std::min(reasons, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + count, candidates.end(), larger);
  for (size_t i = 0; i < count; ++i) {
    size_t column = candidates[i];
    const std::string& name = state.feature_order[column];
    explanation->reasons.push_back({name, row[column], contribution[column], FeatureMeaning(name)});
  }
  return explanation;
}

std::shared_ptr<const Explanation> PeScanner::explain(const std::vector<float>& row,
                                                      size_t reasons) const {
  return Explain(*Snapshot(), row, reasons, nullptr);
}

bool PeScanner::can_explain(std::string* why_not) const {
  std::shared_ptr<const State> state = Snapshot();
  if (why_not) *why_not = state->explainer ? std::string() : state->explainer_error;
  return state->explainer != nullptr;
}

EngineStatus PeScanner::StatusOf(const State& state) {
  if (state.model && !state.feature_order.empty()) return {EngineStatus::State::kLoaded, {}};
  if (!state.load_attempted)
    return {EngineStatus::State::kNotLoaded, "the model is not loaded yet"};
  return {EngineStatus::State::kUnavailable,
          state.load_error.empty() ? "no model loaded" : state.load_error};
}

EngineStatus PeScanner::status() const {
  return StatusOf(*Snapshot());
}

bool PeScanner::has_model() const {
  return Snapshot()->model != nullptr;
}
std::optional<std::string> PeScanner::input_name() const {
  return Snapshot()->input_name;
}
std::vector<std::string> PeScanner::feature_order() const {
  return Snapshot()->feature_order;
}
int64_t PeScanner::dll_hash_dim() const {
  return Snapshot()->dll_hash_dim;
}
int64_t PeScanner::api_hash_dim() const {
  return Snapshot()->api_hash_dim;
}
int PeScanner::dll_hash_pad() const {
  return Snapshot()->dll_hash_pad;
}
int PeScanner::api_hash_pad() const {
  return Snapshot()->api_hash_pad;
}

}  // namespace zuvo::engine
