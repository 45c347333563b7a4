// Everything that differs between POSIX systems and Windows. The rest of the
// tool sees UTF-8 paths, 64-bit offsets and plain stdio streams.
// platform_posix.cpp and platform_windows.cpp each implement all of it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace platform {

// Which file an open stream is on, so that a path can be checked to still name it.
struct FileId {
    uint64_t volume = 0;
    uint64_t file = 0;
};

// Called first, before any file is opened: standard input, output and error
// are made safe (none of them can turn out to be the image), and the command
// line is given as UTF-8 strings. Null if the standard streams cannot be made
// safe, once that has been said on whichever of them can still take it.
char** Start(int& argc, char** argv);

// Opens a regular file by path (links followed) for reading and writing (or
// only reading), unbuffered and untranslated, never creating it. The path is
// looked at first: anything else (missing, a directory, a FIFO, a device)
// gives null without being opened, and OpenError() says why.
FILE* OpenStream(const char* path, bool writing = true);

// Why the last OpenStream gave null, in the system's words ("No such file or
// directory", "is a FIFO, a device or a socket").
const char* OpenError();

// The size of the file the stream is on, and which file it is; -1 on failure.
// With `modified`, the time of its last write as well, which tells that
// something wrote to it even where its size stayed the same.
int64_t Measure(FILE* stream, FileId& id, int64_t* modified = nullptr);

int Seek(FILE* stream, int64_t offset, int origin);
bool Truncate(FILE* stream, int64_t size);

// Writes `length` bytes at `offset` through `stream`, whatever its position:
// `chunk` again and again, starting from its byte `from`, the last copy cut
// short. Leaves the stream's position unknown. With `written`, how many of
// the bytes went in, a failure's included.
bool WriteRepeated(FILE* stream, int64_t offset, const unsigned char* chunk, size_t chunkSize, size_t from, uint64_t length,
                   uint64_t* written = nullptr);

// Has the file system take what was written as it would at a close, without
// closing the stream, so that a write error that only a close reports (a
// network file system's) is seen while the file can still be put back.
bool Settle(FILE* stream);

enum class Lock {
    Held,   // until the stream is closed
    Busy,   // another program holds it; only when not asked to wait
    Failed,
};

// Holds the file against other runs of the tool, waiting for them if `wait`.
// A file system that cannot lock counts as held.
Lock LockImage(FILE* stream, bool wait);

// Between these two, every signal that can wait does (Ctrl-C, a closed
// terminal, kill, a timer...); one that came in the meantime takes its usual
// effect in ReleaseInterrupts.
void HoldInterrupts();
void ReleaseInterrupts();

enum class Channel { Output, Errors };

// One line of formatted output; false, with errno set, if it was not written.
// Standard output that was closed when the process started is a write error
// (EBADF), as it would have been without Start.
bool VSay(Channel channel, const char* format, va_list args);

// Whether standard output or error, as found by Start, is on the file `id`
// (so that the report would be written into it).
bool IsStandard(Channel channel, const FileId& id);

// Where standard output or error, as found by Start, is a file on a disk:
// its size (-1 for anything else) and the time of its last write.
int64_t LookAtStandard(Channel channel, int64_t& modified);

// Up to `length` bytes from the start of that file, read without moving
// where the report goes: how many were read, 0 where it is open only for
// writing and cannot be read another way.
size_t ReadStandard(Channel channel, unsigned char* start, size_t length);

// Where a user reads how to add a missing header: named in a hint.
extern const char* const HeaderGuide;

// Whether standard error is a terminal (a console on Windows) that a person watches.
bool ErrorsOnTerminal();

// Sends on whatever standard output still holds; false, with errno set, if
// any of it could not be written.
bool FlushOutput();

// Called once before the process ends, with no file open. `unknownImage`:
// the run found an image it does not know, which a window of the tool's own
// explains.
void Finish(bool unknownImage);

} // namespace platform
