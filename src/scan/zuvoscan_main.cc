// zuvoscan: the verdict pipeline on the command line, for servers, scripts
// and benchmarks. See kUsage for the options and README.md for more.
//
// Prints "PATH: LABEL" for each detection (or one JSON object per file with
// --json), "PATH: error: REASON" on standard error for each file that could
// not be read or judged, and a summary line. Files are judged on -j workers;
// each line is written whole, in the order files finish. Exit code: 1 when
// anything was detected (a detection is the news a script must not miss, so
// it wins over errors), otherwise 2 when any file could not be read or
// judged or any other error occurred, otherwise 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bounded_queue.h"
#include "core/config_store.h"
#include "core/json.h"
#include "core/paths.h"
#include "engine/model/onnx_runtime.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/rule_scanner.h"
#include "engine/rules/yara_rules.h"
#include "platform/environment.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"
#include "platform/heap.h"
#include "scan/scan_messages.h"
#include "scan/verdict_pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

constexpr size_t kMaxJobs = 256;

struct Options {
  bool help = false;
  bool version = false;
  bool rules = false;
  bool sensitive = false;
  bool json = false;
  bool explain = false;
  bool stats = false;
  bool summary = true;
  size_t jobs = 1;
  std::vector<std::string> excludes;
  std::string engine;
  std::vector<std::string> paths;
};

// One option: its spelling, the name of its value (empty: it takes none),
// its help, and what it sets. Returns an error message, or empty.
struct OptionSpec {
  std::string_view name;
  std::string_view value;
  std::string_view help;
  std::function<std::string(Options&, const std::string& value)> apply;
};

std::string SetFlag(bool Options::*field, bool to, Options& o) {
  o.*field = to;
  return {};
}

const std::vector<OptionSpec>& OptionTable() {
  static const std::vector<OptionSpec> table = {
      {"--rules", "", "also match the YARA rules when the model finds nothing",
       [](Options& o, const std::string&) { return SetFlag(&Options::rules, true, o); }},
      {"--sensitive", "", "report model scores from 50 as Suspicious",
       [](Options& o, const std::string&) { return SetFlag(&Options::sensitive, true, o); }},
      {"--json", "",
       "one JSON object per file: {\"path\", \"verdict\"} or\n"
       "{\"path\", \"error\"}",
       [](Options& o, const std::string&) { return SetFlag(&Options::json, true, o); }},
      {"--explain", "",
       "under each detection, why: what the file can do and the\nfeatures that raised its score, "
       "or the rule that matched",
       [](Options& o, const std::string&) { return SetFlag(&Options::explain, true, o); }},
      {"--stats", "", "engine load and per-stage times on standard error",
       [](Options& o, const std::string&) { return SetFlag(&Options::stats, true, o); }},
      {"--no-summary", "", "leave out the summary line",
       [](Options& o, const std::string&) { return SetFlag(&Options::summary, false, o); }},
      {"-j", "N",
       "judge N files at once (default: one per core); lines\n"
       "then come in the order files finish, not the order of\n"
       "the walk",
       [](Options& o, const std::string& v) -> std::string {
         size_t n = 0;
         bool digits =
             !v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789") == std::string::npos;
         if (digits) n = std::stoul(v);
         if (!digits || n < 1 || n > kMaxJobs) {
           return "-j takes a number of workers from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                  v + "'";
         }
         o.jobs = n;
         return {};
       }},
      {"--exclude", "GLOB",
       "skip files whose whole path or base name matches GLOB\n"
       "(* and ? match any characters, / included; [abc] one\n"
       "of them); may be repeated; '*/build/*' skips a folder",
       [](Options& o, const std::string& v) {
         o.excludes.push_back(v);
         return std::string();
       }},
      {"--engine", "DIR",
       "engine data folder holding Properties and Heuristic\n"
       "(default: Engine beside this program)",
       [](Options& o, const std::string& v) {
         o.engine = v;
         return std::string();
       }},
      {"--version", "", "the program's, the engines' and the model's versions",
       [](Options& o, const std::string&) { return SetFlag(&Options::version, true, o); }},
      {"--help", "", "this text",
       [](Options& o, const std::string&) { return SetFlag(&Options::help, true, o); }},
  };
  return table;
}

std::string Usage() {
  std::string text = "usage: zuvoscan [OPTION]... PATH...\n";
  for (const OptionSpec& spec : OptionTable()) {
    std::string left = "  " + std::string(spec.name);
    if (!spec.value.empty()) left += " " + std::string(spec.value);
    left.resize(std::max<size_t>(left.size() + 1, 17), ' ');
    std::string help(spec.help);
    for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 18) {
      help.replace(at, 1, "\n" + std::string(17, ' '));
    }
    text += left + help + "\n";
  }
  text +=
      "-h is --help. Folders are walked; links and other file systems below\n"
      "them are not followed.\n"
      "Exit code: 1 when something was detected (even if other files failed),\n"
      "else 2 when a file could not be read or judged, or on any other error,\n"
      "else 0.\n";
  return text;
}

// Shell-style matching: * and ? match any characters, "/" included, and
// [set] (with ranges and a leading ! or ^) one of a set.
bool GlobMatch(std::string_view glob, std::string_view text) {
  size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  auto class_matches = [&](size_t at, char c, size_t* end) {
    size_t i = at + 1;
    bool negate = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
    if (negate) ++i;
    bool found = false;
    size_t first = i;
    for (; i < glob.size() && (glob[i] != ']' || i == first); ++i) {
      if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
        found |= glob[i] <= c && c <= glob[i + 2];
        i += 2;
      } else {
        found |= glob[i] == c;
      }
    }
    if (i >= glob.size()) return std::optional<bool>();  // no closing ]: a plain [
    *end = i + 1;
    return std::optional<bool>(found != negate);
  };
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
      continue;
    }
    if (g < glob.size()) {
      size_t end = 0;
      std::optional<bool> in_class =
          glob[g] == '[' ? class_matches(g, text[t], &end) : std::optional<bool>();
      if (in_class) {
        if (*in_class) {
          g = end;
          ++t;
          continue;
        }
      } else if (glob[g] == '?' || glob[g] == text[t]) {
        ++g;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    g = star + 1;
    t = ++resume;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool Excluded(const Options& o, const std::string& path) {
  if (o.excludes.empty()) return false;
  std::string base = zuvo::BaseName(path);
  for (const std::string& glob : o.excludes) {
    if (GlobMatch(glob, path) || GlobMatch(glob, base)) return true;
  }
  return false;
}

// Options, or the message that says what is wrong with the command line.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  Options o;
  o.engine = zuvo::JoinPath(zuvo::ParentPath(zuvo::platform::ExecutablePath()), "Engine");
  o.jobs = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxJobs);
  bool only_paths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (only_paths || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      only_paths = true;
      continue;
    }
    if (a == "-h") a = "--help";
    // "-j4" and "--exclude=GLOB" carry their value in the same word.
    std::optional<std::string> attached;
    if (a.starts_with("-j") && a.size() > 2) {
      attached = a.substr(2);
      a = "-j";
    } else if (size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      attached = a.substr(eq + 1);
      a.resize(eq);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : OptionTable()) {
      if (s.name == a) spec = &s;
    }
    if (!spec) {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
    std::string value;
    if (!spec->value.empty()) {
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = a + " needs a value (" + std::string(spec->value) + ")";
        return std::nullopt;
      }
    } else if (attached) {
      *error = a + " takes no value";
      return std::nullopt;
    }
    if (std::string why = spec->apply(o, value); !why.empty()) {
      *error = why;
      return std::nullopt;
    }
  }
  if (o.paths.empty() && !o.help && !o.version) {
    *error = "no PATH to scan";
    return std::nullopt;
  }
  return o;
}

// "1 file", "2 files".
std::string Count(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string ModelVersion(const std::string& properties) {
  std::string model = zuvo::JoinPath(properties, "model.onnx");
  std::optional<std::string> hash = zuvo::CalcFileHash(model, 1 << 20);
  if (!hash) return "none (" + model + " cannot be read)";
  std::string text = "sha256:" + hash->substr(0, 16);
  std::optional<zuvo::Json> names;
  if (auto json = zuvo::platform::ReadFileText(zuvo::JoinPath(properties, "features.json"))) {
    names = zuvo::Json::parse(*json, nullptr, false);
  }
  if (names && names->is_array()) text += ", " + Count(names->size(), "feature");
  return text;
}

// Written from many workers: whole lines only.
class Output {
 public:
  void Line(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
  }

 private:
  std::mutex mutex_;
};

struct Totals {
  std::atomic<size_t> files{0};
  std::atomic<size_t> detected{0};
  std::atomic<size_t> errors{0};
  std::atomic<uint64_t> bytes{0};
  // Time summed over the workers, in nanoseconds.
  std::atomic<int64_t> judge{0};    // the whole verdict of a file
  std::atomic<int64_t> prepare{0};  // whole-file pass run with the content hash
  std::atomic<int64_t> extract{0};  // the rest of the feature extraction
  std::atomic<int64_t> model{0};    // the model call, extraction included
  std::atomic<int64_t> rules{0};
};

void Add(std::atomic<int64_t>& total, Clock::time_point since) {
  total += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
}

double Micros(const std::atomic<int64_t>& ns, double files) {
  return static_cast<double>(ns.load()) / 1e3 / files;
}

// When each step of the start-up ended.
struct LoadTimes {
  Clock::time_point start, runtime, rules, model;
};

// The rules, when asked for; false (having said why) when none load.
bool LoadRules(const Options& o, zuvo::engine::RuleScanner& rules) {
  using namespace zuvo;
  if (!o.rules) return true;
  if (!engine::YaraRules::Available()) {
    std::fputs("zuvoscan: this build has no YARA engine; --rules finds nothing\n", stderr);
  }
  rules.load_path(JoinPath(o.engine, "Heuristic"), nullptr);
  if (engine::YaraRules::Available() && !rules.has_rules()) {
    std::fprintf(stderr, "zuvoscan: no rules could be loaded from %s\n",
                 JoinPath(o.engine, "Heuristic").c_str());
    return false;
  }
  return true;
}

// False (having said why) when the model does not load.
bool LoadModel(const Options& o, zuvo::engine::PeScanner& model) {
  using namespace zuvo;
  engine::EngineStatus status = model.load_path(JoinPath(o.engine, "Properties"), nullptr);
  if (!status.available()) {
    std::fprintf(stderr, "zuvoscan: no model could be loaded from %s: %s\n",
                 JoinPath(o.engine, "Properties").c_str(), status.reason.c_str());
    return false;
  }
  if (std::string why; o.explain && !model.can_explain(&why))
    std::fprintf(stderr, "zuvoscan: detections come without reasons: %s\n", why.c_str());
  return true;
}

// The engines, timed into `totals`, behind the pipeline as the program has it.
zuvo::VerdictPipeline::Engines TimedEngines(zuvo::engine::PeScanner& model,
                                            zuvo::engine::RuleScanner& rules, Totals& totals) {
  using namespace zuvo;
  return {[&](const std::string& path, const platform::FileContents* contents,
              const engine::WholeFileStats* whole_file, bool enhanced) -> Verdict {
            Clock::time_point start = Clock::now();
            Verdict verdict = model.pe_scan(path, contents, whole_file, enhanced);
            Add(totals.model, start);
            return verdict;
          },
          [&](const std::string& path, const platform::FileContents* contents) -> Verdict {
            Clock::time_point start = Clock::now();
            Verdict verdict = rules.yara_scan(path, contents);
            Add(totals.rules, start);
            return verdict;
          },
          [&](const platform::FileContents& contents) {
            Clock::time_point start = Clock::now();
            auto whole_file = model.prepare(contents);
            Add(totals.prepare, start);
            return whole_file;
          }};
}

// Judges files and writes what it finds, from any worker.
class Reporter {
 public:
  Reporter(const Options& o, zuvo::VerdictPipeline& pipeline, Totals& totals)
      : o_(o), pipeline_(pipeline), totals_(totals) {}

  // A path that could not be scanned at all.
  void Error(const std::string& path, const std::string& error) {
    ++totals_.errors;
    if (o_.json) {
      out_.Line(stdout, zuvo::DumpCompact(zuvo::Json{{"path", path}, {"error", error}}));
    } else {
      out_.Line(stderr, path + ": error: " + error);
    }
  }
  // A named path that names nothing.
  void Missing(const std::string& path) {
    if (o_.json) return Error(path, "no such file or folder");
    ++totals_.errors;
    out_.Line(stderr, path + ": no such file or folder");
  }
  void Judge(const std::string& path) {
    using zuvo::Json;
    ++totals_.files;
    totals_.bytes += zuvo::platform::FileSize(path).value_or(0);
    // Whether the file can be read is the pipeline's to say.
    Clock::time_point start = Clock::now();
    zuvo::Verdict verdict = pipeline_.safe_scan_engine(path);
    Add(totals_.judge, start);
    if (verdict.detected()) ++totals_.detected;
    if (verdict.error()) ++totals_.errors;
    if (o_.json) {
      Json line = {{"path", path}};
      if (verdict.error()) {
        line["error"] = verdict.reason();
      } else {
        line["verdict"] = verdict.detected() ? Json(verdict.label()) : Json(nullptr);
        if (o_.explain && verdict.detected()) line["reasons"] = zuvo::DetectionReasons(verdict);
      }
      out_.Line(stdout, line.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (verdict.detected()) {
      // A detection and its reasons go out as one piece: with several
      // workers, another file's line must not land between them.
      std::string lines = path + ": " + verdict.label();
      if (o_.explain) {
        for (const std::string& reason : zuvo::ExplanationLines(verdict)) lines += "\n  " + reason;
      }
      out_.Line(stdout, lines);
    }
    if (verdict.error()) out_.Line(stderr, path + ": error: " + verdict.reason());
  }
  Output& out() { return out_; }

 private:
  const Options& o_;
  zuvo::VerdictPipeline& pipeline_;
  Totals& totals_;
  Output out_;
};

// Walks the named paths on this thread, running ahead of the workers by a
// bounded queue; with one worker it judges each file itself.
void ScanPaths(const Options& o, Reporter& reporter) {
  using namespace zuvo;
  BoundedQueue<std::string> queue(o.jobs * 64);
  std::vector<std::thread> workers;
  if (o.jobs > 1) {
    for (size_t i = 0; i < o.jobs; ++i) {
      workers.emplace_back([&] {
        for (std::string path; queue.Pop(&path);) reporter.Judge(path);
      });
    }
  }
  auto judge = [&](std::string path) {
    if (Excluded(o, path)) return;
    if (workers.empty()) {
      reporter.Judge(path);
    } else {
      queue.Push(std::move(path));
    }
  };
  for (const std::string& path : o.paths) {
    if (platform::IsDirectory(path)) {
      platform::FolderWalker walker(path);
      for (platform::WalkItem item; walker.Next(&item);) {
        if (item.error.empty()) {
          judge(std::move(item.path));
        } else {
          // A folder that could not be entered: its files were not scanned.
          reporter.Error(item.path, item.error);
        }
      }
    } else if (platform::PathExists(path)) {
      judge(path);
    } else {
      reporter.Missing(path);
    }
  }
  queue.Close();
  for (std::thread& worker : workers) worker.join();
}

void PrintSummary(const Options& o, const Totals& totals, double elapsed, Output& out) {
  std::string summary = "zuvoscan: " + Count(totals.files, "file") + ", " +
                        std::to_string(totals.detected) + " detected, " +
                        Count(totals.errors, "error") + ", ";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s", elapsed);
  out.Line(o.json ? stderr : stdout, summary + seconds);
}

void PrintStats(const Options& o, const Totals& totals, const LoadTimes& load, double elapsed) {
  double files = totals.files ? static_cast<double>(totals.files) : 1.0;
  double per_second = elapsed > 0 ? elapsed : 1;
  // Per file, in one worker's time: the whole-file pass with the hash,
  // the rest of the features, the model run (with the capability analysis
  // when the model reads capability columns, or when it detected), the
  // rules, and what is left of the verdict (opening and reading the file,
  // the cache).
  double whole = Micros(totals.judge, files);
  double prepare = Micros(totals.prepare, files);
  double extract = Micros(totals.extract, files);
  double model_run = Micros(totals.model, files) - extract;
  double rules_run = Micros(totals.rules, files);
  std::fprintf(stderr,
               "zuvoscan: load %.1f ms (runtime %.1f ms, rules %.1f ms, model %.1f ms); "
               "%zu workers; %.1f files/s, %.1f MB/s; per file: %.1f us = hash and whole-file "
               "pass %.1f us + other features %.1f us + model run and capabilities %.1f us + "
               "rules %.1f us + open, read and cache %.1f us\n",
               Seconds(load.model - load.start) * 1e3, Seconds(load.runtime - load.start) * 1e3,
               Seconds(load.rules - load.runtime) * 1e3, Seconds(load.model - load.rules) * 1e3,
               o.jobs, totals.files / per_second, totals.bytes / 1e6 / per_second, whole, prepare,
               extract, model_run, rules_run, whole - prepare - extract - model_run - rules_run);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;
  // A batch that ends with the process: the heap may stay at its peak, and
  // files up to 32 MiB are read in one copy instead of mapped.
  platform::KeepHeapForBatchWork();
  platform::FileContents::SetReadLimit(32u << 20);
  std::string parse_error;
  std::optional<Options> options = ParseArgs(platform::CommandLineArgs(argc, argv), &parse_error);
  if (!options) {
    std::fprintf(stderr, "zuvoscan: %s\nTry 'zuvoscan --help' for the options.\n",
                 parse_error.c_str());
    return 2;
  }
  const Options& o = *options;
  if (o.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  Totals totals;

  // Engines, loaded as the program loads them at start-up.
  LoadTimes load;
  load.start = Clock::now();
  std::string runtime_error;
  if (!engine::EnsureOnnxRuntime(&runtime_error)) {
    std::fprintf(stderr, "zuvoscan: %s\n", runtime_error.c_str());
    return 2;
  }
  if (o.version) {
    std::printf("zuvoscan %s\nengines: ONNX Runtime %s, YARA %s\nmodel: %s\n", kVersion,
                engine::OnnxRuntimeVersion().c_str(), engine::YaraRules::Version().c_str(),
                ModelVersion(JoinPath(o.engine, "Properties")).c_str());
    return 0;
  }
  load.runtime = Clock::now();
  engine::RuleScanner rules;
  if (!LoadRules(o, rules)) return 2;
  load.rules = Clock::now();
  engine::PeScanner model([&totals](const std::string& path, const platform::FileContents* contents,
                                    const engine::WholeFileStats* whole_file) {
    Clock::time_point start = Clock::now();
    auto record = contents ? engine::ExtractFeatures(path, *contents, {}, whole_file)
                           : engine::ExtractFeatures(path);
    Add(totals.extract, start);
    return record;
  });
  if (!LoadModel(o, model)) return 2;
  load.model = Clock::now();

  VerdictPipeline pipeline(
      [&o] {
        return VerdictPipeline::Switches{o.rules, o.sensitive};
      },
      TimedEngines(model, rules, totals));
  Reporter reporter(o, pipeline, totals);
  Clock::time_point scan_start = Clock::now();
  ScanPaths(o, reporter);
  double elapsed = Seconds(Clock::now() - scan_start);

  if (o.summary) PrintSummary(o, totals, elapsed, reporter.out());
  if (o.stats) PrintStats(o, totals, load, elapsed);
  std::fflush(stdout);
  if (totals.detected) return 1;
  return totals.errors ? 2 : 0;
}
