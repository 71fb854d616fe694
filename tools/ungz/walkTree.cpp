// SPDX-License-Identifier: MIT
#include "walkTree.h"

#include "messages.h"
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <qxungz.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ungz {

namespace {

// Names of the entries of the directory open at fd, without . and ..; false with errno set.
bool entriesOf(int fd, std::vector<std::string> &names) {
    DIR *stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int error = errno;
    closedir(stream);
    errno = error;
    std::sort(names.begin(), names.end());
    return error == 0;
}

} // namespace

int collectTree(const std::string &directory, const std::string &extraSuffix, std::vector<std::string> &files) {
    int status = 0;
    // Depth first, in name order: the directories still to read, the next one last.
    std::vector<std::string> pending{directory};
    while (!pending.empty()) {
        const std::string here = pending.back();
        pending.pop_back();
        // O_NOFOLLOW: a directory swapped for a link since it was seen is not entered.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (here == directory ? 0 : O_NOFOLLOW);
        const int fd = open(here.c_str(), flags);
        std::vector<std::string> names;
        if (fd < 0 || !entriesOf(fd, names)) {
            say(here, "cannot read the directory: " + std::string(std::strerror(errno)) + "; its files were skipped");
            status = QXUNGZ_ERROR_RESOURCE;
            continue;
        }
        const std::string prefix = here.ends_with('/') ? here : here + "/";
        std::vector<std::string> below;
        for (const std::string &name : names) {
            const std::string path = prefix + name;
            struct stat info;
            if (lstat(path.c_str(), &info) != 0) {
                continue; // gone meanwhile
            }
            std::string output;
            if (S_ISDIR(info.st_mode)) {
                below.push_back(path);
            } else if (S_ISREG(info.st_mode) && deriveOutputName(path, extraSuffix, output)) {
                files.push_back(path);
            }
        }
        pending.insert(pending.end(), below.rbegin(), below.rend());
    }
    return status;
}

} // namespace ungz
