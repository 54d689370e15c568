// The file layer's names: the path grammar's rules in this system's style, written once.

#include <string>

#include "tresolin/io/FileIO.h"
#include "tresolin/os/PathGrammar.h"

namespace tresolin::io {

std::string FolderOf(const std::string& path) {
    return os::path::FolderOf(path, os::path::Style::Native);
}

std::string BaseNameOf(const std::string& path) {
    return os::path::BaseName(path, os::path::Style::Native);
}

std::string Join(const std::string& folder, const std::string& name) {
    return os::path::Join(folder, name, os::path::Style::Native);
}

}  // namespace tresolin::io
