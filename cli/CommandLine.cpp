#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <sstream>
#include <string_view>

namespace tresolin::cli {
namespace {

constexpr const char* kHelpHint = " (--help für Hilfe)";

// CLI11 explains itself in English; the program speaks German. The few errors a parse can
// produce here are restated with the argument they name.
std::string GermanParseError(const CLI::ParseError& error, bool commandChosen) {
    const std::string text = error.what();
    const auto afterColon = [&text]() {
        const auto colon = text.find(": ");
        return colon == std::string::npos ? text : text.substr(colon + 2);
    };
    const auto beforeColon = [&text]() { return text.substr(0, text.find(':')); };

    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 lists the leftovers last first; the first one in command-line order is what
        // the user needs to see.
        std::istringstream words(afterColon());
        std::vector<std::string> leftovers;
        for (std::string word; words >> word;) leftovers.push_back(word);
        const std::string first = leftovers.empty() ? text : leftovers.back();
        if (!first.empty() && first[0] == '-') return "unbekannte Option: " + first;
        if (!commandChosen) return "unbekannter Befehl: " + first;
        return "unerwartetes Argument: " + first;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (text.find("At Most") != std::string::npos) {
            return "Option mehrfach angegeben: " + beforeColon();
        }
        return "Option ohne Wert: " + beforeColon();
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        return "Option erwartet keinen Wert: " + beforeColon();
    }
    return "ungültiger Aufruf (" + text + ")";
}

struct Entry {
    CLI::App* app;
    Command command;
};

// Whether the chosen command was given this option (an empty value counts as given).
bool Given(const std::vector<Entry>& commands, const std::string& option) {
    for (const Entry& entry : commands) {
        if (!entry.app->parsed()) continue;
        try {
            return entry.app->count(option) > 0;
        } catch (const CLI::OptionNotFound&) {
            return false;
        }
    }
    return false;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string UsageLine(std::optional<Command> command) {
    std::string usage = "Aufruf: tresolin-cli ";
    if (!command) return usage + "encrypt|decrypt|probe|genkey|copykey|which-key ..." + kHelpHint;
    switch (*command) {
        case Command::Encrypt:
            usage += "encrypt -k SCHLÜSSELDATEI [Optionen] DATEI...";
            break;
        case Command::Decrypt:
            usage += "decrypt -k SCHLÜSSELDATEI [Optionen] DATEI...";
            break;
        case Command::Probe:
            usage += "probe [-l] DATEI...";
            break;
        case Command::WhichKey:
            usage += "which-key -K ORDNER [Optionen] DATEI...";
            break;
        case Command::GenKey:
            usage += "genkey [Optionen] AUSGABEDATEI";
            break;
        case Command::CopyKey:
            usage += "copykey [Optionen] EINGABEDATEI AUSGABEDATEI";
            break;
    }
    return usage + kHelpHint;
}

std::optional<std::array<std::uint8_t, 8>> ParsePositions(const std::string& text) {
    std::array<std::uint8_t, 8> positions{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i + 1 == positions.size();
        // Eight values: seven commas, none after the last value.
        if (last != (comma == std::string::npos)) return std::nullopt;
        const std::string_view value =
            std::string_view(text).substr(start, last ? std::string::npos : comma - start);
        if (!AllDigits(value) || value.size() > 3) return std::nullopt;
        const int number = std::stoi(std::string(value));
        if (number > 255) return std::nullopt;
        positions[i] = static_cast<std::uint8_t>(number);
        start = comma + 1;
    }
    return positions;
}

std::optional<TKeyVersion> ParseKeyVersion(const std::string& text) {
    if (text == "100") return TKeyVersion::Ver100_110;
    if (text == "111") return TKeyVersion::Ver111_119;
    if (text == "120") return TKeyVersion::Ver120_129;
    if (text == "130") return TKeyVersion::V130_1xx;
    return std::nullopt;
}

bool IsValidKeyDate(const std::string& text) {
    if (text.size() != 8 || !AllDigits(text)) return false;
    const std::chrono::year_month_day date{
        std::chrono::year{std::stoi(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(4, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(6, 2)))}};
    return date.ok();
}

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;

    CLI::App app{"", "tresolin-cli"};
    app.set_help_flag();
    // "/name" is a file, not an option, on every system.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    bool help = false;
    bool version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);

    std::string positionsText;
    std::string keyVersionText;
    std::string keyDateText;
    bool zeroPositions = false;
    bool noExtended = false;

    std::vector<Entry> commands;
    const auto addCommand = [&](const char* name, Command command) {
        CLI::App* sub = app.add_subcommand(name);
        sub->set_help_flag();
        sub->add_flag("-h,--help", help);
        commands.push_back({sub, command});
        return sub;
    };
    const auto addKeyReading = [&](CLI::App* sub) {
        sub->add_option("--storage-key", o.storageKeyFile);
        sub->add_flag("--plain-key", o.plainKey);
    };
    const auto addRunOptions = [&](CLI::App* sub) {
        sub->add_option("-k,--key", o.keyFile);
        addKeyReading(sub);
        sub->add_flag("--no-extended", noExtended);
        sub->add_option("--key-version", keyVersionText);
        sub->add_flag("-q,--quiet", o.quiet);
        sub->add_option("FILE", o.files);
    };

    CLI::App* encrypt = addCommand("encrypt", Command::Encrypt);
    addRunOptions(encrypt);
    encrypt->add_option("--positions", positionsText);
    encrypt->add_flag("--zero-positions", zeroPositions);
    encrypt->add_option("--key-date", keyDateText);

    CLI::App* decrypt = addCommand("decrypt", Command::Decrypt);
    addRunOptions(decrypt);
    decrypt->add_option("-K,--key-dir", o.keyDir);

    CLI::App* probe = addCommand("probe", Command::Probe);
    probe->add_flag("-l,--long", o.longListing);
    probe->add_option("FILE", o.files);

    CLI::App* whichKey = addCommand("which-key", Command::WhichKey);
    whichKey->add_option("-K,--key-dir", o.keyDir);
    addKeyReading(whichKey);
    whichKey->add_option("FILE", o.files);

    CLI::App* genkey = addCommand("genkey", Command::GenKey);
    genkey->add_option("--storage-key", o.storageKeyFile);
    genkey->add_option("--key-version", keyVersionText);
    genkey->add_flag("--force", o.force);
    genkey->add_flag("-q,--quiet", o.quiet);
    genkey->add_option("OUTFILE", o.files);

    CLI::App* copykey = addCommand("copykey", Command::CopyKey);
    addKeyReading(copykey);
    copykey->add_flag("--force", o.force);
    copykey->add_flag("-q,--quiet", o.quiet);
    copykey->add_option("FILES", o.files);

    std::optional<Command> chosen;
    const auto findChosen = [&]() {
        for (const Entry& entry : commands) {
            if (entry.app->parsed()) chosen = entry.command;
        }
    };
    const auto usageError = [&](std::string message) {
        result.kind = ParseResult::Kind::UsageError;
        result.error = std::move(message);
        result.usageHint = UsageLine(chosen);
        return result;
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        findChosen();
        return usageError(GermanParseError(error, chosen.has_value()));
    }
    findChosen();

    if (help) {
        result.kind = ParseResult::Kind::Help;
        return result;
    }
    if (version) {
        if (chosen) return usageError("--version steht allein");
        result.kind = ParseResult::Kind::Version;
        return result;
    }
    if (!chosen) return usageError("kein Befehl angegeben");
    o.command = *chosen;

    switch (o.command) {
        case Command::Encrypt:
        case Command::Decrypt:
            if (!o.keyFile.empty() && !o.keyDir.empty()) {
                return usageError("-k und -K schließen sich aus");
            }
            if (o.keyFile.empty() && o.keyDir.empty()) {
                return usageError(o.command == Command::Decrypt
                                      ? "keine Schlüsseldatei angegeben (-k SCHLÜSSELDATEI "
                                        "oder -K ORDNER)"
                                      : "keine Schlüsseldatei angegeben (-k SCHLÜSSELDATEI)");
            }
            if (o.files.empty()) return usageError("keine Datei angegeben");
            break;
        case Command::WhichKey:
            if (o.keyDir.empty()) return usageError("kein Schlüsselordner angegeben (-K ORDNER)");
            if (o.files.empty()) return usageError("keine Datei angegeben");
            break;
        case Command::Probe:
            if (o.files.empty()) return usageError("keine Datei angegeben");
            break;
        case Command::GenKey:
            if (o.files.size() != 1) return usageError("genau eine AUSGABEDATEI erwartet");
            break;
        case Command::CopyKey:
            if (o.files.size() != 2) {
                return usageError("EINGABEDATEI und AUSGABEDATEI erwartet");
            }
            break;
    }
    for (const std::string& file : o.files) {
        if (file.empty()) return usageError("leerer Dateiname");
    }

    o.extended = !noExtended;
    if (Given(commands, "--positions") && zeroPositions) {
        return usageError("--positions und --zero-positions schließen sich aus");
    }
    if (Given(commands, "--positions")) {
        const auto positions = ParsePositions(positionsText);
        if (!positions) {
            return usageError("ungültige Schlüsselpositionen \"" + positionsText +
                              "\": acht Zahlen von 0 bis 255, durch Kommas getrennt");
        }
        o.positionSource = PositionSource::Fixed;
        o.positions = *positions;
    } else if (zeroPositions) {
        o.positionSource = PositionSource::Zero;
    }
    if (Given(commands, "--key-version")) {
        const auto keyVersion = ParseKeyVersion(keyVersionText);
        if (!keyVersion) {
            return usageError("ungültige Schlüsselversion \"" + keyVersionText +
                              "\": 100, 111, 120 oder 130");
        }
        o.keyVersion = *keyVersion;
    }
    if (Given(commands, "--key-date")) {
        if (!IsValidKeyDate(keyDateText)) {
            return usageError("ungültiges Schlüsseldatum \"" + keyDateText +
                              "\": JJJJMMTT, zum Beispiel 20261215");
        }
        o.keyDate = keyDateText;
    }
    if (o.storageKeyFile.empty() && Given(commands, "--storage-key")) {
        return usageError("leerer Pfad für --storage-key");
    }

    result.kind = ParseResult::Kind::Run;
    return result;
}

std::string VersionText(const std::string& componentVersion) {
    return std::string("tresolin-cli ") + TRESOLIN_PROGRAM_VERSION + " (Komponente " +
           componentVersion + ")\n";
}

std::string HelpText() {
    return R"(tresolin-cli: Dateien an ihrem Platz ver- und entschlüsseln, Tresolin-Schlüssel verwalten

Aufruf:
  tresolin-cli encrypt -k SCHLÜSSELDATEI [Optionen] DATEI...
  tresolin-cli decrypt -k SCHLÜSSELDATEI [Optionen] DATEI...
  tresolin-cli decrypt -K ORDNER [Optionen] DATEI...
  tresolin-cli probe [-l] DATEI...
  tresolin-cli which-key -K ORDNER [Optionen] DATEI...
  tresolin-cli genkey [Optionen] AUSGABEDATEI
  tresolin-cli copykey [Optionen] EINGABEDATEI AUSGABEDATEI
  tresolin-cli --help | --version

Befehle:
  encrypt   jede DATEI an ihrem Platz verschlüsseln
  decrypt   jede DATEI an ihrem Platz entschlüsseln
  probe     je DATEI eine Zeile: Code, Tabulator, Pfad
              0 nicht verschlüsselt, 1 verschlüsselt, 2 verschlüsselt mit erweiterter
              Kodierung, 3 und 4 wie 1 und 2 mit Datumsmarke im Dateikopf;
              mit -l: Code, erweitert (1/0, - ohne Kopf), Schlüsseldatum (-), Pfad
  which-key je DATEI eine Zeile: die Schlüsseldatei aus ORDNER, die sie öffnet (oder -),
              wie sie gefunden wurde, Pfad; liest nur, schreibt nichts
  genkey    einen neuen Schlüssel erzeugen und verschlüsselt als AUSGABEDATEI speichern
  copykey   EINGABEDATEI laden und verschlüsselt als AUSGABEDATEI speichern

Optionen:
  -k, --key DATEI          die Schlüsseldatei (encrypt, decrypt)
  -K, --key-dir ORDNER     je Datei die Schlüsseldatei aus ORDNER, die sie öffnet: zuerst
                           nach dem Datum im 36-Byte-Dateikopf (KEYJJJJMMTT.cpr), sonst
                           nach dem Dateityp des Entschlüsselten (libmagic); decrypt lehnt
                           eine Datei ab, deren Schlüssel sich nicht sicher nennen lässt
  --plain-key              die Schlüsseldatei ist nicht verschlüsselt
                           (encrypt, decrypt, EINGABEDATEI von copykey)
  --storage-key DATEI      der Speicherschlüssel (1028 Bytes); ohne die Option:
                           $TRESOLIN_STORAGE_KEY, sonst storage.key neben dem Programm
  --no-extended            ohne erweiterte Kodierung verschlüsseln (Modus A); beim
                           Entschlüsseln nur für Dateien ohne Dateikopf (Version 130)
  --positions P1,...,P8    diese acht Schlüsselpositionen (je 0 bis 255) für jede Datei
  --zero-positions         alle Schlüsselpositionen 0
                           (ohne beide Optionen: je Datei per Zufall)
  --key-version V          100 (Vorgabe), 111, 120 oder 130
  --key-date JJJJMMTT      Schlüsseldatum im 36-Byte-Dateikopf
                           (Vorgabe: aus dem Namen der Schlüsseldatei)
  --force                  eine vorhandene AUSGABEDATEI ersetzen (genkey, copykey)
  -q, --quiet              keine Fortschrittsanzeige
  -h, --help               diese Hilfe
  --version                die Programmversion

Dateinamen, die mit "-" beginnen, stehen nach "--".

Exit-Status: 0 alles erledigt, 1 mindestens eine Datei fehlgeschlagen oder abgelehnt,
2 falscher Aufruf.
)";
}

}  // namespace tresolin::cli
