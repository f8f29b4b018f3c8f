#include "cli/completion_scripts.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace quillmere::cli::completion {

namespace {

std::vector<std::string> allValueFlags(const std::vector<Node>& nodes) {
  std::vector<std::string> vf;
  for (auto& n : nodes)
    for (auto& f : n.valueFlags)
      if (std::find(vf.begin(), vf.end(), f) == vf.end()) vf.push_back(f);
  return vf;
}

// The shell functions bash and zsh share: plain data lookups by command
// path or flag, in the syntax both accept.
std::string sharedFunctions(const std::vector<Node>& nodes) {
  std::string s = "_quillmere_subs() {\n  case \"$1\" in\n";
  for (auto& n : nodes)
    if (!n.subs.empty())
      s += "    \"" + n.path + "\") echo \"" + strings::Join(n.subs, " ") + "\" ;;\n";
  s += "  esac\n}\n";
  s += "_quillmere_flags() {\n  case \"$1\" in\n";
  for (auto& n : nodes)
    s += "    \"" + n.path + "\") echo \"" + strings::Join(n.flags, " ") + "\" ;;\n";
  s += "  esac\n}\n";
  s += "_quillmere_value_flag() {\n  case \"$1\" in\n";
  s += "    " + strings::Join(allValueFlags(nodes), "|") + ") return 0 ;;\n  esac\n  return 1\n}\n";
  s += "_quillmere_file_flag() {\n  case \"$1\" in\n";
  s += "    " + strings::Join(kFileFlags, "|") + ") return 0 ;;\n  esac\n  return 1\n}\n";
  s += "_quillmere_flag_values() {\n  case \"$1\" in\n";
  std::vector<std::string> seen;
  for (auto& n : nodes)
    for (auto& [flag, values] : n.joinedValues) {
      if (std::find(seen.begin(), seen.end(), flag) != seen.end()) continue;
      seen.push_back(flag);
      s += "    " + flag + ") echo \"" + strings::Join(values, " ") + "\" ;;\n";
    }
  s += "  esac\n}\n";
  s += "_quillmere_args() {\n  case \"$1\" in\n";
  for (auto& n : nodes) {
    const char* kind = n.args == Args::Files      ? "files"
                       : n.args == Args::Apps     ? "apps"
                       : n.args == Args::Commands ? "commands"
                                                  : nullptr;
    if (kind) s += "    \"" + n.path + "\") echo " + kind + " ;;\n";
  }
  s += "  esac\n}\n";
  return s;
}

// Walks the words before the cursor: the command path they select and the
// number of positional arguments after it. After the first argument no
// word is a command any more, as for the parser.
constexpr const char* kBashWalk = R"SH(  qpath="quillmere"
  npos=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ "$word" == "--" ]]; then npos=$((npos + 1)); break; fi
    # The value of --flag=value, split off by bash at '='.
    if [[ "$word" == "=" ]]; then ((i++)); continue; fi
    if [[ "$word" == -* ]]; then
      if [[ "$word" != *=* && "${COMP_WORDS[i+1]}" != "=" ]] && _quillmere_value_flag "$word"; then ((i++)); fi
      continue
    fi
    subs=" $(_quillmere_subs "$qpath") "
    if ((npos == 0)) && [[ "$subs" == *" $word "* ]]; then qpath="$qpath $word"; else npos=$((npos + 1)); fi
  done
)SH";

std::string fishQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string BashScript(const std::vector<Node>& nodes) {
  std::string s = "# bash completion for quillmere\n" + sharedFunctions(nodes);
  s += "_quillmere() {\n  local cur prev qpath word subs i npos flag prefix\n";
  s += kBashWalk;
  s += R"SH(  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  # --flag=value: bash may have split the word at '=' or kept it whole.
  if [[ "$cur" == "=" ]]; then
    flag="$prev" cur=""
  elif [[ "$prev" == "=" ]] && ((COMP_CWORD >= 2)); then
    flag="${COMP_WORDS[COMP_CWORD-2]}"
  elif [[ "$cur" == --*=* ]]; then
    flag="${cur%%=*}" prefix="${cur%%=*}=" cur="${cur#*=}"
  fi
  if [[ -n "$flag" ]]; then
    if _quillmere_file_flag "$flag"; then
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -P "$prefix" -f -- "$cur"))
    else
      compopt +o default 2>/dev/null
      COMPREPLY=($(compgen -P "$prefix" -W "$(_quillmere_flag_values "$flag")" -- "$cur"))
    fi
    return 0
  fi
  if ((COMP_CWORD > 1)) && _quillmere_value_flag "$prev"; then
    # File names come from -o default; other values are free text.
    _quillmere_file_flag "$prev" || compopt +o default 2>/dev/null
    return 0
  fi
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_quillmere_flags "$qpath")" -- "$cur"))
    return 0
  fi
  subs="$(_quillmere_subs "$qpath")"
  if ((npos == 0)) && [[ -n "$subs" ]]; then
    COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    return 0
  fi
  case "$(_quillmere_args "$qpath")" in
    files) return 0 ;;
    apps)
      # The app's own arguments are left to -o default (file names).
      if ((npos == 0)); then
        compopt +o default 2>/dev/null
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" completion apps 2>/dev/null)" -- "$cur"))
      fi
      return 0 ;;
    commands)
      if ((npos == 0)); then COMPREPLY=($(compgen -W "$(_quillmere_subs quillmere)" -- "$cur")); fi ;;
  esac
  compopt +o default 2>/dev/null
  return 0
}
complete -o default -F _quillmere quillmere
)SH";
  return s;
}

// Native zsh completion. As a file `_quillmere` on $fpath, compinit
// autoloads it: its body then runs on the first TAB, defines the functions
// and must complete that first TAB itself (the last lines). Sourced, it
// registers itself with compdef.
std::string ZshScript(const std::vector<Node>& nodes) {
  std::string s = "#compdef quillmere\n# zsh completion for quillmere\n" + sharedFunctions(nodes);
  s += R"SH(_quillmere() {
  local cur prev qpath word subs i npos=0 flag
  qpath="quillmere"
  for ((i = 2; i < CURRENT; i++)); do
    word="${words[i]}"
    if [[ "$word" == "--" ]]; then npos=$((npos + 1)); break; fi
    if [[ "$word" == -* ]]; then
      if [[ "$word" != *=* ]] && _quillmere_value_flag "$word"; then ((i++)); fi
      continue
    fi
    subs=" $(_quillmere_subs "$qpath") "
    if ((npos == 0)) && [[ "$subs" == *" $word "* ]]; then qpath="$qpath $word"; else npos=$((npos + 1)); fi
  done
  cur="${words[CURRENT]}"
  prev="${words[CURRENT-1]}"
  if [[ "$cur" == --*=* ]]; then
    flag="${cur%%=*}"
    compset -P '*='
    if _quillmere_file_flag "$flag"; then
      _files
    else
      compadd -- ${=$(_quillmere_flag_values "$flag")}
    fi
    return
  fi
  if ((CURRENT > 2)) && _quillmere_value_flag "$prev"; then
    _quillmere_file_flag "$prev" && _files
    return
  fi
  if [[ "$cur" == -* ]]; then
    compadd -- ${=$(_quillmere_flags "$qpath")}
    return
  fi
  subs="$(_quillmere_subs "$qpath")"
  if ((npos == 0)) && [[ -n "$subs" ]]; then
    compadd -- ${=subs}
    return
  fi
  case "$(_quillmere_args "$qpath")" in
    files) _files ;;
    apps)
      if ((npos == 0)); then
        compadd -- ${(f)"$(${(Q)words[1]} completion apps 2>/dev/null)"}
      else
        _files
      fi ;;
    commands) ((npos == 0)) && compadd -- ${=$(_quillmere_subs quillmere)} ;;
  esac
}
if [[ "${funcstack[1]}" == "_quillmere" ]]; then
  _quillmere "$@"
else
  compdef _quillmere quillmere
fi
)SH";
  return s;
}

std::string FishScript(const std::vector<Node>& nodes) {
  std::string s = "# fish completion for quillmere\n";
  s += "function __quillmere_subs\n  switch $argv[1]\n";
  for (auto& n : nodes) {
    if (n.subs.empty()) continue;
    s += "    case " + fishQuote(n.path) + "\n      printf '%s\\n' " + strings::Join(n.subs, " ") +
         "\n";
  }
  s += "  end\nend\n";
  s += R"SH(# The command path the words before the cursor select, then the number of
# arguments after it; after the first argument no word is a command.
function __quillmere_state
  set -l words (commandline -opc)
  set -l qpath quillmere
  set -l npos 0
  set -l skip 0
  for w in $words[2..-1]
    if test $skip -eq 1
      set skip 0
      continue
    end
    switch $w
      case '--'
        set npos (math $npos + 1)
        break
)SH";
  s += "      case " + strings::Join(allValueFlags(nodes), " ") +
       "\n        set skip 1\n        continue\n";
  s += R"SH(      case '-*'
        continue
    end
    if test $npos -eq 0; and contains -- $w (__quillmere_subs $qpath)
      set qpath "$qpath $w"
    else
      set npos (math $npos + 1)
    end
  end
  echo $qpath
  echo $npos
end
# True below command path $argv[1]; with $argv[2], only after that many
# arguments ("+" for one or more).
function __quillmere_at
  set -l state (__quillmere_state)
  test "$state[1]" = "$argv[1]"; or return 1
  switch "$argv[2]"
    case ''
      return 0
    case '+'
      test $state[2] -gt 0
    case '*'
      test $state[2] -eq $argv[2]
  end
end
function __quillmere_apps
  set -l cmd (commandline -opc)[1]
  $cmd completion apps 2>/dev/null
end
complete -c quillmere -f
)SH";
  for (auto& n : nodes) {
    std::string at = "complete -c quillmere -n " + fishQuote("__quillmere_at \"" + n.path + "\"");
    std::string atFirst =
        "complete -c quillmere -n " + fishQuote("__quillmere_at \"" + n.path + "\" 0");
    for (size_t i = 0; i < n.subs.size(); ++i)
      s += atFirst + " -a " + fishQuote(n.subs[i]) + " -d " + fishQuote(n.subHelp[i]) + "\n";
    for (size_t i = 0; i < n.flags.size(); ++i) {
      const std::string& f = n.flags[i];
      bool isLong = f.rfind("--", 0) == 0;
      std::string line =
          at + (isLong ? " -l " + fishQuote(f.substr(2)) : " -s " + fishQuote(f.substr(1)));
      bool value = std::find(n.valueFlags.begin(), n.valueFlags.end(), f) != n.valueFlags.end();
      bool file = std::find(kFileFlags.begin(), kFileFlags.end(), f) != kFileFlags.end();
      if (value) line += file ? " -r -F" : " -x";
      s += line + " -d " + fishQuote(n.flagHelp[i]) + "\n";
    }
    for (auto& [flag, values] : n.joinedValues) {
      std::vector<std::string> joined;
      for (auto& v : values) joined.push_back(flag + "=" + v);
      std::string cond = "__quillmere_at \"" + n.path + "\"; and string match -q -- '" + flag +
                         "=*' (commandline -ct)";
      s += "complete -c quillmere -n " + fishQuote(cond) + " -a " +
           fishQuote(strings::Join(joined, " ")) + "\n";
    }
    switch (n.args) {
      case Args::Files:
        // Not for "--explain=": a file name there would be a wrong value.
        s += "complete -c quillmere -n " +
             fishQuote("__quillmere_at \"" + n.path +
                       "\"; and not string match -q -- '-*' (commandline -ct)") +
             " -F\n";
        break;
      case Args::Apps:
        s += atFirst + " -a '(__quillmere_apps)'\n";
        s += "complete -c quillmere -n " + fishQuote("__quillmere_at \"" + n.path + "\" +") +
             " -F\n";
        break;
      case Args::Commands:
        s += atFirst + " -a '(__quillmere_subs quillmere)'\n";
        break;
      case Args::None:
        break;
    }
  }
  return s;
}

}  // namespace quillmere::cli::completion
