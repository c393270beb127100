// SPDX-License-Identifier: GPL-3.0-or-later
// What every command shares, run as a process on simulated units: the help,
// usage errors and exit statuses, the messages and their language, where options
// may stand, --json of every command, and the shell completion; both programs
// without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "GermanLocale.h"
#include "RunProgram.h"
#include "registers/RegisterRules.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::describe;
using testing::EnvironmentWithout;
using testing::jsonLines;
using testing::lineCount;
using testing::ProgramRun;
using testing::runProgram;
using testing::runProgramIn;
using testing::slurp;
using testing::tempPath;
using testing::writeText;
using testing::zeroParameterFile;

// Help that was asked for is a result, not an error: it goes to standard output with status 0 and
// leaves standard error empty.
TEST(CliProcess, HelpPrintsUsage) {
  const ProgramRun r = runProgram({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: velmora-cli"), std::string::npos);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(CliProcess, UsageErrorsExit2WithOneLine) {
  // The first case has no arguments at all. Others give a command an option it does not take, such
  // as --count for read, leave out a needed value or file, or give one too many. In the cases with
  // "--", --json becomes a plain argument that read and watch refuse, and a command placed after
  // it is refused as well.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"--simulate", "--frob", "read"},
      {"--simulate", "read", "--count", "3"},
      {"--simulate", "list", "--unit", "0"},
      {"--simulate", "read", "--unit", "x"},
      {"--simulate", "read", "--unit"},
      {"--simulate", "save"},
      {"--simulate", "write", "a.EEP", "b.EEP"},
      {"--simulate", "watch", "--count", "0"},
      {"--simulate", "reference", "--timeout", "soon"},
      {"--simulate-fault", "smoke", "read"},
      // A flag takes no value; after -- nothing is an option.
      {"--simulate", "read", "--json=yes"},
      {"--simulate", "read", "--json=true"},
      {"--simulate=1", "read"},
      {"--simulate", "write", "--all=", "a.EEP"},
      {"--simulate", "read", "--", "--json"},
      {"--simulate", "watch", "--count", "1", "--", "--json"},
      {"--simulate", "--", "read"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 2) << describe(args, r);
    // With standard output empty, a caller that pipes the result cannot mistake a usage error for
    // data.
    EXPECT_EQ(r.out, "") << describe(args, r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(args, r);
  }
}

TEST(CliProcess, AnUnknownCommandIsNamed) {
  // In the second case -u takes the 1 as its value, so the first plain word is frob; the message
  // must name that word and neither the 1 nor the x.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frob"}, std::vector<std::string>{"--simulate", "-u", "1", "frob", "x"}}) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 2) << describe(args, r);
    EXPECT_NE(r.err.find("unknown command 'frob'"), std::string::npos) << describe(args, r);
    // This looks for a substring: further commands may follow reference in the message, but these
    // seven must stand together in this order.
    EXPECT_NE(r.err.find("list, read, save, write, verify, watch, reference"), std::string::npos)
        << describe(args, r);
  }
}

// Each message speaks one language: German with the German reason under a
// German locale, English with the system's reason under any other.
TEST(CliProcess, MessagesSpeakTheLocalesLanguageThroughout) {
  const std::string missing = tempPath("missing.EEP");
  // A file left by an earlier run would let the write succeed, so it is removed first.
  std::remove(missing.c_str());
  const std::string saved = tempPath("language.EEP");
  // The cases below need a file that can be read, so that the missing unit or the bad marker is
  // what gets reported. Without it they would test nothing, hence the ASSERT.
  ASSERT_EQ(runProgram({"--simulate", "save", saved}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string english, german;
  };
  // Each case gives arguments, the exit status and the message in both languages without the
  // program's name in front. Numbers follow the language too: the timeout 0.05 is reported as 0.05
  // s in English and as 0,05 s in German.
  const Case cases[] = {
      {{"--simulate", "write", missing}, 2,
       "File " + missing + " cannot be opened. No such file or directory",
       "Datei " + missing + " kann nicht geöffnet werden. Datei oder Verzeichnis nicht gefunden"},
      {{"--simulate-units", "0", "read"}, 3, "no unit found", "keine Einheit gefunden"},
      {{"--simulate-units", "2", "save", saved, "-u", "5"}, 3, "no unit 5 (2 found)",
       "keine Einheit 5 (2 gefunden)"},
      {{"--simulate-fault", "silent", "watch"}, 3, "transfer failed: register read: no answer within 1000 ms",
       "Übertragung fehlgeschlagen: Register lesen: keine Antwort innerhalb von 1000 ms"},
      {{"--simulate-fault", "marker", "write", saved}, 1,
       "write: nothing written: parameter memory marker not ','",
       "write: nichts geschrieben: Kennung des Parameterspeichers nicht ','"},
      {{"--simulate", "--simulate-reference-frames", "100000", "reference", "--timeout", "0.05"}, 1,
       "reference: not found within 0.05 s (reference status 1)",
       "reference: nicht gefunden innerhalb von 0,05 s (Referenzstatus 1)"},
  };
  testing::GermanLocale probe;  // only to learn whether German is there
  for (const Case& c : cases) {
    // C.UTF-8 and en_US.UTF-8 are tried besides plain C, so that a UTF-8 locale alone does not
    // bring up German.
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8", "LC_ALL=en_US.UTF-8"}) {
      const ProgramRun r = runProgram(c.args, {locale});
      EXPECT_EQ(r.status, c.status) << locale << describe(c.args, r);
      // The reference run's warning comes first: the unit's run is not set.
      const std::string last = r.err.substr(r.err.rfind("velmora-cli: "));
      // The comparison runs to the end of standard error, so the message must be the last thing
      // written and end with one newline.
      EXPECT_EQ(last, "velmora-cli: " + c.english + "\n") << locale << describe(c.args, r);
    }
    // The English runs above need no German locale, so they are made on any machine and only the
    // German half is left out.
    if (!probe.available()) continue;
    const ProgramRun r = runProgram(c.args, testing::GermanLocale::environment());
    EXPECT_EQ(r.status, c.status) << describe(c.args, r);
    EXPECT_EQ(r.err.substr(r.err.rfind("velmora-cli: ")), "velmora-cli: " + c.german + "\n")
        << describe(c.args, r);
  }
  // The skip comes after the loop, so the English checks have already run. A failure among them
  // still counts, because GoogleTest reports a test with a failed check as failed even when it is
  // skipped later.
  if (!probe.available()) GTEST_SKIP() << "no German locale or libc translations here";
}

TEST(CliProcess, NoUnitOrFailedTransferExits3) {
  // Units are numbered from 0, so with two units --unit 2 is the first number that is not there.
  // The silent cases have a unit that is found but does not answer, which ends in the same status
  // 3.
  const std::vector<std::vector<std::string>> cases = {
      {"--simulate-units", "0", "list"},
      {"--simulate-units", "0", "read"},
      {"--simulate-units", "2", "read", "--unit", "2"},
      {"--simulate-fault", "silent", "read"},
      {"--simulate-fault", "silent", "watch", "--count", "1"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 3) << describe(args, r);
    EXPECT_EQ(lineCount(r.err), 1) << describe(args, r);
  }
}

TEST(CliProcess, MessagesNameWhatTheyAreAbout) {
  const std::string good = zeroParameterFile();
  const std::string file = tempPath("named.EEP");
  // The file has to exist and be readable, so that verify gets as far as the log or the silent
  // unit instead of complaining about the file.
  writeText(file, good);
  const std::string noFolder = tempPath("no-such-folder") + "/run.log";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Only the start is given, which leaves the system's reason after "cannot be opened." out of
    // the comparison.
    std::string err;  // the start of the message
  };
  const Case cases[] = {
      {"a log that cannot be opened", {"--simulate", "--log", noFolder, "verify", file}, 2,
       "velmora-cli: log (--log): File " + noFolder + " cannot be opened."},
      {"a silent unit", {"--simulate-fault", "silent", "verify", file}, 3,
       "velmora-cli: transfer failed: register read: no answer within 1000 ms"},
      {"a serial number of letters", {"history", "--serial", "abc"}, 2,
       "velmora-cli: --serial: 'abc' is not a serial number"},
      {"seven bytes", {"history", "--serial", "1 2 3 4 5 6 7"}, 2,
       "velmora-cli: --serial: '1 2 3 4 5 6 7' is not a serial number"},
      {"a byte above 255", {"history", "--serial", "1 2 3 4 5 6 7 256"}, 2,
       "velmora-cli: --serial: '1 2 3 4 5 6 7 256' is not a serial number"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = runProgram(c.args, {"LC_ALL=C"});
    EXPECT_EQ(r.status, c.status) << c.name << describe(c.args, r);
    // Cutting the output to the length of the expected text compares the start alone; output
    // shorter than that fails, since substr then returns less.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << describe(c.args, r);
    EXPECT_EQ(lineCount(r.err), 1) << c.name << describe(c.args, r);
  }
  // A serial number as the records hold it, with blanks or without, is taken.
  for (const std::string serial : {"0 0 0 0 0 0 1 23", "000000123"}) {
    const ProgramRun r = runProgram({"history", "--serial", serial}, {"LC_ALL=C"});
    // The status is not compared here; what counts is that no complaint about the serial number
    // appears.
    EXPECT_EQ(r.err.find("serial"), std::string::npos) << serial << r.err;
  }
}

TEST(CliOptions, ShortUnitOptionAndOptionsBeforeTheCommand) {
  // The same unit is asked for in four ways: value apart, value joined to -u, value after an
  // equals sign, and the option ahead of the command. Each must read the second simulated unit,
  // sim:1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--simulate-units", "2", "read", "-u", "1"},
        std::vector<std::string>{"--simulate-units", "2", "read", "-u1"},
        std::vector<std::string>{"--simulate-units", "2", "read", "--unit=1"},
        std::vector<std::string>{"--simulate-units", "2", "--unit", "1", "read"}}) {
    const ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_NE(r.out.find(" at sim:1\n"), std::string::npos) << r.out;
  }
}

TEST(CliOptions, DoubleDashEndsTheOptions) {
  char previous[4096];
  // The file name itself has to begin with a dash, which a path with a folder in front would not
  // do. The test therefore moves into its own folder, and the old one is kept to return to.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::string dir = tempPath("dashdir");
  // The result is not looked at because the folder may remain from an earlier run; the chdir after
  // it fails the test if there is no folder to enter.
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Without this a file from an earlier run could make the save look successful.
  std::remove("-unit.EEP");
  const ProgramRun r = runProgram({"--simulate", "save", "--", "-unit.EEP"});
  // The name is relative, so the file must be read, and the verify run made, before the working
  // folder is changed back.
  const bool saved = !slurp("-unit.EEP").empty();
  const ProgramRun verify = runProgram({"--simulate", "verify", "--", "-unit.EEP"});
  // The working folder belongs to the whole test process. It is restored before the results are
  // judged, so that later tests do not start in the wrong place.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(saved);
  EXPECT_EQ(verify.status, 0) << verify.err;
}

// Both programs answer --help and --version on a machine without a display.
TEST(ProgramOptions, HelpAndVersionWithoutADisplay) {
  // The Qt platform setting is removed along with the two display variables, so a value inherited
  // from the test machine cannot provide a way round the missing display.
  EnvironmentWithout env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  for (const std::string program : {VELMORA_CLI, VELMORA_WINDOW}) {
    // The part after the last slash is the name each program must print for itself, in --version
    // as well as in its usage line.
    const std::string name = program.substr(program.rfind('/') + 1);
    const ProgramRun version = runProgramIn(env.get(), {"--version"}, program);
    EXPECT_EQ(version.status, 0) << name << version.err;
    // The first line as before; then the build type and the libraries in use.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), name + " " + VELMORA_VERSION + "\n");
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nbuild type: [A-Za-z]+\n")))
        << version.out;
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nlibusb 1\\.[0-9]+\\.[0-9]+")))
        << version.out;
    EXPECT_TRUE(std::regex_search(version.out, std::regex("\nSQLite 3\\.[0-9]+\\.[0-9]+")))
        << version.out;
    // Two truth values are compared: the window program must name its Qt version, and the command
    // line program must not have such a line.
    EXPECT_EQ(std::regex_search(version.out, std::regex("\nQt 6\\.[0-9]+\\.[0-9]+")),
              name == "velmora")
        << version.out;
    EXPECT_EQ(version.err, "");
    for (const char* help : {"--help", "-h"}) {
      const ProgramRun r = runProgramIn(env.get(), {help}, program);
      EXPECT_EQ(r.status, 0) << name << r.err;
      EXPECT_NE(r.out.find("Usage: " + name), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  const ProgramRun window = runProgramIn(env.get(), {"--help"}, VELMORA_WINDOW);
  EXPECT_NE(window.out.find("--demo"), std::string::npos) << window.out;
  for (const char* command : {"read", "write", "verify", "watch"}) {
    // Help after a command is that command's own, with the command in its usage line, and it needs
    // neither a unit nor the file that write would otherwise ask for.
    const ProgramRun r = runProgramIn(env.get(), {command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("Usage: velmora-cli ") + command), std::string::npos) << r.out;
  }
}

TEST(ProgramOptions, WindowRefusesAnUnknownOptionBeforeItOpens) {
  EnvironmentWithout env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  // The offending word stands last in each case, which lets args.back() serve below as the text
  // the message must contain. A plain word such as stray is refused just like an unknown option.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--frob"},
                                                std::vector<std::string>{"--demo", "--frob"},
                                                std::vector<std::string>{"stray"}}) {
    const ProgramRun r = runProgramIn(env.get(), args, VELMORA_WINDOW);
    EXPECT_EQ(r.status, 2) << args.back() << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(args.back()), std::string::npos) << r.err;
  }
}

TEST(CliJson, EveryCommandGivesOneObjectPerUnitAndAllASummary) {
  const std::string good = zeroParameterFile();
  const std::string file = tempPath("json.EEP");
  writeText(file, good);
  const std::string saved = tempPath("json-saved.EEP");
  const std::string store = tempPath("json.sqlite");
  // The store is handed to each run below, so it is removed once here and not between the cases.
  std::remove(store.c_str());
  using Check = std::function<void(const std::vector<nlohmann::json>&)>;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Objects expected on standard output, one JSON object to a line: one for each unit, and one
    // more for the summary under --all. Three units written with --all thus give 4.
    size_t objects;
    // The checks index the vector directly, which is not bounds-checked, so they may run only
    // after the number of objects has been confirmed.
    Check check;
  } cases[] = {
      {"list", {"--simulate-units", "2", "list", "--json"}, 0, 2,
       [](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[1]["unit"], 1);
         EXPECT_EQ(j[1]["path"], "sim:1");
         EXPECT_EQ(j[0]["label"], "Velmora 2016: USB Version 2.61 PID F2D6");
       }},
      {"save", {"--simulate", "save", saved, "--json"}, 0, 1,
       [&saved](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[0]["command"], "save");
         EXPECT_EQ(j[0]["file"], saved);
         EXPECT_EQ(j[0]["verdicts"]["saved"], true);
         EXPECT_EQ(j[0]["exit"], 0);
         EXPECT_EQ(j[0]["unit"], 0);
         // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
         EXPECT_EQ(j[0]["sha256"].get<std::string>().size(), 64u);
         EXPECT_FALSE(j[0]["id"].get<std::string>().empty());
       }},
      {"write", {"--simulate", "write", file, "--json"}, 0, 1,
       [](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[0]["command"], "write");
         EXPECT_EQ(j[0]["outcome"], "good");
         EXPECT_EQ(j[0]["verdicts"]["parameterMemoryCompared"], true);
         EXPECT_EQ(j[0]["parameterBytes"].size(), 64u);
       }},
      {"verify against another file", {"--simulate", "verify", file, "--json"}, 1, 1,
       [](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[0]["verdicts"]["same"], false);
         EXPECT_FALSE(j[0]["differences"].empty());
         EXPECT_EQ(j[0]["exit"], 1);
       }},
      {"write to every unit", {"--simulate-units", "3", "write", file, "--all", "--json"}, 0, 4,
       [](const std::vector<nlohmann::json>& j) {
         for (int k = 0; k < 3; ++k) EXPECT_EQ(j[k]["unit"], k);
         // The summary comes after the units' objects, so with units 0 to 2 in front it is at
         // index 3.
         const auto& s = j[3]["summary"];
         EXPECT_EQ(s["command"], "write");
         EXPECT_EQ(s["units"], 3);
         EXPECT_EQ(s["good"], 3);
         EXPECT_EQ(s["failed"], 0);
         EXPECT_EQ(s["exit"], 0);
       }},
      {"verify every unit, one silent", {"--simulate-units", "2", "--simulate-fault", "silent", "--simulate-fault-unit", "1", "verify", file, "--all", "--json"}, 1, 3,
       [](const std::vector<nlohmann::json>& j) {
         // The unit's own exit is 3 for the failed transfer, while the process ends with 1 for the
         // run as a whole.
         EXPECT_EQ(j[1]["exit"], 3);
         EXPECT_NE(j[1]["error"].get<std::string>().find("no answer within"), std::string::npos);
         // Both units count as failed: unit 0 answers but differs from the file of zeros, and unit
         // 1 is silent.
         EXPECT_EQ(j[2]["summary"]["failed"], 2);
       }},
      {"reference", {"--simulate", "--simulate-reference-frames", "3", "reference", "--json"}, 0, 1,
       [](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[0]["found"], true);
         // Status 2 goes with a reference that was found; the timeout message in the language test
         // reports status 1.
         EXPECT_EQ(j[0]["referenceStatus"], 2);
         EXPECT_EQ(j[0]["exit"], 0);
       }},
      {"reference not found", {"--simulate", "--simulate-reference-frames", "100000", "reference", "--timeout", "0.05", "--json"}, 1, 1,
       [](const std::vector<nlohmann::json>& j) {
         EXPECT_EQ(j[0]["found"], false);
         EXPECT_EQ(j[0]["exit"], 1);
       }},
      {"save to standard output", {"--simulate", "save", "-", "--json"}, 2, 0, [](const std::vector<nlohmann::json>&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed locale keeps error texts comparable, such as "no answer within". The history goes
    // to the test's own store instead of one set up on the machine.
    const ProgramRun r = runProgram(c.args, {"LC_ALL=C", "VELMORA_HISTORY=" + store});
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<nlohmann::json> objects;
    // jsonLines throws on a line that is not JSON, so plain text mixed into standard output fails
    // here and is shown.
    ASSERT_NO_THROW(objects = jsonLines(r.out)) << r.out;
    // This must stop the test rather than just note a failure, since the check that follows would
    // read past the end of a shorter vector.
    ASSERT_EQ(objects.size(), c.objects) << r.out;
    c.check(objects);
  }
}

// What bash completes for the words typed so far (the last may be partial).
std::vector<std::string> bashCompletes(const std::string& program, const std::string& typed) {
  const std::string function = program == VELMORA_CLI ? "_velmora_cli" : "_velmora";
  // The script does by hand what bash does at a Tab: it loads the program's completion, fills
  // COMP_WORDS and COMP_CWORD, calls the function and prints COMPREPLY. For "velmora-cli wr" there
  // are two words and the index is 1. A trailing blank means that a new word has begun, so an
  // empty word is added: "velmora-cli " also gives index 1, with '' to complete. The typed text is
  // put in unquoted so that bash splits it into words.
  const std::string script = "source <(\"" + program + "\" --completions bash) || exit 9\n"
                             "COMP_WORDS=(" + typed + ")\n"
                             "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                             "[[ \"" + typed + "\" == *' ' ]] && { COMP_WORDS+=(''); COMP_CWORD=$((COMP_CWORD + 1)); }\n" +
                             function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const ProgramRun r = testing::Child("/bin/bash", {"-c", script}, testing::Child::withEnvironment({})).finish();
  std::vector<std::string> words;
  std::istringstream lines(r.out);
  // With no completions printf still prints one empty line, so empty lines are dropped and the
  // result is an empty list.
  for (std::string w; std::getline(lines, w);)
    if (!w.empty()) words.push_back(w);
  EXPECT_EQ(r.status, 0) << typed << r.err;
  return words;
}

TEST(CliCompletion, BashCompletesTheProgramsOwnCommandsOptionsAndValues) {
  using Words = std::vector<std::string>;
  // The value case shows that completion knows what an option takes: after --simulate-fault, an s
  // offers status and silent, but not marker, which begins with another letter.
  const struct {
    std::string program, typed;
    Words expected;
  } cases[] = {
      {VELMORA_CLI, "velmora-cli wr", {"write"}},
      {VELMORA_CLI, "velmora-cli ", {"list", "read", "save", "write", "verify", "watch", "reference", "history"}},
      {VELMORA_CLI, "velmora-cli write --se", {"--serial-from-file"}},
      {VELMORA_CLI, "velmora-cli read --j", {"--json"}},
      {VELMORA_CLI, "velmora-cli --qu", {"--quiet"}},
      {VELMORA_CLI, "velmora-cli --simulate-fault s", {"status", "silent"}},
      {VELMORA_CLI, "velmora-cli watch --co", {"--count"}},
      {VELMORA_WINDOW, "velmora --de", {"--demo"}},
  };
  for (const auto& c : cases) {
    Words got = bashCompletes(c.program, c.typed);
    Words want = c.expected;
    // The order of the offers does not matter, so both lists are sorted. The comparison is exact,
    // and an extra or a repeated offer fails the case.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.typed;
  }
}

TEST(CliCompletion, ZshAndFishTakeTheScriptsAndBothProgramsMakeThem) {
  for (const std::string program : {std::string(VELMORA_CLI), std::string(VELMORA_WINDOW)}) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
      const ProgramRun own = testing::Child(program, {"--completions", shell},
                                            testing::Child::withEnvironment({})).finish();
      EXPECT_EQ(own.status, 0) << program << ' ' << shell << own.err;
      EXPECT_NE(own.out.find(program.substr(program.rfind('/') + 1)), std::string::npos) << shell;
      // Both programs use the same path for a given shell, so each script must be checked before
      // the next program overwrites it.
      const std::string path = tempPath("completion." + std::string(shell));
      writeText(path, own.out);
      // Each shell parses its script without running it.
      const std::string checker = std::string("/usr/bin/") + shell;
      const ProgramRun check = testing::Child(checker, {"-n", path}, testing::Child::withEnvironment({})).finish();
      // A script the shell cannot parse gives a status other than 0. Its complaint is shown from
      // both streams.
      EXPECT_EQ(check.status, 0) << program << ' ' << shell << ": " << check.err << check.out;
    }
  }
  // The hidden option stays out of the help, and an unknown shell is a usage error.
  EXPECT_EQ(runProgram({"--help"}).out.find("--completions"), std::string::npos);
  EXPECT_EQ(runProgram({"--completions", "tcsh"}).status, 2);
}

}  // namespace
}  // namespace velmora
