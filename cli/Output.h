// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every command prints the same way: the program's prefix, JSON text,
// the read verdicts and the serial number.
#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/Frame.h"
#include "core/SettingsModel.h"
#include "parameters/ParameterRules.h"

namespace velmora::cli {

inline constexpr const char* kProgram = "velmora-cli: ";

// The language of the messages on standard error. Results on standard output
// are always in their documented English form.
enum class Language { English, German };

// German under a German locale whose system reasons come in German too, so a
// message and its reason never mix two languages; English otherwise.
Language messageLanguage();

// The text in the language.
inline std::string say(Language l, const std::string& english, const std::string& german) {
  return l == Language::German ? german : english;
}

using Json = nlohmann::ordered_json;
using Serial = std::array<uint8_t, kParamSerialCount>;

std::string onOff(bool b);

// One JSON object on one line, as the log and watch --json write them.
std::string jsonLine(const Json& v);

// A number the rules wrote as text; null where the text is none JSON knows.
Json jsonNumber(const std::string& text);

template <typename Bytes>
Json jsonBytes(const Bytes& bytes) {
  Json a = Json::array();
  for (auto b : bytes) a.push_back(int(b));
  return a;
}

Serial serialOf(const Frame64& image);

// The resolution list entry the window shows, or nullptr when it shows none.
const char* entryText(const SettingsModel& h);

std::string registerVerdictText(const RegisterReadVerdict& v);
std::string markerVerdictText(bool good, uint8_t marker);

}  // namespace velmora::cli
