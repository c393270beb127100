// SPDX-License-Identifier: GPL-3.0-or-later
// read and verify name the fields as the table does, and show the bytes the
// table places them in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RunProgram.h"
#include "parameters/Fields.h"

namespace velmora {
namespace {

using testing::crlfLines;
using testing::linesOf;
using testing::runProgram;
using testing::slurp;
using testing::tempPath;
using testing::withLine;
using testing::writeText;

// The label before ": " of each line.
std::vector<std::string> labelsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> labels;
  // The cut is at the first ": ", so a value may contain another one. A line without any is kept
  // whole, because substr then gets npos as its length.
  for (const std::string& l : lines) labels.push_back(l.substr(0, l.find(": ")));
  return labels;
}

// The expected labels and keys are built from fieldTable() in table order and compared with the
// text and the JSON of the same command. Each JSON value is then worked out again from the raw
// bytes the same output carries, so a field read from the wrong byte shows up. The second pass
// repeats this with registers that fail their check.
TEST(FieldTableCli, ReadShowsEachFieldUnderItsLabelAndKeyFromItsBytes) {
  for (const bool registersAccepted : {true, false}) {
    SCOPED_TRACE(registersAccepted ? "registers accepted" : "check values wrong");
    std::vector<std::string> args = {"--simulate", "read"};
    // Inserted at the front because the program's own options stand before the command.
    if (!registersAccepted) args.insert(args.begin(), {"--simulate-fault", "check"});
    const auto text = runProgram(args);
    // Added only after the text run, so the two runs differ in nothing but the output form.
    args.push_back("--json");
    const auto json = runProgram(args);

    std::vector<std::string> labels = {"unit 0", "registers", "parameter memory"};
    std::vector<std::string> keys = {"unit", "label", "path", "good", "registersAccepted",
                                     "registerStatus", "parameterMarker"};
    for (const FieldRow& f : fieldTable()) {
      if (!f.jsonKey) continue;
      // Registers not accepted are not decoded: one line says so.
      if (registersAccepted || f.home != FieldHome::Register || f.kind == FieldKind::ListEntry)
        labels.push_back(f.label);
      // The key is expected in both passes, unlike the label: a register field that was not
      // decoded stays in the JSON as null.
      keys.push_back(f.jsonKey);
      if (f.jsonKeyShown) keys.push_back(f.jsonKeyShown);
    }
    keys.insert(keys.end(), {"registerBytes", "parameterBytes"});
    EXPECT_EQ(labelsOf(linesOf(text.out)), labels) << text.out;

    // ordered_json keeps the keys as they were printed; the plain json type sorts them, and their
    // order could not be compared.
    const auto j = nlohmann::ordered_json::parse(json.out);
    std::vector<std::string> shownKeys;
    for (auto it = j.begin(); it != j.end(); ++it) shownKeys.push_back(it.key());
    EXPECT_EQ(shownKeys, keys);

    const auto& memory = j["parameterBytes"];
    const auto& registers = j["registerBytes"];
    for (const FieldRow& f : fieldTable()) {
      if (!f.jsonKey) continue;
      SCOPED_TRACE(f.name);
      const auto& bytes = f.home == FieldHome::Register ? registers : memory;
      const auto& value = j[f.jsonKey];
      if (f.home == FieldHome::Register && !registersAccepted) {
        EXPECT_TRUE(value.is_null());
        continue;
      }
      // Indexing a const JSON array past its end is undefined, so a position outside it becomes
      // -1, which no byte can equal in the number comparison.
      const int first = f.byte < static_cast<int>(bytes.size()) ? bytes[f.byte].get<int>() : -1;
      switch (f.kind) {
        case FieldKind::Switch:
        case FieldKind::Size:
          EXPECT_EQ(value.get<bool>(), decodeSwitch(f, static_cast<uint8_t>(first)));
          break;
        case FieldKind::Digit:
          EXPECT_EQ(value.get<int>(), decodeSwitch(f, static_cast<uint8_t>(first)) ? 1 : 0);
          break;
        case FieldKind::Number: EXPECT_EQ(value.get<int>(), first); break;
        // Two bytes, the low one first: 44 followed by 1 gives 44 + 256 = 300.
        case FieldKind::Spacing: EXPECT_EQ(value.get<int>(), first + 256 * bytes[f.byte + 1].get<int>()); break;
        case FieldKind::Bytes:
          for (int i = 0; i < f.count; ++i) EXPECT_EQ(value[i], bytes[f.byte + i]) << i;
          break;
        // Only the bits under the mask form the code, so the others are cleared before comparing.
        case FieldKind::ListEntry: EXPECT_EQ(value["code"].get<int>(), first & f.mask); break;
        default: break;
      }
    }
  }
}

// A file that differs from the unit in one field only: verify names that
// field by its label, and nothing else.
TEST(FieldTableCli, VerifyNamesTheOneFieldThatDiffersByItsLabel) {
  const std::string unitFile = tempPath("fields-unit.EEP");
  ASSERT_EQ(runProgram({"--simulate", "save", unitFile}).status, 0);
  const std::string saved = slurp(unitFile);
  const std::vector<std::string> lines = crlfLines(saved);
  const std::string file = tempPath("fields-file.EEP");
  int compared = 0;
  for (const FieldRow& f : fieldTable()) {
    // Each field with a control or label of the window; the file line of a
    // byte is the byte + 1.
    if (!f.caption || f.home == FieldHome::Derived) continue;
    SCOPED_TRACE(f.name);
    const int line = f.byte + 1;
    const auto old = static_cast<uint8_t>(std::stoi(lines.at(static_cast<size_t>(line - 1))));
    // Flipping the lowest bit always gives a different value that still fits a byte, 7 becoming 6
    // for example.
    uint8_t changed = old ^ 1;
    // For a switch the lowest bit may not be the one that counts, so its decoded state is inverted
    // instead. A list entry moves to code 16, or to 18 if it is at 16 already, and keeps the bits
    // outside its mask.
    if (f.kind == FieldKind::Switch || f.kind == FieldKind::Digit || f.kind == FieldKind::Size)
      changed = encodeSwitch(f, !decodeSwitch(f, old), old);
    else if (f.kind == FieldKind::ListEntry)
      changed = static_cast<uint8_t>((old & ~f.mask) | ((old & f.mask) == 16 ? 18 : 16));
    writeText(file, withLine(saved, line, std::to_string(changed)));
    // Without --serial-from-file, verify accepts a unit whose serial number differs from the
    // file's, and a change in those bytes would go unreported.
    const auto r = runProgram({"--simulate", "verify", "--serial-from-file", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto shown = linesOf(r.out);
    ASSERT_EQ(shown.size(), 1u) << r.out;
    EXPECT_EQ(shown[0].rfind(std::string(f.label) + ": unit ", 0), 0u) << r.out;
    ++compared;
  }
  // The loop skips rows, so without a minimum a table whose rows were all skipped would pass with
  // nothing compared.
  EXPECT_GE(compared, 8);
}

}  // namespace
}  // namespace velmora
