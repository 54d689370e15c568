// The file layer's names: the path grammar's rules in this system's style, written once, and
// links followed over the system's ReadLink.

#include <cerrno>
#include <string>

#include "System.h"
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

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        FileState state;
        if (!Sys().StatName(current, state)) {
            const SysError error = Sys().LastError();
            // Nothing there yet (also the end of a dangling link): a new file goes there.
            if (error.code == ENOENT) return current;
            throw Sys().ErrorOf(error, "Öffnen", current);
        }
        // Whether the name leads elsewhere is the system's to say: on Windows a link or
        // junction in a folder on the way counts too, and a reparse point may be no link.
        std::string target;
        if (!Sys().ReadLink(current, target)) {
            const SysError error = Sys().LastError();
            // No link, or one that leads nowhere: the name itself is where a file goes.
            if (error.code == EINVAL || error.code == ENOENT) return current;
            throw Sys().ErrorOf(error, "Öffnen", current);
        }
        if (hops >= 40) throw IoError(ELOOP, "Öffnen", path);
        current = os::path::IsAbsolute(target, os::path::Style::Native)
                      ? target
                      : Join(FolderOf(current), target);
    }
}

}  // namespace tresolin::io
