// The context map of the help file: which page each help number opens.
//
// chmcmd writes the map (/#IVB: a length, then pairs of number and offset into /#STRINGS) with
// the absolute path of each page on the build machine, where Windows' HTML Help looks for the
// page by that name and finds nothing. `fix` writes the map again from the project (the
// [ALIAS] section and the #defines of the [MAP] include), with the pages' names as the file
// stores them, as two uncompressed objects at the file's end that the directory then points
// to. `check` says whether every number maps to a page the file holds.
//
//   tresolin_chm_context_map fix FILE.chm PROJECT.hhp CONTEXT.h
//   tresolin_chm_context_map check FILE.chm CONTEXT.h [NUMBER...]

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChmMap.h"

namespace {

using namespace tresolin::chmmap;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Trim(line));
    return lines;
}

// "#define IDH_INFO 26" -> IDH_INFO: 26.
std::map<std::string, std::uint32_t> ContextNumbers(const std::string& header) {
    std::map<std::string, std::uint32_t> numbers;
    for (const std::string& line : Lines(header)) {
        std::istringstream words(line);
        std::string define, name;
        std::uint32_t number = 0;
        if (words >> define >> name >> number && define == "#define") numbers[name] = number;
    }
    return numbers;
}

// The [ALIAS] section: IDH_INFO=info.htm.
std::map<std::string, std::string> Aliases(const std::string& project) {
    std::map<std::string, std::string> aliases;
    bool inAlias = false;
    for (const std::string& line : Lines(project)) {
        if (!line.empty() && line.front() == '[') {
            inAlias = line == "[ALIAS]";
            continue;
        }
        const auto equals = line.find('=');
        if (inAlias && equals != std::string::npos) {
            std::string page = Trim(line.substr(equals + 1));
            for (char& c : page)
                if (c == '\\') c = '/';
            aliases[Trim(line.substr(0, equals))] = page;
        }
    }
    return aliases;
}

int Fix(const std::string& chm, const std::string& project, const std::string& header) {
    ItsfFile file(chm);
    const auto numbers = ContextNumbers(header);
    std::map<std::uint32_t, std::string> map;
    for (const auto& [name, page] : Aliases(project)) {
        const auto number = numbers.find(name);
        if (number == numbers.end()) throw std::runtime_error(name + " has no number in " + header);
        map[number->second] = page;
    }
    WriteContextMap(file, map);
    file.Save(chm);
    return 0;
}

int Check(const std::string& chm, const std::vector<std::uint32_t>& numbers) {
    const ItsfFile file(chm);
    const auto map = ReadContextMap(file);
    if (!map) {
        std::cerr << chm << ": the context map is not the one written for the help file\n";
        return 1;
    }
    int failures = 0;
    for (const std::uint32_t number : numbers) {
        const auto it = map->find(number);
        if (it == map->end()) {
            std::cerr << chm << ": help number " << number << " is not in the context map\n";
            ++failures;
        } else if (file.Find("/" + it->second) == nullptr) {
            std::cerr << chm << ": help number " << number << " opens " << it->second
                      << ", which the file does not hold\n";
            ++failures;
        } else {
            std::cout << number << " -> /" << it->second << '\n';
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "fix") return Fix(args[1], args[2], args[3]);
        if (args.size() >= 3 && args[0] == "check") {
            std::vector<std::uint32_t> numbers;
            for (const auto& [name, number] : ContextNumbers(args[2])) numbers.push_back(number);
            for (std::size_t i = 3; i < args.size(); ++i)
                numbers.push_back(static_cast<std::uint32_t>(std::stoul(args[i])));
            return Check(args[1], numbers);
        }
        std::cerr << "usage: tresolin_chm_context_map fix FILE.chm PROJECT.hhp CONTEXT.h\n"
                     "       tresolin_chm_context_map check FILE.chm CONTEXT.h [NUMBER...]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tresolin_chm_context_map: " << error.what() << '\n';
        return 1;
    }
}
