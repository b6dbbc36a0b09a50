// "config.ini": the reading and writing rules for PortSettings, and the file operations that load
// and save it. The rules are pure functions of the text; the file operations report every error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/PortSettings.h"

namespace zornik {

// The file's name, without a directory: it lies in the process's current directory.
inline constexpr const char* kConfigFileName = "config.ini";

// Which of the two numbers a reading found.
struct ConfigRead {
  bool PortIndexRead = false;
  bool BaudIndexRead = false;
};

// Reads the first two integers of the file's text into `settings`:
// - white space (blanks, tabs, CR, LF, VT, FF) before each number is skipped;
// - a number is an optional sign followed by decimal digits, and ends at the first non-digit;
// - where no number can be read (end of text, or text that is not a number), the field keeps what
//   it held, and nothing after that point is read;
// - a number too large for a signed 32-bit integer is read as no number: its field keeps what it
//   held, and reading goes on after its digits;
// - anything after the second number is ignored.
ConfigRead ParsePortSettings(std::string_view text, PortSettings& settings);

// The text a save writes: each number in decimal followed by CR LF.
std::string FormatPortSettings(std::int32_t portSelection, std::int32_t baudSelection);

// The number a save writes for one list: the index of the chosen item; with no item chosen (a
// blank field, or a typed text that names no item) the value the program is using for it, so
// that a blank field keeps that setting as it is. A value in use below 0 (a file that an older
// save wrote with -1 for a blank field) gives 0, the start value: COM1, or 4800 baud. A save
// therefore never writes a negative number.
std::int32_t SavedIndex(std::int32_t selection, std::int32_t inUse);

// Reads the whole file. Empty when it cannot be opened or read (missing, no right to read, a
// directory, an I/O error).
std::optional<std::string> ReadConfigText(const std::filesystem::path& path);

// Opens a file for reading in binary mode (each system's file names its own way); nullptr when it
// cannot be opened.
std::FILE* OpenForReading(const std::filesystem::path& path);

// Replaces the file's content with `text` so that a failure leaves the old file as it was:
// checks that an existing file can be opened for writing (a write-protected file refuses the save),
// writes a temporary file beside it, flushes it to the disk and renames it over the file only when
// all of it has been written. False on any error; the temporary file is then removed.
bool SaveConfigText(const std::filesystem::path& path, std::string_view text);

}  // namespace zornik
