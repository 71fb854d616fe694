// SPDX-License-Identifier: MIT
#include "outputFile.h"

#include "commitOutputs.h"
#include "displayName.h"
#include "messages.h"
#include "standardStreams.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ungz {

namespace {

// Turns a requested output path into an open descriptor, either on a new hidden temporary in the
// target's directory or on an existing device, FIFO or standard stream that is written in place.
// openOutputFile commits pending outputs under the same name, opens the directory, and makes its
// refusals before it creates anything on disk. The temporary is created and removed relative to
// the directory descriptor kept in OutputFile. Its device and inode go into pending.written, which
// later calls compare against, so that one input's output does not replace another's.
// removeTemporary undoes an open, and its errno feeds leftoverText.
constexpr size_t NAME_LIMIT = 255; // NAME_MAX of the common file systems
constexpr const char *TEMPORARY_TAIL = ".ungz-";
// Also the size of the byte buffer in randomLetters, so no caller may ask for more letters than
// this.
constexpr size_t RANDOM_LETTERS = 6;
constexpr unsigned CREATE_ATTEMPTS = 100;
constexpr long PROC_FILE_SYSTEM = 0x9fa0; // f_type of /proc

#ifdef O_PATH
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC; // a directory ungz may only search is enough
#else
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct SplitPath {
    std::string directory;
    std::string name;
};

// A path that ends in a slash names a directory: its last component is then the directory itself.
SplitPath splitPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    // "a/" becomes {"a/", "."}, so the later lookup of "." finds a directory and the path is
    // refused as one. By contrast "a/b" gives {"a", "b"} and "/b" gives {"/", "b"}.
    if (slash + 1 == path.size()) {
        return {path, "."};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string parentDirectory(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char *nodeKind(mode_t mode) {
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The error comes in as a parameter because building the messages may change errno. The result is
// the exit status, so callers can return it directly.
int reportCreateFailure(const std::string &output, const std::string &directory, int error) {
    if (error == ENAMETOOLONG) {
        say(output, "cannot create the output: its name is too long (" + std::string(std::strerror(error)) +
                        "); choose a shorter name with -o, or -c");
    } else if (error == ENOENT || error == ENOTDIR) {
        say(output,
            "cannot create the output: no such directory " + directory + "; create it or choose another name with -o");
    } else {
        say(output, "cannot create the output: " + std::string(std::strerror(error)) + " in " + directory +
                        "; choose a writable place with -o, or -c");
    }
    return 1;
}

// An existing node that is not a regular file, opened for writing as the shell's > opens it.
int openInPlace(const std::string &finalPath, const struct stat &target, OutputFile &out) {
    // Without O_CREAT, a node that has vanished since the lookup is an error and not a new regular
    // file. O_NOCTTY keeps a terminal from becoming the controlling one. Opening a FIFO waits here
    // until it has a reader.
    const int fd = open(finalPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        say(finalPath, std::string("cannot write into ") + nodeKind(target.st_mode) + ": " + std::strerror(errno));
        return 1;
    }
    struct stat opened;
    // The name may lead elsewhere by now, so the open descriptor is checked again. A regular file
    // must not get through: it would be overwritten directly, without a temporary.
    if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
        close(fd);
        say(finalPath, "output changed while it was opened; run ungz again");
        return 1;
    }
    out.kind = OutputKind::InPlace;
    out.fd = fd;
    return 0;
}

// N when text names descriptor N of this process (/proc/self/fd/N, /dev/fd/N, /proc/PID/fd/N),
// else -1.
int descriptorIn(const std::string &text) {
    const size_t slash = text.rfind('/');
    // At most nine digits are taken, so the largest number, 999999999, still fits an int.
    if (slash == std::string::npos || slash + 1 == text.size() || text.size() - slash - 1 > 9) {
        return -1;
    }
    int number = 0;
    for (size_t at = slash + 1; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return -1;
        }
        number = number * 10 + (text[at] - '0');
    }
    const std::string directory = text.substr(0, slash);
    for (const std::string &known : {std::string("dev/fd"), std::string("proc/self/fd"),
                                     std::string("proc/thread-self/fd"), "proc/" + std::to_string(getpid()) + "/fd"}) {
        // The match must start at a path component: in "/dev/fd" the character before "dev/fd" is
        // a slash, while "/mydev/fd" has a "y" there and is passed over.
        if (directory.ends_with(known) &&
            (directory.size() == known.size() || directory[directory.size() - known.size() - 1] == '/')) {
            return number;
        }
    }
    return -1;
}

constexpr int LINK_HOPS = 16;

// The descriptor that finalPath names, as given or through the links it leads along
// (/dev/stdout -> /proc/self/fd/1), or -1. Taken from the names, not from the files they reach:
// a terminal or /dev/null is often standard input, output and error at once.
int descriptorNamed(int directoryFd, const std::string &name, const std::string &finalPath) {
    int number = descriptorIn(finalPath);
    char target[PATH_MAX];
    // For a name that is not a link this gives -1, the loop below does not run, and only the name
    // as given counts. readlinkat writes no terminator, hence the strings built from length.
    ssize_t length = readlinkat(directoryFd, name.c_str(), target, sizeof target - 1);
    std::string directory = parentDirectory(finalPath);
    // For out -> /dev/stdout -> /proc/self/fd/1, the first hop yields no number and the second
    // yields 1. The walk stops there, before it could follow the descriptor's own link to a
    // terminal or file. The hop limit ends a circle of links.
    for (int hop = 0; number < 0 && length > 0 && hop < LINK_HOPS; ++hop) {
        const std::string text(target, static_cast<size_t>(length));
        number = descriptorIn(text);
        std::string next = text;
        // A relative target counts from the directory of the link that holds it: "../x" read from
        // d/out becomes "d/../x".
        if (text[0] != '/') {
            next = directory;
            next.append("/").append(text);
        }
        directory = parentDirectory(next);
        length = readlink(next.c_str(), target, sizeof target - 1);
    }
    return number;
}

bool onProc(int fd) {
    struct statfs system;
    return fstatfs(fd, &system) == 0 && system.f_type == PROC_FILE_SYSTEM;
}

// A link into /proc (/dev/stdout -> /proc/self/fd/1, or one in /proc itself) names a file that
// some process has open: replacing it would replace that name for every later user of it.
bool linksToAnOpenFile(int directoryFd, const std::string &name) {
    if (onProc(directoryFd)) {
        return true;
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(directoryFd, name.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    target[length] = '\0';
    const std::string targetDirectory = parentDirectory(target);
    // Only the target's directory is opened, never the target, so a device or FIFO behind the link
    // is not touched. An absolute directory makes openat ignore directoryFd.
    const int fd = openat(directoryFd, targetDirectory.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) {
        return false;
    }
    const bool proc = onProc(fd);
    close(fd);
    return proc;
}

// A descriptor of ungz's own standard output or error, as the output named through a link to it.
int openStandardStream(const std::string &finalPath, int stream, OutputFile &out) {
    if (closedAtStart(stream)) {
        // What stands there is the /dev/null put in its place: the data would be lost without a word.
        say(finalPath, std::string("names standard ") + (stream == 1 ? "output" : "error") +
                           ", which is closed; give ungz somewhere to write, or choose another output name with -o");
        return 1;
    }
    // A duplicate can be closed like any other output while the stream itself stays open, and it
    // shares the stream's file offset, so writing goes on where the stream stands. Starting at 3
    // keeps it off the standard descriptors.
    const int fd = fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        say(finalPath, "cannot write into it: " + std::string(std::strerror(errno)));
        return 1;
    }
    out.kind = OutputKind::InPlace;
    out.fd = fd;
    return 0;
}

void randomLetters(char *letters, size_t count) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[RANDOM_LETTERS];
    if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        // No entropy yet: the exclusive create still keeps two names apart, at the cost of retries.
        timespec time{};
        clock_gettime(CLOCK_REALTIME, &time);
        // The process number sets apart two processes that start in the same nanosecond. Each step
        // then yields its top byte, as the high bits of such a generator vary best.
        uint64_t mix = static_cast<uint64_t>(time.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
        for (size_t at = 0; at < count; ++at) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            bytes[at] = static_cast<uint8_t>(mix >> 56);
        }
    }
    for (size_t at = 0; at < count; ++at) {
        // The array's size counts its terminator, so the remainder is taken by 62 and the
        // terminator is never picked.
        letters[at] = ALPHABET[bytes[at] % (sizeof ALPHABET - 1)];
    }
}

// .NAME.ungz-XXXXXX in the directory, created new with owner read and write. Returns the
// descriptor, or -1 with errno set.
int createTemporary(OutputFile &out) {
    // 255 - 1 for the dot - 6 for the tail - 6 letters leaves 242 bytes. A final name of 250 bytes
    // is cut to 242 here, and the temporary's name is then exactly 255 long.
    const size_t room = NAME_LIMIT - 1 - std::char_traits<char>::length(TEMPORARY_TAIL) - RANDOM_LETTERS;
    std::string base = out.finalName.substr(0, room);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string name = "." + base + TEMPORARY_TAIL + std::string(RANDOM_LETTERS, 'X');
        randomLetters(name.data() + name.size() - RANDOM_LETTERS, RANDOM_LETTERS);
        // O_EXCL refuses any existing name, even a dangling link, so nothing is opened that
        // another process put there. Mode 0600 keeps other users from reading unfinished data.
        const int fd = openat(out.directoryFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.temporaryName = name;
            const size_t slash = out.finalPath.rfind('/');
            out.temporaryPath =
                (slash == std::string::npos ? std::string() : out.finalPath.substr(0, slash + 1)) + name;
            return fd;
        }
        // Only a taken name is worth another draw. Any other error would come back each time, so
        // it is returned at once with errno as openat left it.
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

} // namespace

// Only the directory goes through realpath, since the last component may not exist yet, and if it
// is a link it must stay one. A directory that cannot be resolved leaves the path unchanged.
std::string resolvedPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (realpath(parentDirectory(path).c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + base;
}

int openOutputFile(const std::string &finalPath, bool named, bool force, const struct stat *inputInfo,
                   PendingOutputs &pending, OutputFile &out) {
    // Starting from the defaults means that after a failure removeTemporary finds no descriptor
    // and no temporary name, and so removes nothing.
    out = OutputFile{};
    out.finalPath = finalPath;
    out.replace = force;
    // A pending output does not have its final name yet, so the lookups below would miss it. Once
    // committed, it is found there and recognised through pending.written.
    if (isPending(pending, finalPath)) {
        const int status = commitPending(pending);
        if (status != 0) {
            return status;
        }
    }
    const SplitPath split = splitPath(finalPath);
    out.finalName = split.name;
    out.directoryFd = open(split.directory.c_str(), DIRECTORY_FLAGS);
    if (out.directoryFd < 0) {
        return reportCreateFailure(finalPath, split.directory, errno);
    }
    // Once the directory is open, every failing return must close it, through this or by hand.
    auto fail = [&out](int status) {
        closeDirectory(out);
        return status;
    };
    const char *name = out.finalName.c_str();
    struct stat link;
    // The first lookup sees the name itself, so a dangling link counts as existing. Then resolves
    // is false and target is unfilled, which is why each use of target asks resolves first.
    if (fstatat(out.directoryFd, name, &link, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat target;
        const bool resolves = fstatat(out.directoryFd, name, &target, 0) == 0;
        // -f must not let an output take the input's place: the input is always kept.
        auto isInput = [inputInfo](const struct stat &node) {
            return inputInfo != nullptr && node.st_dev == inputInfo->st_dev && node.st_ino == inputInfo->st_ino;
        };
        // Comparing device and inode catches other spellings: a hard link to the input matches
        // through link, a symbolic link to it through target.
        if (isInput(link) || (resolves && isInput(target))) {
            say(finalPath, "is the input itself; choose another output name with -o");
            return fail(1);
        }
        auto isAmong = [&link, &target, resolves](const std::vector<FileIdentity> &files) {
            for (const FileIdentity &file : files) {
                if ((link.st_dev == file.device && link.st_ino == file.inode) ||
                    (resolves && target.st_dev == file.device && target.st_ino == file.inode)) {
                    return true;
                }
            }
            return false;
        };
        if (isAmong(pending.inputs)) {
            say(finalPath, "is another input of this run, which is kept; choose another output name with -o");
            return fail(1);
        }
        if (isAmong(pending.written)) {
            say(finalPath, "is the output of an earlier input of this run, which is not replaced, even with -f; "
                           "choose another output name with -o");
            return fail(1);
        }
        if (resolves && S_ISDIR(target.st_mode)) {
            say(finalPath, "is a directory; choose another output name with -o");
            return fail(1);
        }
        // Only links are followed: /dev/null named directly is a plain device and goes to the
        // check for such nodes, even when standard output is /dev/null too.
        const int descriptor =
            resolves && S_ISLNK(link.st_mode) ? descriptorNamed(out.directoryFd, name, finalPath) : -1;
        // Descriptors above 2 are not treated as standard streams; a link to /dev/fd/5 goes on to
        // the checks below.
        const int stream = descriptor >= 0 && descriptor <= 2 ? descriptor : -1;
        if (stream == 0) {
            say(finalPath, "names standard input, which is not written to; choose another output name with -o");
            return fail(1);
        }
        // This comes before the checks on the file type because a redirected standard output is
        // often a regular file, which -f would otherwise replace under the link's name.
        if (stream > 0) {
            // /dev/stdout and its like are written through, as the shell's > writes, never replaced.
            if (named || force) {
                closeDirectory(out);
                return openStandardStream(finalPath, stream, out);
            }
            say(finalPath, std::string("output exists and names standard ") + (stream == 1 ? "output" : "error") +
                               "; name it with -o to write there, or choose another output name with -o");
            return fail(1);
        }
        if (resolves && !S_ISREG(target.st_mode)) {
            // Written into, never replaced: -f changes nothing about that.
            closeDirectory(out);
            if (named || force) {
                return openInPlace(finalPath, target, out);
            }
            say(finalPath, std::string("output exists and is ") + nodeKind(target.st_mode) +
                               "; name it with -o to write into it, or choose another output name with -o");
            return 1;
        }
        // What is left here is a regular file or a link that does not resolve. The refusals above
        // came first because -f does not lift them.
        if (!force) {
            say(finalPath, "output exists; remove it, choose another name with -o, or replace it with -f");
            return fail(1);
        }
        if (S_ISLNK(link.st_mode) && linksToAnOpenFile(out.directoryFd, out.finalName)) {
            say(finalPath, "is a link to a file that a process has open (through /proc), and is not replaced, even "
                           "with -f; choose another output name with -o");
            return fail(1);
        }
    } else if (errno == ENAMETOOLONG) {
        return fail(reportCreateFailure(finalPath, split.directory, errno));
    }
    out.fd = createTemporary(out);
    if (out.fd < 0) {
        const int error = errno;
        return fail(reportCreateFailure(finalPath, split.directory, error));
    }
    struct stat created;
    // Renaming keeps the inode, so the identity noted now still matches once the file has its
    // final name.
    if (fstat(out.fd, &created) == 0) {
        out.device = created.st_dev;
        pending.written.push_back(FileIdentity{created.st_dev, created.st_ino});
    }
    return 0;
}

void closeDirectory(OutputFile &out) {
    if (out.directoryFd >= 0) {
        close(out.directoryFd);
        // The -1 makes a second call harmless, and tells removeTemporary that there is no
        // directory left to remove from.
        out.directoryFd = -1;
    }
}

int removeTemporary(OutputFile &out) {
    if (out.fd >= 0) {
        close(out.fd);
        out.fd = -1;
    }
    int error = 0;
    // Nodes written in place are never unlinked. Neither is anything once the directory is closed,
    // as it is after a temporary has got its final name. A temporary that is already gone counts
    // as removed.
    if (out.kind == OutputKind::Temporary && !out.temporaryName.empty() && out.directoryFd >= 0 &&
        unlinkat(out.directoryFd, out.temporaryName.c_str(), 0) != 0 && errno != ENOENT) {
        // Saved before closeDirectory, whose close may change errno.
        error = errno;
    }
    closeDirectory(out);
    return error;
}

std::string leftoverText(const OutputFile &out, int error, bool complete) {
    if (error == 0) {
        return "nothing was kept";
    }
    return "the temporary cannot be removed (" + std::string(std::strerror(error)) +
           "): " + displayName(out.temporaryPath) + " holds the " + (complete ? "complete" : "partial") +
           " data; rename or remove it";
}

void abandonOutputFile(OutputFile &out, bool complete) {
    const int error = removeTemporary(out);
    // A successful removal is silent.
    if (error != 0) {
        say(out.finalPath, leftoverText(out, error, complete));
    }
}

} // namespace ungz
