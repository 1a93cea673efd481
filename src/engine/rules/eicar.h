// The EICAR anti-malware test file, recognised by the engine itself so that
// every scan finds it with the default settings, whatever the rule switch
// says. It is not a PE image; nothing else is matched this way.
#ifndef ZUVO_ENGINE_RULES_EICAR_H_
#define ZUVO_ENGINE_RULES_EICAR_H_

#include <cstdint>
#include <span>

#include "engine/verdict.h"

namespace zuvo::engine {

// The rule the shipped Heuristic set names it by, and its verdict label.
inline constexpr char kEicarRule[] = "Eicar_TestFile_100";
inline constexpr char kEicarLabel[] = "Eicar:WinPE/Unknown.100!yr";

// The 68-character test string at the start, followed by nothing but white
// space, 128 bytes at most in all (the test file's own definition).
bool IsEicarTestFile(std::span<const uint8_t> bytes);

// The detection of the test file, naming the rule and the string it
// matched, as the shipped rule names them.
Verdict EicarVerdict();

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_RULES_EICAR_H_
