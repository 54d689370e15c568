#pragma once
// What only the Windows console has: cmd's wildcard patterns and the code page of a
// redirection (win32/Console.cpp).

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace tresolin::cli {

// Whether a name matches a pattern as cmd matches it: * any run of characters, ? one
// character, letter case ignored; a last ".*" also matches a name without an extension (so
// "*.*" matches every name) and a last "." only names without one ("*." ).
bool MatchesCmdPattern(std::wstring_view pattern, std::wstring_view name);

// Standard output to a file or a pipe that a program of the console reads (cmd's for /f, a
// redirection opened in an editor): each line in the console's code page where every
// character of it has one there, otherwise the line as it is (UTF-8). It writes through the
// stream's own buffer, which makes the line ends CR LF.
class CodePageBuffer final : public std::streambuf {
public:
    // Takes over `stream` until it is destroyed.
    CodePageBuffer(std::ostream& stream, unsigned codePage);
    ~CodePageBuffer() override;
    CodePageBuffer(const CodePageBuffer&) = delete;
    CodePageBuffer& operator=(const CodePageBuffer&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void writeLines(bool all);
    std::ostream& stream_;
    std::streambuf* target_;
    unsigned codePage_;
    std::string pending_;
};

}  // namespace tresolin::cli
