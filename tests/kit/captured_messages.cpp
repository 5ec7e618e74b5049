/*
 * Gathers message boxes in one list for the whole process, so that tests can compare them with the
 * expected alarm texts. Creating an object installs the recording function as the sink and empties
 * the list; destroying it puts the earlier sink back. The list outlives the objects and is shared
 * by them, so a nested capture discards what the outer one had gathered.
 */
#include "tests/kit/captured_messages.h"

#include <mutex>

namespace morvane::test {
namespace {

std::mutex recordLock;
std::vector<CapturedMessage>& records() {
    // Built on first use, so a message raised during static initialization already finds a list.
    static std::vector<CapturedMessage> list;
    return list;
}

void record(const char* caption, const char* text, unsigned style) {
    std::lock_guard<std::mutex> hold(recordLock);
    records().push_back({caption, text, style});
}

}  // namespace

CapturedMessages::CapturedMessages() : previous_(setMessageSink(record)) { clear(); }
// Nested objects must end in reverse order of creation, or the wrong sink stays installed.
CapturedMessages::~CapturedMessages() { setMessageSink(previous_); }

const std::vector<CapturedMessage>& CapturedMessages::all() const { return records(); }

void CapturedMessages::clear() {
    std::lock_guard<std::mutex> hold(recordLock);
    records().clear();
}

std::string internalErrorText(int number) {
    return "ATTENTION:\n\nThe Plug-In has caused an internal error.\n\n"
           "It is highly recommend to save immediately all data and to exit\n"
           "and restart the computer !\n\n"
           "PLEASE NOTE THIS ERRORNUMBER: " +
           std::to_string(number) + "\nIf this error persists please let us know about it !";
}

std::string systemErrorText(int number) {
    return "ATTENTION:\n\nA function of Windows has not succeeded !  This indicates the\n"
           "operating system to become instable, probably due to a very\n"
           "low memory condition.\n\n"
           "It is highly recommend to save immediately all data and to exit\n"
           "and restart the computer !\n\n"
           "PLEASE NOTE THIS ERRORNUMBER: " +
           std::to_string(number) + "\nIf this error persists please let us know about it !";
}

}  // namespace morvane::test
