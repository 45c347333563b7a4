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

// Called first: the command line as UTF-8 strings.
char** Start(int& argc, char** argv);

// Opens a regular file by path (links followed) with mode "rb+" or "ab",
// unbuffered and untranslated, never creating it. Anything else (missing, a
// directory, a FIFO, a device) gives null without blocking. With `same`, the
// file must be that one and, with `size` >= 0, that long, or null too.
FILE* OpenStream(const char* path, const char* mode, const FileId* same = nullptr, int64_t size = -1);

// The size of the file the stream is on, and which file it is; -1 on failure.
int64_t Measure(FILE* stream, FileId& id);

int Seek(FILE* stream, int64_t offset, int origin);
int64_t Tell(FILE* stream);
bool Truncate(FILE* stream, int64_t size);

// Writes `length` bytes through `stream`: `chunk` again and again, the last
// copy cut short. Nothing may be waiting in the stream's buffer.
bool WriteRepeated(FILE* stream, const unsigned char* chunk, size_t chunkSize, uint64_t length);

// Waits until no other run of the tool holds the file, then holds it until
// UnlockImage or until the stream is closed. A file system that cannot lock
// counts as held; false only if locking failed otherwise.
bool LockImage(FILE* stream);
void UnlockImage(FILE* stream);

// Between these two, Ctrl-C, a closed terminal and the like wait; one that came
// in the meantime takes its usual effect in ReleaseInterrupts.
void HoldInterrupts();
void ReleaseInterrupts();

// One line of formatted output on standard output.
void VSay(const char* format, va_list args);

// Called once before the process ends, with no file open.
void Finish();

} // namespace platform
