// base/ is the floor of the house: the message sink (here), the
// little-endian byte reader, relaxed atomic words and the saturating
// truncation. It includes nothing of the project; every folder may use it.
//
// Every message of the system goes through ShowMessage and from there to one
// sink: a real message box on Windows, a block on standard error on Linux, a
// recording sink in tests. The texts and numbers below are what users report
// back to us, so they never change.
#pragma once

#include <string>
#include <vector>

namespace morvane {

inline constexpr const char* MessageCaption = "Morvane VST";
inline constexpr unsigned MessageStyleOk = 0x0;        // MB_OK
inline constexpr unsigned MessageStyleAlarm = 0x1010;  // MB_SYSTEMMODAL | MB_ICONHAND

inline constexpr const char* InvalidDesignText = "This is not a valid DLX-file !";
inline constexpr const char* IncompatibleValueText = "Error:\n\nIncompatible value found !";
inline constexpr const char* FileErrorFormat = "File Error:\n\nCan't open file\n%s\nPlease verify !";

// Error numbers of the two numbered alarms.
enum ErrorNumber : int {
    SystemCallFailed = 0,      // own path, table, module or parameter allocation
    DelayLineAllocation = 15,  // a Delay could not get its line at reset
    ListLengthMisaligned = 101,
    ModuleIndexMismatch = 102,
    ModuleWithoutOperation = 103,
    ParameterNotBound = 106,
};

using MessageSink = void (*)(const char* caption, const char* text, unsigned style);

// Installs the sink; null restores the platform default. Returns the old one.
MessageSink setMessageSink(MessageSink sink);

void ShowMessage(const char* text, unsigned style);
void ReportInternalError(int number);
void ReportSystemError(int number);

// What went wrong while a design was read or compiled, for the one who
// loads it to show (or not: a quiet reload shows nothing): an invalid file,
// or a numbered alarm.
struct Problem {
    enum class Kind : unsigned char { InvalidDesign, InternalError, SystemError };
    Kind kind = Kind::InvalidDesign;
    int number = 0;  // the alarm's ErrorNumber
};
using Problems = std::vector<Problem>;

// "This is not a valid DLX-file !", and the file's path on the next line
// when there is one, so a user knows which file.
std::string invalidDesignMessage(const std::string& path);

// Shows each problem in order, an invalid file naming `designPath`.
void showProblems(const Problems& problems, const std::string& designPath);

// The default sink of a build without message boxes: one block on stderr.
void standardErrorSink(const char* caption, const char* text, unsigned style);

}  // namespace morvane
