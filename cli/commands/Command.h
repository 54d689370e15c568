#pragma once
// The command base. Each command of tresolin-cli is one source (commands/*Command.cpp) that
// holds its name, synopsis, help, options, checks and run; the parser and the dispatcher know
// the commands only through this class and the list in Registry.cpp.

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "CommandLine.h"

namespace tresolin::cli {

class Session;

class BaseCommand {
public:
    virtual ~BaseCommand() = default;

    // The run this command makes.
    virtual Command Kind() const = 0;
    // The word that chooses it on the command line.
    virtual const char* Name() const = 0;
    // Its call in the short usage line of a wrong call, in the user's language.
    virtual std::string Synopsis() const = 0;
    // Its own help (after --help or help), in the user's language.
    virtual std::string Help() const = 0;

    // Adds its options and arguments to `command`, bound to its own settings.
    virtual void DefineOptions(CLI::App& command) = 0;
    // What is wrong with the call once it is parsed, or nothing; completes the settings from
    // the texts the options were given.
    virtual std::optional<std::string> Check(const CLI::App& command) = 0;
    // Its run over the call's session (with the storage key read when it needs one).
    virtual int Run(Session& s) const = 0;

    // Whether it reads a key, and so needs the storage key before its run.
    virtual bool ReadsKeys() const { return true; }
    // Whether its FILEs stand for the names they match where the shell leaves wildcards to
    // the program (cmd); a name that is written is taken as it is given.
    virtual bool ExpandsWildcards() const { return true; }

    // The settings the call gives its run, after Check: its own, in the groups of Options.
    virtual Options Settings() const = 0;
    // Takes the groups of its own settings from `options` (the call's, its FILEs expanded), for
    // its run to read.
    virtual void TakeSettings(const Options& options) = 0;
};

// Copies the groups of settings that `from` and `to` both hold; a command's own settings hold
// the groups it takes, Options holds all of them.
template <class Group, class To, class From>
void CopyGroup(To& to, const From& from) {
    if constexpr (std::is_base_of_v<Group, To> && std::is_base_of_v<Group, From>) {
        static_cast<Group&>(to) = static_cast<const Group&>(from);
    }
}

template <class To, class From>
void CopySettings(To& to, const From& from) {
    CopyGroup<KeySettings>(to, from);
    CopyGroup<EncodingSettings>(to, from);
    CopyGroup<DecryptionSettings>(to, from);
    CopyGroup<OutputSettings>(to, from);
    CopyGroup<WalkSettings>(to, from);
    CopyGroup<ReportSettings>(to, from);
    if constexpr (requires { to.longListing = from.longListing; })
        to.longListing = from.longListing;
    if constexpr (requires { to.again = from.again; }) to.again = from.again;
    if constexpr (requires { to.age = from.age; }) to.age = from.age;
}

// The settings of a run made of a command's own; every other group keeps its defaults.
template <class Own>
Options FlatSettings(const Own& own) {
    Options o;
    CopySettings(o, own);
    return o;
}

// A new instance of every command, in the order of the help.
std::vector<std::unique_ptr<BaseCommand>> MakeCommands();

}  // namespace tresolin::cli
