#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <utility>
#include <vector>

#include "Console.h"
#include "Interrupt.h"
#include "Messages.h"
#include "tresolin/StorageKey.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/Utf16.h"
#include "win32/CmdConsole.h"

namespace tresolin::cli {
namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

// Writes UTF-8 text to a console as UTF-16. A character split between two writes waits in
// the buffer for its remaining bytes.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (c == '\n') sync();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        if (pending_.find('\n') != std::string::npos) sync();
        return count;
    }

    int sync() override {
        const std::size_t complete = CompletePrefix(pending_);
        const std::wstring wide = os::WideFromUtf8(std::string_view(pending_).substr(0, complete));
        pending_.erase(0, complete);
        const wchar_t* next = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
            if (!::WriteConsoleW(console_, next, chunk, &written, nullptr) || written == 0) {
                return -1;
            }
            next += written;
            left -= written;
        }
        return 0;
    }

private:
    // Length of text without a multi-byte character cut off at its end.
    static std::size_t CompletePrefix(const std::string& text) {
        std::size_t end = text.size();
        std::size_t back = 0;
        while (back < 4 && back < end &&
               (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) {
            ++back;
        }
        if (back == end) return end;
        const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return back + 1 < length ? end - 1 - back : end;
    }

    HANDLE console_;
    std::string pending_;
};

// Whether name matches pattern with * (any run of characters) and ? (one character), letter
// case ignored as Windows names are.
bool MatchesPlainly(std::wstring_view pattern, std::wstring_view name) {
    const auto same = [](wchar_t a, wchar_t b) {
        return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
    };
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::wstring_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool HasWildcard(std::wstring_view text) {
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

// Letter case ignored, as Windows lists names; names equal but for case in their stored order.
bool ComesBefore(const std::wstring& a, const std::wstring& b) {
    const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                             static_cast<int>(b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}

// The line in the code page; empty when a character of it has none there.
std::string InCodePage(std::string_view line, unsigned codePage) {
    const std::wstring wide = os::WideFromUtf8(line);
    if (wide.empty()) return {};
    BOOL lost = FALSE;
    const int size =
        ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), bytes.data(), size, nullptr, &lost);
    return lost ? std::string() : bytes;
}

}  // namespace

CodePageBuffer::CodePageBuffer(std::ostream& stream, unsigned codePage)
    : stream_(stream), target_(stream.rdbuf()), codePage_(codePage) {
    stream_.rdbuf(this);
}

CodePageBuffer::~CodePageBuffer() {
    sync();
    stream_.rdbuf(target_);
}

CodePageBuffer::int_type CodePageBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') writeLines(false);
    return c;
}

std::streamsize CodePageBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.find('\n') != std::string::npos) writeLines(false);
    return count;
}

int CodePageBuffer::sync() {
    writeLines(true);
    return target_->pubsync();
}

// The complete lines, and with `all` the rest too, each converted on its own.
void CodePageBuffer::writeLines(bool all) {
    std::size_t start = 0;
    const auto write = [&](std::string_view line) {
        const std::string converted = InCodePage(line, codePage_);
        const std::string_view out = converted.empty() ? line : std::string_view(converted);
        target_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
    };
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        write(std::string_view(pending_).substr(start, end + 1 - start));
    if (all && start < pending_.size()) {
        write(std::string_view(pending_).substr(start));
        start = pending_.size();
    }
    pending_.erase(0, start);
}

PlatformWords PlatformHelp() {
    const std::string installed = InstalledConfigDir({});
    return {"%TRESOLIN_STORAGE_KEY%",
            installed.empty() ? Tr("the installation's (%ProgramData%\\Tresolin\\storage.key)")
                              : installed + kStorageKeyFileName,
            Tr("130 after Ctrl+C or Ctrl+Break,\n"
               "129 when the console window is closed, 143 at logoff or shutdown")};
}

std::string HelpForThisSystem(const std::string& text) {
    // The examples' Unix forms, whatever the language, and their forms for cmd.
    static const std::vector<std::pair<std::string, std::string>> examples = {
        {"bilder/*.png", "bilder\\*.png"},
        {"~/keys archive/*", "D:\\Schluessel archiv\\*"},
        {"/media/stick", "E:\\"},
    };
    // What the content judge (libmagic, which this build has not) adds to -K and to what the
    // help says of refusals, in both languages: the line as it is shown, and the one line
    // that takes its place and that of the line after it.
    static const std::vector<std::pair<std::string, std::string>> withoutJudge = {
        {"                           used), else by the file type of the decrypted bytes "
         "(libmagic,",
         "                           used); decrypt refuses a file whose key cannot"},
        {"                           wird nie verwendet), sonst nach dem Dateityp des "
         "Entschlüsselten",
         "                           wird nie verwendet); decrypt lehnt eine Datei ab,"},
    };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"; --check also judges the result's first bytes.", "."},
        {"; --check beurteilt außerdem die ersten Bytes des Ergebnisses.", "."},
    };
    std::istringstream lines(text);
    std::string result;
    bool inCheckOption = false;
    bool skipNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (skipNext) {
            skipNext = false;
            continue;
        }
        if (const auto found = std::find_if(withoutJudge.begin(), withoutJudge.end(),
                                            [&](const auto& pair) { return line == pair.first; });
            found != withoutJudge.end()) {
            result += found->second + '\n';
            skipNext = true;
            continue;
        }
        for (const auto& [from, to] : sentences) {
            if (const auto at = line.find(from); at != std::string::npos)
                line.replace(at, from.size(), to);
        }
        // The --check option with the lines that continue its description.
        if (line.rfind("  --check ", 0) == 0) {
            inCheckOption = true;
            continue;
        }
        if (inCheckOption && line.find_first_not_of(' ') >= 10) continue;
        inCheckOption = false;
        if (line.rfind("  tar c ", 0) == 0) {
            line = "  tresolin-cli encrypt -k KEY20261215.cpr - < brief.txt > brief.txt.cpr";
        } else if (line.rfind("  tresolin-cli ", 0) == 0 &&
                   line.find(" | tar x") != std::string::npos) {
            line = "  tresolin-cli decrypt -k KEY20261215.cpr - < brief.txt.cpr | more";
        }
        for (const auto& [from, to] : examples) {
            if (const auto at = line.find(from); at != std::string::npos)
                line.replace(at, from.size(), to);
        }
        result += line + '\n';
    }
    return result;
}

bool MatchesCmdPattern(std::wstring_view pattern, std::wstring_view name) {
    // A last ".*" also matches no extension at all: "*.*" is every name, "bericht.*" finds
    // "bericht" too.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
        MatchesPlainly(pattern.substr(0, pattern.size() - 2), name)) {
        return true;
    }
    // A last "." asks for no extension: "*." is every name without a dot.
    if (!pattern.empty() && pattern.back() == L'.') {
        while (!pattern.empty() && pattern.back() == L'.') pattern.remove_suffix(1);
        if (pattern.find(L'.') == std::wstring_view::npos &&
            name.find(L'.') != std::wstring_view::npos) {
            return false;
        }
    }
    return MatchesPlainly(pattern, name);
}

std::vector<std::string> ExpandFileName(const std::string& name) {
    const std::wstring argument = os::WideFromUtf8(name);
    const std::size_t cut = argument.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : argument.substr(0, cut + 1);
    const std::wstring pattern = argument.substr(folder.size());
    // Wildcards in folder names are not expanded, by cmd's rules either.
    if (!HasWildcard(pattern) || HasWildcard(folder)) return {name};

    std::vector<std::wstring> matches;
    WIN32_FIND_DATAW entry{};
    // Every name in the folder, matched here: the system's own matching also compares the
    // short 8.3 names, so "*.bin" would find "x.binary".
    const std::wstring everything = folder + L"*";
    HANDLE search = ::FindFirstFileExW(everything.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view found = entry.cFileName;
            if (found == L"." || found == L"..") continue;
            // As cmd's dir, copy and del: a pattern leaves hidden and system files out (a name
            // given in full is still worked on).
            if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
                continue;
            }
            if (MatchesCmdPattern(pattern, found)) matches.push_back(entry.cFileName);
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    std::sort(matches.begin(), matches.end(), ComesBefore);
    std::vector<std::string> names;
    for (const std::wstring& match : matches) names.push_back(os::Utf8FromWide(folder + match));
    return names;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    bool afterOptions = false;
    for (int i = 0; i < count; ++i) {
        const std::wstring_view argument = wide[i];
        if (argument == L"--") afterOptions = true;
        // Windows programs show their help for /? (it cannot be a file name there).
        const bool windowsHelp = i > 0 && !afterOptions && argument == L"/?";
        arguments.push_back(windowsHelp ? "--help" : os::Utf8FromWide(argument));
    }
    ::LocalFree(wide);
    return arguments;
}

void PrepareConsole() {
    static ConsoleBuffer outBuffer(::GetStdHandle(STD_OUTPUT_HANDLE));
    static ConsoleBuffer errBuffer(::GetStdHandle(STD_ERROR_HANDLE));
    if (IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE))) {
        std::cout.rdbuf(&outBuffer);
    } else if (const UINT codePage = ::GetConsoleOutputCP(); codePage != 0 && codePage != CP_UTF8) {
        // A console is there (0 without one), but output goes past it.
        static CodePageBuffer inCodePage(std::cout, codePage);
    }
    if (IsConsole(::GetStdHandle(STD_ERROR_HANDLE))) std::cerr.rdbuf(&errBuffer);
}

bool StandardOutputClosed() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == nullptr || output == INVALID_HANDLE_VALUE;
}

std::size_t ReadStandardInput(std::uint8_t* buffer, std::size_t count) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (::ReadFile(input, buffer, wanted, &got, nullptr)) return got;
    // The writing end of a pipe was closed: the end of the input.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw io::IoError(EIO, "Lesen", "-");
}

bool OutputIsTerminal() {
    return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool InputIsTerminal() {
    return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
}

bool ErrorIsTerminal() {
    // The progress line moves back with escape sequences, which a console runs only when asked.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!IsConsole(error) || !::GetConsoleMode(error, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t ErrorTerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // The window's width, not the buffer's, which is often far wider than what is seen.
    const SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

std::optional<age::SecretBytes> ReadPassphrase(const std::string& prompt) {
    // The console itself, whatever standard input and output are redirected to.
    const HANDLE input =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return std::nullopt;
    const HANDLE output =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (output == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &saved) ||
        !::SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                     ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) {
        if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
        ::CloseHandle(input);
        return std::nullopt;
    }
    const auto say = [output](std::string_view text) {
        const std::wstring wide = os::WideFromUtf8(text);
        DWORD written = 0;
        ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    };
    say(prompt);
    std::wstring line;
    bool ended = false;
    while (!ended) {
        wchar_t buffer[256];
        DWORD got = 0;
        if (!::ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got && !ended; ++i) {
            if (buffer[i] == L'\r' || buffer[i] == L'\n') {
                ended = true;
            } else {
                line.push_back(buffer[i]);
            }
        }
        age::Wipe(buffer, sizeof buffer);
    }
    ::SetConsoleMode(input, saved);
    say("\n");
    ::CloseHandle(output);
    ::CloseHandle(input);
    std::string text = os::Utf8FromWide(line);
    age::Wipe(line.data(), line.size() * sizeof(wchar_t));
    age::SecretBytes passphrase(text);
    age::Wipe(text.data(), text.size());
    InterruptGuard::ThrowIfInterrupted();
    return passphrase;
}

std::string SystemLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID user = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (::LCIDToLocaleName(user, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return {};
    std::string locale = os::Utf8FromWide(name);  // "de-DE"
    for (char& ch : locale) {
        if (ch == '-') ch = '_';
    }
    return locale;
}

}  // namespace tresolin::cli
