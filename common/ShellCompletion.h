// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shell completion scripts (bash, zsh, fish) made from a program's own
// command-line description, so they list exactly the commands and options the
// program takes. Header only: included by the programs that parse options.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace velmora {

namespace completion {

// Builds completion scripts in two stages: the CLI::App is first reduced to plain Opt and Cmd
// lists, then one generator per shell turns those lists into script text. The generators read only
// these lists, so a new property of an option has to be collected in optionsOf before a script can
// use it. addCompletionOption hooks this into parsing, where completionScript runs when the option
// is met and its text leaves through an exception.
struct Opt {
  // Names are stored with their dashes, as bash and zsh need them; fishLines cuts the dashes off
  // again.
  std::vector<std::string> shortNames, longNames;
  std::string help;
  bool takesValue = false;
  bool file = false;             // the value names a file
  // The generators look at this only when takesValue is set and file is not, so a file option's
  // choices have no effect.
  std::vector<std::string> choices;
};

// One subcommand with its own options. fileArgument is set when a positional argument takes a
// file, which is separate from Opt::file.
struct Cmd {
  std::string name, help;
  std::vector<Opt> options;
  bool fileArgument = false;
};

// Takes the text between the first '{' and the last '}' and drops spaces, so "{a, b}" gives "a"
// and "b". Without such a pair the list is empty and the option counts as having free values.
inline std::vector<std::string> choicesOf(const std::string& typeName) {
  // A value list shows in the type name as "{a,b,c}".
  std::vector<std::string> out;
  const auto open = typeName.find('{'), close = typeName.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string item;
  for (char c : typeName.substr(open + 1, close - open - 1)) {
    if (c == ',') {
      out.push_back(item);
      item.clear();
    } else if (c != ' ') {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

inline bool namesFile(const std::string& typeName) {
  // Only the part before the first ':' counts, since CLI11 appends validator names to the type
  // name after a colon. Without a colon the whole name is compared.
  const std::string head = typeName.substr(0, typeName.find(':'));
  return head == "FILE" || head == "STORE";
}

inline std::vector<Opt> optionsOf(const CLI::App& app) {
  std::vector<Opt> out;
  for (const CLI::Option* o : app.get_options()) {
    // The empty group is what hides --completions itself from the scripts it makes.
    if (!o->nonpositional() || o->get_group().empty()) continue;  // arguments and hidden options
    Opt opt;
    for (const std::string& s : o->get_snames()) opt.shortNames.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) opt.longNames.push_back("--" + l);
    opt.help = o->get_description();
    // A flag expects no value, so its minimum is 0.
    opt.takesValue = o->get_expected_min() > 0;
    opt.file = namesFile(o->get_type_name());
    opt.choices = choicesOf(o->get_type_name());
    out.push_back(opt);
  }
  return out;
}

inline std::vector<Cmd> commandsOf(const CLI::App& app) {
  std::vector<Cmd> out;
  // The empty filter makes CLI11 return all defined subcommands, not just those parsed so far.
  // Subcommands of these are not descended into.
  for (const CLI::App* sub : app.get_subcommands({})) {
    Cmd c{sub->get_name(), sub->get_description(), optionsOf(*sub), false};
    for (const CLI::Option* o : sub->get_options())
      if (!o->nonpositional() && namesFile(o->get_type_name())) c.fileArgument = true;
    out.push_back(c);
  }
  return out;
}

// Text safe inside single quotes, on one line.
inline std::string quoted(const std::string& text, std::size_t limit = 70) {
  std::string s;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string opened again.
      s += "'\\''";
      continue;
    }
    s += c;
  }
  if (s.size() > limit) s = s.substr(0, limit - 3) + "...";
  return "'" + s + "'";
}

// For zsh's option specs: no brackets or colons in a description.
inline std::string zshHelp(const std::string& text) {
  std::string s;
  for (char c : text) s += (c == '[' || c == ']') ? '(' : c == ':' ? ' ' : c;
  return s.size() > 70 ? s.substr(0, 67) + "..." : s;
}

inline std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Turns "velmora-cli" into "_velmora_cli".
inline std::string functionName(const std::string& program) {
  std::string f = "_";
  for (char c : program) f += (c == '-') ? '_' : c;
  return f;
}

inline std::string bash(const std::string& program, const std::vector<Opt>& top, const std::vector<Cmd>& cmds) {
  std::vector<std::string> words, valued, files, commandNames;
  std::string choices;
  // Collects an option list's names into one word list and also sorts the names that take a value
  // into files, choices or valued. Those three are shared by the top level and every command, so
  // the script's test of $prev does not depend on the command.
  auto note = [&](const std::vector<Opt>& opts, std::vector<std::string>& into) {
    for (const Opt& o : opts) {
      std::vector<std::string> names = o.shortNames;
      names.insert(names.end(), o.longNames.begin(), o.longNames.end());
      into.insert(into.end(), names.begin(), names.end());
      if (!o.takesValue) continue;
      for (const std::string& n : names) {
        if (o.file) files.push_back(n);
        else if (!o.choices.empty()) choices += "      " + n + ") COMPREPLY=($(compgen -W '" + join(o.choices) + "' -- \"$cur\")); return ;;\n";
        else valued.push_back(n);
      }
    }
  };
  note(top, words);
  std::string perCommand;
  for (const Cmd& c : cmds) {
    commandNames.push_back(c.name);
    std::vector<std::string> own;
    note(c.options, own);
    // Adds to $opts rather than replacing it, so the top-level options stay on offer after a
    // command.
    perCommand += "    " + c.name + ") opts=\"$opts " + join(own) + "\"; files=" + (c.fileArgument ? "1" : "0") + " ;;\n";
  }
  // Joins names into a case pattern such as "-o|--output". An empty list would give a pattern the
  // shell cannot parse, which is why the callers test for that first.
  auto alternatives = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& w : v) s += (s.empty() ? "" : "|") + w;
    return s;
  };
  std::string s = "# bash completion for " + program + " (made by " + program + " --completions bash)\n";
  const std::string f = functionName(program);
  s += f + "() {\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" command=\"\" i\n";
  if (!commandNames.empty()) {
    s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
    s += "    case \"${COMP_WORDS[i]}\" in " + alternatives(commandNames) + ") command=\"${COMP_WORDS[i]}\"; break ;; esac\n";
    s += "  done\n";
  }
  s += "  case \"$prev\" in\n";
  // The shell takes the first arm that matches, so a name listed as a file option here wins over
  // the same name in the arms below.
  if (!files.empty()) s += "    " + alternatives(files) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  if (!valued.empty()) s += "    " + alternatives(valued) + ") COMPREPLY=(); return ;;\n";
  s += choices.empty() ? "" : choices;
  s += "  esac\n";
  // Must stand before the command case, whose arms extend opts and set files.
  s += "  local opts=\"" + join(words) + "\" files=0\n";
  if (!commandNames.empty()) {
    s += "  case \"$command\" in\n" + perCommand;
    // With no command typed yet, a word that is not an option can only be a command name, so the
    // function returns before the general rule below.
    s += "    \"\") if [[ $cur != -* ]]; then COMPREPLY=($(compgen -W '" + join(commandNames) + "' -- \"$cur\")); return; fi ;;\n";
    s += "  esac\n";
  }
  s += "  if [[ $cur == -* || $files == 0 ]]; then COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
  s += "  else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n";
  s += "}\n";
  s += "complete -o filenames -F " + f + " " + program + "\n";
  return s;
}

inline std::string zshSpecs(const std::vector<Opt>& opts) {
  std::string s;
  for (const Opt& o : opts) {
    std::vector<std::string> names = o.shortNames;
    names.insert(names.end(), o.longNames.begin(), o.longNames.end());
    std::string action;
    // The three forms complete files, a fixed list, or just ask for a value. A flag gets no
    // action.
    if (o.takesValue) action = o.file ? ":value:_files" : !o.choices.empty() ? ":value:(" + join(o.choices) + ")" : ":value: ";
    const std::string help = "[" + zshHelp(o.help) + "]" + action;
    // For a single long name, the '=' lets zsh accept the value after an equals sign as well as in
    // the next word.
    if (names.size() == 1) {
      s += "    " + quoted(names[0] + (o.takesValue && names[0].rfind("--", 0) == 0 ? "=" : "") + help, 400) + " \\\n";
    } else {
      // Several names become '(-o --output)'{-o,--output}'[help]'. The braces stay outside the
      // quotes so that zsh expands them into one spec per name, and the list in parentheses stops
      // the other spelling from being offered once one is used.
      std::string group = "(" + join(names) + ")";
      std::string braces;
      for (const std::string& n : names) braces += (braces.empty() ? "" : ",") + n;
      s += "    " + quoted(group, 400) + "{" + braces + "}" + quoted(help, 400) + " \\\n";
    }
  }
  return s;
}

inline std::string zsh(const std::string& program, const std::vector<Opt>& top, const std::vector<Cmd>& cmds) {
  const std::string f = functionName(program);
  // The #compdef tag must be the first line, as zsh's completion system looks for it there.
  std::string s = "#compdef " + program + "\n# zsh completion for " + program + " (made by " + program +
                  " --completions zsh)\n";
  // _arguments reports through these variables when a spec uses a "->" action, so they are made
  // local first.
  s += f + "() {\n  local context state state_descr line\n  typeset -A opt_args\n";
  if (cmds.empty()) {
    s += "  _arguments -s \\\n" + zshSpecs(top) + "    && return 0\n}\n";
  } else {
    s += "  local -a commands\n  commands=(\n";
    // _describe splits each entry at the colon, which is why zshHelp takes colons out of the
    // description.
    for (const Cmd& c : cmds) s += "    " + quoted(c.name + ":" + zshHelp(c.help), 400) + "\n";
    // The '*::' form narrows $words to the normal arguments, so $words[1] in the case below is the
    // command.
    s += "  )\n  _arguments -s -C \\\n" + zshSpecs(top) +
         "    '1:command:->command' \\\n    '*::argument:->argument' && return 0\n";
    s += "  case $state in\n    command) _describe -t commands command commands ;;\n    argument)\n      case $words[1] in\n";
    for (const Cmd& c : cmds) {
      s += "        " + c.name + ") _arguments -s \\\n" + zshSpecs(c.options);
      // zshSpecs ends each line with a backslash, so something has to follow it, if only the
      // closing ";;".
      s += c.fileArgument ? "            '1:file:_files' ;;\n" : "            ;;\n";
    }
    s += "      esac ;;\n  esac\n}\n";
  }
  s += f + " \"$@\"\n";
  return s;
}

inline std::string fishLines(const std::string& program, const std::vector<Opt>& opts, const std::string& condition) {
  std::string s;
  for (const Opt& o : opts) {
    s += "complete -c " + program;
    // Without a condition the option is offered everywhere, which is how the top-level options are
    // passed in.
    if (!condition.empty()) s += " -n " + quoted(condition, 400);
    for (const std::string& n : o.shortNames) s += " -s " + n.substr(1);
    for (const std::string& n : o.longNames) s += " -l " + n.substr(2);
    // -r demands a value and -F allows files again; -x demands a value and shuts files out.
    if (o.takesValue) s += o.file ? " -r -F" : !o.choices.empty() ? " -x -a " + quoted(join(o.choices), 400) : " -x";
    s += " -d " + quoted(o.help) + "\n";
  }
  return s;
}

inline std::string fish(const std::string& program, const std::vector<Opt>& top, const std::vector<Cmd>& cmds) {
  std::string s = "# fish completion for " + program + " (made by " + program + " --completions fish)\n";
  // Turns file completion off for the whole program, so each place that takes a file must switch
  // it on again with -F.
  s += "complete -c " + program + " -f\n";
  s += fishLines(program, top, "");
  std::string names;
  for (const Cmd& c : cmds) names += (names.empty() ? "" : " ") + c.name;
  for (const Cmd& c : cmds) {
    // Command names are offered only until one of them is on the line.
    s += "complete -c " + program + " -n " + quoted("not __fish_seen_subcommand_from " + names, 400) + " -a " +
         c.name + " -d " + quoted(c.help) + "\n";
    const std::string in = "__fish_seen_subcommand_from " + c.name;
    s += fishLines(program, c.options, in);
    if (c.fileArgument) s += "complete -c " + program + " -n " + quoted(in, 400) + " -F\n";
  }
  return s;
}

}  // namespace completion

inline const std::vector<std::string>& completionShells() {
  static const std::vector<std::string> shells{"bash", "zsh", "fish"};
  return shells;
}

// The completion script for the shell (one of completionShells()).
inline std::string completionScript(const CLI::App& app, const std::string& shell) {
  // Options are collected on each call, so the script reflects the app as it stands then.
  const std::vector<completion::Opt> top = completion::optionsOf(app);
  const std::vector<completion::Cmd> cmds = completion::commandsOf(app);
  const std::string program = app.get_name();
  if (shell == "bash") return completion::bash(program, top, cmds);
  if (shell == "zsh") return completion::zsh(program, top, cmds);
  // Every other name ends here as fish; the IsMember check on the option keeps unknown shells out.
  return completion::fish(program, top, cmds);
}

// Adds the hidden --completions SHELL, which prints the script and ends the
// parse as --version does.
inline void addCompletionOption(CLI::App& app) {
  // The callback holds app by reference, so app must live until parsing is over.
  app.add_option_function<std::string>(
         "--completions",
         [&app](const std::string& shell) { throw CLI::CallForVersion(completionScript(app, shell), 0); },
         "print the shell completion script for SHELL (bash, zsh, fish)")
      ->check(CLI::IsMember(completionShells()))
      ->group("");
}

}  // namespace velmora
