/*
 * Turns the program's arguments into a ParseResult: a run with its settings, a help text, the
 * version, or a usage error with a hint. ParseCommandLine deals with "help" itself, lets CLI11
 * parse the rest against the options that each command defines, and then makes the checks that
 * CLI11 was told to leave alone. CLI11's exceptions are caught here, and ParseErrorText restates
 * them by looking through the arguments once more. The command must be looked up before an error
 * is worded, since both the text and the usage hint depend on it. The small parsers for positions,
 * key version and key date report bad text through their return value.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string_view>

#include "Console.h"
#include "EscapedName.h"
#include "Messages.h"
#include "commands/Command.h"

namespace tresolin::cli {
namespace {

// The word that asks for the help as a command (as git help does): alone the program's help,
// with a command's name that command's.
constexpr const char* kHelpCommand = "help";

// The option of `command` that `argument` names ("-k", "--key", "--key=x"), or nothing.
const CLI::Option* NamedOption(const CLI::App* command, const std::string& argument) {
    // A lone "-" is shorter than two characters and so counts as an ordinary argument, not as an
    // option.
    if (command == nullptr || argument.size() < 2 || argument[0] != '-') return nullptr;
    // Without '=' find gives npos and the whole argument is the name. A value glued to a short
    // option, as in "-kFILE", is not split off and finds no option.
    const std::string name = argument.substr(0, argument.find('='));
    for (const CLI::Option* option : command->get_options()) {
        if (!option->get_positional() && option->check_name(name)) return option;
    }
    return nullptr;
}

// The number of single-character edits that turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the usual table is enough: before step i, row[j] holds the distance from the
    // first i - 1 characters of `a` to the first j of `b`. The start row is that of an empty `a`,
    // where j insertions are needed.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left of the next cell. It has to be saved, because the row is
        // overwritten from left to right.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The cheapest of removing a character, adding one, and replacing one (free when both
            // are equal). Swapped neighbours cost two edits: "kye" to "key" gives 2.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    // With an empty `a` the loop does not run, and this is the length of `b`.
    return row[b.size()];
}

// " (did you mean X?)" for the one name nearest to `typed` within a small distance (two
// edits, fewer for short names), else nothing.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& names) {
    // One edit for each three characters typed, at most two: "ke" allows 0, "--kay" 1 and
    // "encrpyt" 2, which is just enough to reach "encrypt".
    const std::size_t limit = std::min<std::size_t>(2, typed.size() / 3);
    std::string best;
    // One above the limit, so that the first name must already lie within it to be taken.
    std::size_t bestDistance = limit + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(typed, name);
        // Strictly less, so of two equally near names the earlier one in the list is offered.
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    if (best.empty()) return {};
    return Fill(Tr(" (did you mean %1?)"), {best});
}

// Flags expect no value, so their maximum is 0. The checks for a missing value, for an unwanted
// value and for a repeated option all rest on this difference.
bool TakesValue(const CLI::Option* option) {
    return option->get_expected_max() > 0;
}

// CLI11 explains itself in its own words, in English only. The few errors a parse can produce
// here are told apart by their type and restated in the program's words and language, with
// the argument they name, found among the arguments.
std::string ParseErrorText(const CLI::ParseError& error, const CLI::App& app,
                           const CLI::App* command, const std::vector<std::string>& arguments) {
    // Errors are told apart by type, since their texts belong to CLI11. Each branch that finds no
    // culprit among the arguments falls through to the general text at the end.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The first leftover in command-line order is what the user needs to see.
        const std::vector<std::string> leftovers = app.remaining(true);
        // The list may be empty, so front() needs the guard; an empty text then goes on to the
        // messages for a plain word.
        const std::string first = leftovers.empty() ? std::string() : leftovers.front();
        // Without recursion these are just the leftovers of the program itself, which are the
        // arguments that stood before the command.
        const std::vector<std::string> beforeCommand = app.remaining(false);
        if (!first.empty() && first[0] == '-') {
            // An option of the command given (or of any, when none is) before it.
            const std::vector<const CLI::App*> subs = app.get_subcommands({});
            const bool ofACommand =
                command != nullptr
                    ? NamedOption(command, first) != nullptr
                    : std::any_of(subs.begin(), subs.end(), [&](const CLI::App* sub) {
                          return NamedOption(sub, first) != nullptr;
                      });
            // Both halves are needed. In "-k KEY encrypt FILE" the option -k is known to encrypt
            // but was left over at program level, so it stands too early; an option that no
            // command knows is reported as unknown instead.
            if (ofACommand && std::find(beforeCommand.begin(), beforeCommand.end(), first) !=
                                  beforeCommand.end()) {
                return Fill(Tr("%1: options go after the command (tresolin-cli COMMAND %1 ...)"),
                            {EscapedName(first)});
            }
            // Stays empty when no command was given, and then no similar option is suggested.
            std::vector<std::string> names;
            if (command != nullptr) {
                for (const CLI::Option* option : command->get_options()) {
                    if (!option->get_positional()) {
                        // Long names are stored without their dashes. These are put back so that
                        // they compare with what was typed.
                        for (const std::string& name : option->get_lnames()) {
                            names.push_back("--" + name);
                        }
                    }
                }
            }
            // The message shows the argument as typed, but the comparison drops the value:
            // "--kye=x" is matched as "--kye".
            return Tr("unknown option: ") + EscapedName(first) +
                   DidYouMean(first.substr(0, first.find('=')), names);
        }
        // No command was recognised, so the first plain word is taken for a mistyped one.
        if (command == nullptr) {
            // CLI11 does not know "help", which is handled before the parse, so it is added by
            // hand to be suggested as well.
            std::vector<std::string> names = {kHelpCommand};
            for (const CLI::App* sub : app.get_subcommands({})) {
                names.push_back(sub->get_name());
            }
            return Tr("unknown command: ") + EscapedName(first) + DidYouMean(first, names);
        }
        return Tr("unexpected argument: ") + EscapedName(first);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // An option that takes a value, last or followed by another option.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // With no command this gives nullptr for each argument, so the loop finds nothing.
            const CLI::Option* option = NamedOption(command, arguments[i]);
            // Flags need no value, and an argument with '=' already carries its own.
            if (option == nullptr || !TakesValue(option) ||
                arguments[i].find('=') != std::string::npos) {
                continue;
            }
            const bool last = i + 1 == arguments.size();
            // In "-k -K DIR" the option -k is named, because what follows it is itself an option
            // of the command. An option followed by a plain word has its value and is passed over.
            if (last || NamedOption(command, arguments[i + 1]) != nullptr) {
                return Tr("option without a value: ") + option->get_name();
            }
        }
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        for (const std::string& argument : arguments) {
            const CLI::Option* option = NamedOption(command, argument);
            // The opposite mistake: a flag with a value attached, as in "--force=x".
            if (option != nullptr && !TakesValue(option) &&
                argument.find('=') != std::string::npos) {
                return Tr("option takes no value: ") + option->get_name();
            }
        }
    }
    // The last resort keeps CLI11's own English words inside a translated sentence, so an error
    // not expected here still says something.
    return Fill(Tr("invalid call (%1)"), {error.what()});
}

// Signs, blanks and the empty text are refused, so std::stoi cannot fail on a text that passed for
// want of digits. The length is left to the callers, who must bound it to keep the number in
// range.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The short usage line shown with a usage error: the chosen command's call, or without one
// the list of commands.
std::string UsageLine(const BaseCommand* command,
                      const std::vector<std::unique_ptr<BaseCommand>>& commands) {
    // A command supplies its own call; without one the names are joined as "a|b|c ...".
    std::string call;
    if (command != nullptr) {
        call = command->Synopsis();
    } else {
        for (const auto& each : commands) {
            if (!call.empty()) call += '|';
            call += each->Name();
        }
        call += " ...";
    }
    return Fill(Tr("Usage: tresolin-cli %1 (--help for help)"), {call});
}

// "help [COMMAND]": the program's help, or the command's.
ParseResult HelpCall(const std::vector<std::string>& arguments,
                     const std::vector<std::unique_ptr<BaseCommand>>& commands) {
    // arguments[0] is the word "help" itself, which the caller has checked, so a command's name
    // would be arguments[1].
    ParseResult result;
    const auto usageError = [&](std::string message) {
        result.kind = ParseResult::Kind::UsageError;
        result.error = std::move(message);
        // The chosen command is passed as null: the hint lists all commands even when a valid one
        // was named with too much after it.
        result.usageHint = UsageLine(nullptr, commands);
        return result;
    };
    // Checked before the name, so in "help foo bar" it is "bar" that is complained about.
    if (arguments.size() > 2) {
        return usageError(Tr("unexpected argument: ") + EscapedName(arguments[2]));
    }
    result.kind = ParseResult::Kind::Help;
    // Set in advance for the calls that name no command; a command that matches below puts its own
    // help in its place.
    result.help = HelpText();
    if (arguments.size() == 1 || arguments[1] == "-h" || arguments[1] == "--help" ||
        arguments[1] == kHelpCommand) {
        return result;  // help of help: the program's help, which says what help does
    }
    std::vector<std::string> names;
    for (const auto& command : commands) {
        if (arguments[1] == command->Name()) {
            result.help = command->Help();
            return result;
        }
        // The list is complete just when no name matched, which is the one case that uses it for a
        // suggestion.
        names.push_back(command->Name());
    }
    return usageError(Tr("unknown command: ") + EscapedName(arguments[1]) +
                      DidYouMean(arguments[1], names));
}

}  // namespace

// Takes exactly eight decimal numbers from 0 to 255 with commas between them and no blanks;
// anything else gives nothing.
std::optional<std::array<std::uint8_t, 8>> ParsePositions(const std::string& text) {
    std::array<std::uint8_t, 8> positions{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i + 1 == positions.size();
        // Eight values: seven commas, none after the last value.
        if (last != (comma == std::string::npos)) return std::nullopt;
        // The last value has no comma after it and runs to the end of the text.
        const std::string_view value =
            std::string_view(text).substr(start, last ? std::string::npos : comma - start);
        // An empty value, as between two commas, fails AllDigits. At most three digits keep
        // std::stoi well within an int; leading zeros such as "007" are accepted.
        if (!AllDigits(value) || value.size() > 3) return std::nullopt;
        const int number = std::stoi(std::string(value));
        if (number > 255) return std::nullopt;
        positions[i] = static_cast<std::uint8_t>(number);
        // After the last value comma is npos and this wraps to 0, which does no harm because the
        // loop ends there.
        start = comma + 1;
    }
    return positions;
}

// Matches the exact text, so "110" or "0100" gives nothing even though its number may look close
// to a listed one.
std::optional<TKeyVersion> ParseKeyVersion(const std::string& text) {
    if (text == "100") return TKeyVersion::Ver100_110;
    if (text == "111") return TKeyVersion::Ver111_119;
    if (text == "120") return TKeyVersion::Ver120_129;
    if (text == "130") return TKeyVersion::V130_1xx;
    return std::nullopt;
}

bool IsValidKeyDate(const std::string& text) {
    // Exactly eight digits, so that the fixed slices below exist and std::stoi can throw on none
    // of them.
    if (text.size() != 8 || !AllDigits(text)) return false;
    const std::chrono::year_month_day date{
        std::chrono::year{std::stoi(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(6, 2)))}};
    // The calendar decides, leap years included: 20240229 is a date, 20230229 is not, and neither
    // is month 13 or day 0.
    return date.ok();
}

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    // Declared before the parser and so destroyed after it: anything that DefineOptions ties to a
    // command stays alive as long as the parser does.
    const std::vector<std::unique_ptr<BaseCommand>> commands = MakeCommands();
    BaseCommand* chosen = nullptr;
    // Reads `chosen` at the moment of the call. Before findChosen has run, the hint would list all
    // commands instead of showing the call of the one given.
    const auto usageError = [&](std::string message) {
        result.kind = ParseResult::Kind::UsageError;
        result.error = std::move(message);
        result.usageHint = UsageLine(chosen, commands);
        return result;
    };

    CLI::App app{"", "tresolin-cli"};
    // Removes CLI11's built-in help, which would leave parse() as an exception of the same family
    // as the errors caught below. The help flag defined further down is an ordinary one.
    app.set_help_flag();
    // "/name" is a file, not an option, on every system.
    app.allow_windows_style_options(false);
    // None is allowed here so that a missing command can be reported after the parse in the
    // program's own words, and so that --help and --version work alone.
    app.require_subcommand(0, 1);
    // A value option given twice is a wrong call; that is checked after the parse, by count.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // One variable serves the program's flag and those of all commands, so "-h encrypt" and
    // "encrypt -h" have the same effect.
    bool help = false;
    bool version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    std::vector<CLI::App*> apps;
    for (const auto& command : commands) {
        // A subcommand takes over the option defaults when it is added, so they have to be set
        // before this loop.
        CLI::App* sub = app.add_subcommand(command->Name());
        // Each command has its own -h, --help.
        sub->set_help_flag();
        sub->add_flag("-h,--help", help);
        command->DefineOptions(*sub);
        // Kept in step with `commands`: the same index means the same command in both, and
        // findChosen relies on it.
        apps.push_back(sub);
    }
    CLI::App* chosenApp = nullptr;
    // Called after a failed parse as well as a good one, since an error may come up after the
    // command was recognised. If none was, both pointers stay null.
    const auto findChosen = [&]() {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (apps[i]->parsed()) {
                chosen = commands[i].get();
                chosenApp = apps[i];
            }
        }
    };

    // std::min covers an argc of 0, where argv + 1 would lie beyond argv + argc.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    // Looked for in the first place only, so a file called "help" can still be given after a
    // command.
    if (!arguments.empty() && arguments.front() == kHelpCommand) {
        return HelpCall(arguments, commands);
    }
    // After "--" every argument is a FILE, wherever the "--" stands (as cp and rm take it);
    // CLI11 keeps that only for a "--" before the command's first FILE. The arguments after it
    // go straight to the command's FILEs (or FOLDERs); the commands that take names of their
    // own (OUTFILE, INFILE OUTFILE) count them as before.
    const auto commandAt = std::find_if(arguments.begin(), arguments.end(), [](const auto& a) {
        return a.empty() || a.front() != '-';
    });
    // The search starts at the command's name. If there is no such word, commandAt is the end and
    // so is mark.
    const auto mark = std::find(commandAt, arguments.end(), std::string("--"));
    CLI::Option* fileList = nullptr;
    for (CLI::App* sub : apps) {
        // The order of the tests matters: commandAt may be read only when a mark was found,
        // because otherwise it can be the end of the list.
        if (mark == arguments.end() || sub->get_name() != *commandAt) continue;
        for (CLI::Option* option : sub->get_options()) {
            const std::string& name = option->get_name();
            // Stays null for a command without such a positional. The whole line then goes to
            // CLI11, "--" included.
            if (option->get_positional() && (name == "FILE" || name == "FOLDER")) fileList = option;
        }
    }
    // CLI11 expects the program's name first. The pointers added below lead into the strings of
    // `arguments`, which must not change until the parse is over.
    std::vector<const char*> head(argv, argv + std::min(argc, 1));
    // For "encrypt -k K -- -a -r" CLI11 sees "encrypt -k K", and "-a" and "-r" become file names
    // below instead of options.
    const auto headEnd = fileList != nullptr ? mark : arguments.end();
    for (auto at = arguments.begin(); at != headEnd; ++at) head.push_back(at->c_str());
    try {
        app.parse(static_cast<int>(head.size()), head.data());
        // A "--" at the very end has nothing after it and adds no files.
        if (fileList != nullptr && mark + 1 != arguments.end()) {
            // Appended to the files that the parse has already collected, so "a -- -b" gives "a"
            // and then "-b".
            fileList->add_result(std::vector<std::string>(mark + 1, arguments.end()));
            // The parse has run the callbacks already, so this one must run again to carry the
            // added names to the command. It can throw like the parse, which is why it stands
            // inside the try.
            fileList->run_callback();
        }
    } catch (const CLI::ParseError& error) {
        // Must come before the error is worded: ParseErrorText and the usage hint both use what it
        // finds.
        findChosen();
        return usageError(ParseErrorText(error, app, chosenApp, arguments));
    }
    findChosen();
    if (chosenApp != nullptr) {
        // The TakeLast policy would drop the earlier value without a word, so the count shows the
        // repetition. This comes before the help, so "encrypt -k a -k b --help" is still a usage
        // error.
        for (const CLI::Option* option : chosenApp->get_options()) {
            // Options that may be repeated say so by taking every value.
            if (!option->get_positional() && TakesValue(option) && option->count() > 1 &&
                option->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll) {
                return usageError(Tr("option given more than once: ") + option->get_name());
            }
        }
    }

    // Before the command's own check, so that "encrypt --help" is answered although no file or key
    // is given.
    if (help) {
        result.kind = ParseResult::Kind::Help;
        result.help = chosen != nullptr ? chosen->Help() : HelpText();
        return result;
    }
    if (version) {
        // Help was dealt with above and therefore wins when both flags are given.
        if (chosen != nullptr) return usageError(Tr("--version stands alone"));
        result.kind = ParseResult::Kind::Version;
        return result;
    }
    if (chosen == nullptr) return usageError(Tr("no command given"));
    // The command judges its options as a whole here. Its settings are taken only after it has
    // found no problem.
    if (auto problem = chosen->Check(*chosenApp)) return usageError(*problem);
    result.kind = ParseResult::Kind::Run;
    result.options = chosen->Settings();
    // Set after the line above, which replaces the whole of the options and would wipe it out.
    result.options.command = chosen->Kind();
    result.expandsWildcards = chosen->ExpandsWildcards();
    return result;
}

// The line end is added outside the translated text, so that a translation need not carry it.
std::string VersionText(const std::string& componentVersion) {
    return Fill(Tr("tresolin-cli %1 (component %2)"),
                {TRESOLIN_PROGRAM_VERSION, componentVersion}) +
           "\n";
}

namespace {}  // namespace

// The values for %1, %2 and %3 are put in after the translation, so the text to be translated is
// the same on each platform. Their order in the list at the end must match the numbers in the
// text.
std::string HelpText() {
    const PlatformWords words = PlatformHelp();
    // One text, so that a translation can arrange it as a whole.
    return Fill(Tr(R"(tresolin-cli: encrypt and decrypt files in place, manage Tresolin keys

Usage:
  tresolin-cli encrypt -k KEYFILE [options] FILE...
  tresolin-cli decrypt -k KEYFILE [options] FILE...
  tresolin-cli decrypt -K FOLDER [options] FILE...
  tresolin-cli encrypt|decrypt -k KEYFILE [options] --stdout|-o OUTPUT FILE
  tresolin-cli encrypt --recipient AGE1... [options] FILE...
  tresolin-cli decrypt --identity FILE [options] FILE...
  tresolin-cli migrate -k KEYFILE|-K FOLDER --recipient AGE1... [options] FILE...
  tresolin-cli rekey -k KEYFILE|-K FOLDER --new-key KEYFILE [options] FILE...
  tresolin-cli probe [-l] FILE...
  tresolin-cli probe [-l] -r FOLDER...
  tresolin-cli which-key -K FOLDER [options] FILE...
  tresolin-cli genkey [options] OUTFILE
  tresolin-cli copykey [options] INFILE OUTFILE
  tresolin-cli age-keygen [-o OUTPUT] | -y FILE
  tresolin-cli clean [-r] [-v] FOLDER...
  tresolin-cli undo [options] FILE...
  tresolin-cli help [COMMAND] | --help | --version

Commands:
  encrypt   encrypt each FILE in place; a file that is encrypted already is refused
            (--again encrypts it once more)
  decrypt   decrypt each FILE in place
  migrate   turn each legacy FILE into an age file in place (no plaintext on disk)
  rekey     encrypt each FILE in place with another key, in one replacement
  probe     one line per FILE: code, tab, path
              0 not encrypted, 1 encrypted, 2 encrypted with the extended encoding,
              3 and 4 like 1 and 2 with a date mark in the file header,
              5 an age file (binary or armoured);
              with -l: code, extended (1/0, - without header), key date (-; for an
              age file its recipient types, such as X25519 or scrypt), path
  which-key one line per FILE: the key file from FOLDER that opens it (or -), how it
              was found, path; reads only, writes nothing
  genkey    generate a new key and save it, encrypted, as OUTFILE
  copykey   load INFILE and save it, encrypted, as OUTFILE
  age-keygen a new age identity, to standard output or the new owner-only file OUTPUT;
            with -y the public key of the identity file FILE
  clean     remove from each FOLDER the new files that stopped runs left behind
              (.~tresolin.NAME.TMP); every run does so beside its files
  undo      encrypt each FILE again as it was before its last decryption in place:
              with that decryption's key file and file header (after a wrong key)
  help      this help; with a COMMAND, that command's own (as COMMAND --help)

Options:
  -k, --key FILE           the key file (encrypt, decrypt)
  -K, --key-dir FOLDER     for each file the key file from FOLDER (or a rescue copy made
                           by the window) that opens it: first by the date in the 36-byte
                           file header (KEYYYYYMMDD.cpr; a key of another date is never
                           used), else by the file type of the decrypted bytes (libmagic,
                           strong verdicts only); decrypt, migrate and rekey refuse a
                           file whose key cannot be named with certainty
  --plain-key              the key file is not encrypted
                           (encrypt, decrypt, INFILE of copykey)
  --unchecked-key          use a key file although its tables lack what every generated
                           key has (a sign of the wrong --plain-key setting, another
                           storage key, or no key file); refused without it
  --storage-key FILE       the storage key (1028 bytes); without the option:
                           %1, else storage.key beside the program,
                           else %2
  --no-extended            encrypt without the extended encoding (mode A); when
                           decrypting, only for files without a file header (version 130)
  --positions P1,...,P8    these eight key positions (0 to 255 each) for every file
  --zero-positions         all key positions 0
                           (without either option: random for each file)
  --key-version V          100 (default), 111, 120 or 130; version 130 writes no file
                           header: a file encrypted with it cannot be told from a plain
                           file (probe shows 0), and it needs --zero-positions; when
                           decrypting, the file header's length decides, and a V that
                           contradicts it is refused
  --key-date YYYYMMDD      key date in the 36-byte file header
                           (default: from the key file's name)
  --again                  encrypt files that are encrypted already, too (encrypt)
  --other-key-date         decrypt although the key file's date differs from the date in
                           the 36-byte file header (refused without it)
  --no-record              decrypt in place without the record that undo needs, where
                           none can be written (the decryption cannot be undone)
  --check                  decrypt only when the first 4 KiB of the result are a file
                           type that libmagic recognises with a strong verdict (decrypt)
  --recipient AGE1...      encrypt to an age file for this public key (repeatable; as all
                           age options: in place, -r, --stdout, -o and -)
  --recipients-file FILE   encrypt to an age file for the public keys in FILE
  --identity FILE          decrypt an age file with the identities in FILE (repeatable)
  --passphrase             an age file with a passphrase, asked on the terminal
  --passphrase-file FILE   an age file with the passphrase in the first line of FILE
  --armor                  write the age file as text (ASCII armour)
  -r, --recursive          work on folders among the FILEs whole, in sorted order; links to
                           folders, links to files outside the folder, devices, FIFOs,
                           sockets, the key file and the storage key are skipped
  --stdout                 leave the one FILE unchanged; write the result to standard
                           output (encrypt, decrypt)
  -o, --output OUTPUT      leave the one FILE unchanged; write the result to the new file
                           OUTPUT (encrypt, decrypt)
  --force                  replace an existing OUTFILE (genkey, copykey) or OUTPUT (-o);
                           write to a terminal with --stdout
  -q, --quiet              no progress display
  -v, --verbose            name every file done and what -r skips (encrypt, decrypt)
  -h, --help               this help
  --version                the program's version

The format has no check for a wrong key: a wrong key turns a file into noise without an
error. A key is refused when its date contradicts the file header's, or when its tables
show it was read with the wrong setting; --check also judges the result's first bytes.
Every decryption in place records the header it removes: undo gives such a file back.

File names that start with "-" go after "--".

Exit status: 0 all done, 1 at least one file failed or was refused,
2 wrong usage or no usable storage key; %3
(the file being worked on stays as it was).
)"),
                {words.variable, words.installedKey, words.stopped});
}

}  // namespace tresolin::cli
