// What killed runs leave: a new file under its marked name (TempNames.h), found by that name
// and removed once no run holds it, the same on every system.

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "System.h"
#include "TempNames.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {

bool IsMarkedTempName(std::string_view name) {
    return name.size() > kMarkedStart.size() + kMarkedEnd.size() &&
           name.starts_with(kMarkedStart) && name.ends_with(kMarkedEnd);
}

Leftovers RemoveLeftovers(const std::string& folder, const std::vector<FileKey>& spare) {
    std::vector<std::string> names;
    if (!Sys().ListFolder(folder, names)) {
        throw Sys().ErrorOf(Sys().LastError(), "Lesen", folder);
    }
    Leftovers result;
    for (const std::string& name : names) {
        if (!IsMarkedTempName(name)) continue;
        const std::string path = Join(folder, name);
        // Only a file can be one: a folder or a link of that name is somebody's own.
        FileState state;
        if (!Sys().StatName(path, state) || state.kind != FileKind::Regular) continue;
        const FileKey key{state.identity.device, state.identity.inode};
        if (std::find(spare.begin(), spare.end(), key) != spare.end()) continue;
        const int removed = Sys().RemoveUnheld(path);
        if (removed > 0) {
            result.removed.push_back(path);
        } else if (removed == 0) {
            result.held.push_back(path);
        } else {
            const SysError error = Sys().LastError();
            // Gone meanwhile: removed by another run, or taken by its own.
            if (error.code != ENOENT)
                result.notRemoved.push_back(Sys().ErrorOf(error, "Löschen", path));
        }
    }
    return result;
}

std::vector<std::string> RemoveLeftoversBeside(const std::vector<FileToSpare>& files,
                                               std::vector<std::string> folders) {
    std::vector<FileKey> spare;
    std::vector<std::string> untouched;
    for (const FileToSpare& file : files) {
        const std::string folder = FolderOf(file.path);
        folders.push_back(folder);
        if (file.key) spare.push_back(*file.key);
        if (MayBeMarkedTempName(BaseNameOf(file.path))) untouched.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::string> removed;
    for (const std::string& folder : folders) {
        if (std::find(untouched.begin(), untouched.end(), folder) != untouched.end()) continue;
        try {
            const Leftovers left = RemoveLeftovers(folder, spare);
            removed.insert(removed.end(), left.removed.begin(), left.removed.end());
        } catch (const IoError&) {
        }
    }
    return removed;
}

}  // namespace tresolin::io
