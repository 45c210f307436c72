// Files of the host beside the firmware images: the pins file that device
// mode reads, the trace and the serial output that it writes. Every failure
// prints its own message naming the file and what it is for ("pins file",
// "VCD file", ...) and returns non-zero.
#pragma once
#include <cstddef>
#include <string>

struct OutFile;  // an open file being written, buffered

// A name or an option's value as messages show it: control bytes as \xNN,
// so that no typed byte reaches the terminal as a control code or breaks
// the message's line.
std::string file_shown(const char* text);

// The whole content of a regular file.
int file_read_all(const char* path, const char* what, std::string* text);

// Before anything is written: 0 when path can be created or overwritten (it
// is no directory, its folder exists, and it or its folder is writable).
// Leaves the file as it is.
int file_check_writable(const char* path, const char* what);

// True when both paths name the same existing file.
bool file_same(const char* a, const char* b);

// Creates the file, or empties an existing one, as a shell's '>' does; null
// after the message.
OutFile* file_create(const char* path, const char* what);
// 0, or -1 after the message (given once per file) when the write failed.
int file_write(OutFile* f, const char* bytes, size_t n);
// Sends what is buffered to the file (the data reach the file even if the
// program is killed afterwards).
void file_flush(OutFile* f);
// Flushes and closes; 0, or -1 after a message when data were lost. Null is
// ignored.
int file_close(OutFile* f);
