// What an engine, or the pipeline over the engines, says about one file:
// clean, detected (with its label), or an error (with the reason the file
// could not be judged). An error is never read as clean: the file was not
// looked at.
#ifndef ZUVO_ENGINE_VERDICT_H_
#define ZUVO_ENGINE_VERDICT_H_

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::engine {

// Why the model scored a file as it did: the features that moved its score
// most. Contributions are in the model's margin (log-odds) units; `bias` plus
// the contributions of every feature is `margin`, and the probability is the
// model's transform of it.
struct Explanation {
  struct Reason {
    std::string feature;  // the name in the model's feature list
    double value = 0;     // the file's value of it
    double contribution = 0;
    std::string meaning;  // what the feature measures, in plain English
  };
  // What the file can do that raised the score (a capability, or a summary
  // such as how many functions it resolves by encoded name), in the page's
  // words: a message key with its parameters, and the English text.
  struct Capability {
    std::string id;                     // the technique id, or the summary column
    std::string message;                // the page's message key
    std::string text;                   // English, parameters filled in
    std::vector<std::string> evidence;  // the functions, strings or facts that showed it
    int count = 0;                      // for summaries: how many
    double contribution = 0;            // what it and its evidence added, always > 0
  };
  // Why a rule matched: its name and what it matched.
  struct RuleMatch {
    std::string rule;
    std::vector<std::string> matched;
  };
  double bias = 0;
  double margin = 0;
  double probability = 0;
  std::vector<Capability> capabilities;  // largest effect first
  std::vector<Reason> reasons;           // the other features, largest effect first
  std::vector<RuleMatch> rules;          // for rule detections
};

class Verdict {
 public:
  enum class Kind { kClean, kDetected, kError };
  // Why a file has no verdict.
  enum class ErrorKind {
    kUnreadable,         // its bytes could not be read (or its path resolved)
    kEngineUnavailable,  // an engine it needs is not loaded
    kEngineFailed,       // an engine ran and failed on it
    kTimedOut,           // its verdict did not come in time
  };

  static Verdict Clean() { return Verdict(Kind::kClean, {}); }
  static Verdict Detected(std::string label) { return Verdict(Kind::kDetected, std::move(label)); }
  static Verdict Error(ErrorKind kind, std::string reason) {
    Verdict v(Kind::kError, std::move(reason));
    v.error_kind_ = kind;
    return v;
  }
  // An engine's own failure.
  static Verdict Error(std::string reason) {
    return Error(ErrorKind::kEngineFailed, std::move(reason));
  }
  // A detection of the model, with why it scored as it did.
  static Verdict Detected(std::string label, std::shared_ptr<const Explanation> why) {
    Verdict v(Kind::kDetected, std::move(label));
    v.explanation_ = std::move(why);
    return v;
  }

  // No verdict until one is given: an error, never clean by accident.
  Verdict() = default;

  Kind kind() const { return kind_; }
  bool clean() const { return kind_ == Kind::kClean; }
  bool detected() const { return kind_ == Kind::kDetected; }
  bool error() const { return kind_ == Kind::kError; }
  // The detection's label; empty unless detected().
  const std::string& label() const { return detected() ? text_ : Empty(); }
  // Why the file could not be judged; empty unless error().
  const std::string& reason() const { return error() ? text_ : Empty(); }
  // Meaningful only for error().
  ErrorKind error_kind() const { return error_kind_; }

  // Why the file was detected (the model's reasons, or the rule that
  // matched); null for clean files and errors.
  const Explanation* explanation() const { return explanation_.get(); }

  // Two verdicts are equal when they say the same; the explanation rides
  // along.
  bool operator==(const Verdict& other) const {
    return kind_ == other.kind_ && text_ == other.text_ &&
           (kind_ != Kind::kError || error_kind_ == other.error_kind_);
  }

 private:
  Verdict(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  Kind kind_ = Kind::kError;
  ErrorKind error_kind_ = ErrorKind::kEngineFailed;
  std::string text_ = "no verdict was given";       // the label or the reason
  std::shared_ptr<const Explanation> explanation_;  // shared: verdicts are cached and copied
};

inline const char* ErrorKindName(Verdict::ErrorKind kind) {
  switch (kind) {
    case Verdict::ErrorKind::kUnreadable:
      return "unreadable";
    case Verdict::ErrorKind::kEngineUnavailable:
      return "engine unavailable";
    case Verdict::ErrorKind::kEngineFailed:
      return "engine failed";
    case Verdict::ErrorKind::kTimedOut:
      return "timed out";
  }
  return "unknown";
}

// Test failures and diagnostics: "clean", "detected: LABEL",
// "error (KIND): REASON".
inline std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  if (v.detected()) return out << "detected: " << v.label();
  if (v.error()) return out << "error (" << ErrorKindName(v.error_kind()) << "): " << v.reason();
  return out << "clean";
}

// Whether an engine can judge files. An engine is not loaded until its
// start-up load has run; after it, it is loaded or unavailable, and an
// unavailable engine answers every file with an error carrying `reason`.
struct EngineStatus {
  enum class State { kNotLoaded, kLoaded, kUnavailable };
  State state = State::kNotLoaded;
  std::string reason;  // why it is not loaded; empty when loaded

  bool available() const { return state == State::kLoaded; }
  bool operator==(const EngineStatus&) const = default;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_VERDICT_H_
