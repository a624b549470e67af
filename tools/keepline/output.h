// Where a result goes, and writing it there without ever leaving a file
// half-written or turning a device, a pipe or a link into a plain file.
//
// An output name is resolved before anything is written:
// - "-" is standard output;
// - a name of one of this process's own descriptors (its folder resolves to
//   /proc/<this process>/fd: /dev/stdout, /dev/fd/N, /proc/self/fd/N,
//   bash's >(...)) is that descriptor, written as a stream where the caller
//   left it (its offset, O_APPEND); descriptor 1 is standard output itself;
// - a name that does not exist is a new file;
// - a regular file is replaced; a symbolic link is followed and its final
//   target replaced (the link stays a link), keeping the target's mode;
// - a character device or a FIFO is written as a stream, opened as it is;
// - a dangling link, a directory, a socket or a block device is refused.
//
// A new file is written into an unnamed file of its folder (O_TMPFILE) and
// given its name only when complete, so a killed run leaves nothing. A file
// that is replaced gets its unnamed copy linked to a short temporary name
// and renamed over it; only a kill between those two calls can leave that
// name. Where the file system has no unnamed files, a short temporary name
// holds the data while it is written; it is removed on every failure and,
// once handlers are installed, on SIGINT and SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace keepline {

// The folder a path names its file in ("." for a bare name, "/" for one at
// the root), and the name after its last '/'.
std::string folderOf(const std::string& path);
std::string baseName(const std::string& path);

struct OutputTarget {
    enum Kind { Stdout, Descriptor, Stream, Create, Replace };
    Kind kind = Create;
    int fd = -1;        // Descriptor: the descriptor written
    std::string named;  // as given
    std::string path;   // what is opened, created or replaced (a link's final target)
    bool keepMode = false;  // set for Replace: mode (and owner) to give the new file
    mode_t mode = 0;        // else a new file gets 0666 less the umask
    uid_t uid = 0;      // Replace: the owner to keep
    gid_t gid = 0;
    dev_t dev = 0;      // Replace and Stream: the file now there; Stdout and
    ino_t ino = 0;      // Descriptor: the regular file it is open on, else 0
};

// True when out names a descriptor of this process, following its symbolic
// links one at a time until a name's folder resolves to /proc/<this
// process>/fd (or a task's fd folder of this process) and the name is a
// descriptor number. fd is then that number, or -1 when no descriptor of
// that number is open. Another process's descriptors are not ours: their
// names are followed as links like any other.
bool namesOwnDescriptor(const std::string& out, int& fd);

// True when out is standard output however it is spelled: "-" or a name of
// descriptor 1.
bool isStandardOutput(const std::string& out);

// Resolves out. False with a one-line reason (naming out) when it may not
// be written.
bool resolveOutput(const std::string& out, OutputTarget& target, std::string& error);

// How a file is written: Auto uses unnamed files where the file system has
// them; Named always goes through a short temporary name (the path taken
// where unnamed files are missing, selectable so that tests reach it).
enum class TempMethod { Auto, Named };

// Writes bytes to the resolved target. False with a one-line reason naming
// target.named; nothing new then exists and a replaced file is untouched.
bool writeOutput(const OutputTarget& target, const std::string& bytes, std::string& error,
                 TempMethod method = TempMethod::Auto);

// A run of bytes to write, owned by the caller.
struct OutputPiece {
    const char* data;
    size_t size;
};

// The same for bytes given as pieces, written in order as one file (with
// writev, without joining them first).
bool writeOutput(const OutputTarget& target, const std::vector<OutputPiece>& pieces, std::string& error,
                 TempMethod method = TempMethod::Auto);

// Removes the temporaries that exist (files, and the empty folders of the
// tool's own that held them) on SIGINT and SIGTERM, then ends the process
// by that signal as it would have ended.
void installTemporaryCleanup();

// The name of a temporary file or folder for installTemporaryCleanup to
// remove while this lives. Up to 8 at once (more go unregistered); the
// newest is removed first, so a folder is registered before its files.
class TemporaryName {
public:
    explicit TemporaryName(const std::string& path);
    ~TemporaryName();
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

private:
    int _slot = -1;
};

}  // namespace keepline
