// SPDX-License-Identifier: MIT
// Where a decoded input goes on disk: a temporary beside its final name, named only once it is
// complete, or an existing device, FIFO or socket written into in place as the shell's > would.
#pragma once

#include <string>
#include <sys/stat.h>

namespace ungz {

enum class OutputKind {
    Temporary, // .NAME.ungz-XXXXXX, renamed to finalPath by the commit
    InPlace,   // a node that is not a regular file: nothing to rename, nothing to undo
};

// A file as the system knows it, whatever names lead to it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct OutputFile {
    OutputKind kind = OutputKind::Temporary;
    int fd = -1;
    std::string finalPath;
    std::string temporaryPath; // Temporary: as shown in messages
    // Temporary: the output's directory, which the two names below are relative to, so that
    // only each name's own length is limited, not the path's.
    int directoryFd = -1;
    std::string finalName;
    std::string temporaryName;
    bool replace = false; // -f: the commit may replace a file under finalPath
    dev_t device = 0;     // of the temporary, to sync a file system once for many outputs
    std::string key;      // finalPath with its directory resolved, to recognise it under other spellings
};

// path with its directory resolved (symbolic links, . and ..), the last component as given.
std::string resolvedPath(const std::string &path);

struct PendingOutputs;

// Opens the output for finalPath. named: -o gave the name, so an existing device or FIFO, or a
// link to ungz's own standard output or error (/dev/stdout), is written into without -f.
// inputInfo: the input's, when known, so that it is never replaced.
// Outputs still pending under the same name are committed first. Returns 0, or the exit
// status with its line said.
int openOutputFile(const std::string &finalPath, bool named, bool force, const struct stat *inputInfo,
                   PendingOutputs &pending, OutputFile &out);

// Closes the output and its directory and removes a temporary. Returns 0, or the errno of the failed removal.
int removeTemporary(OutputFile &out);

// What is left after removeTemporary gave error: "nothing was kept", or where the complete or
// partial data are.
std::string leftoverText(const OutputFile &out, int error, bool complete);

// Closes the directory a temporary was named in, once it has its name.
void closeDirectory(OutputFile &out);

// removeTemporary, with a line of its own when the temporary stays.
void abandonOutputFile(OutputFile &out, bool complete);

} // namespace ungz
