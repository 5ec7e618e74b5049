/*
 * Puts user messages together and passes them to one replaceable function. Numbered alarms and the
 * problem list both end in ShowMessage, which adds the caption and calls the installed sink, or
 * standardErrorSink when none is set. The sink pointer is the only changing state and is atomic,
 * so it can be swapped while another thread reports.
 */
#include "base/messages.h"

#include <atomic>
#include <cstdio>

namespace morvane {
namespace {

std::atomic<MessageSink> currentSink{nullptr};

constexpr const char* InternalErrorFormat =
    "ATTENTION:\n\nThe Plug-In has caused an internal error.\n\n"
    "It is highly recommend to save immediately all data and to exit\n"
    "and restart the computer !\n\n"
    "PLEASE NOTE THIS ERRORNUMBER: %i\n"
    "If this error persists please let us know about it !";

constexpr const char* SystemErrorFormat =
    "ATTENTION:\n\nA function of Windows has not succeeded !  This indicates the\n"
    "operating system to become instable, probably due to a very\n"
    "low memory condition.\n\n"
    "It is highly recommend to save immediately all data and to exit\n"
    "and restart the computer !\n\n"
    "PLEASE NOTE THIS ERRORNUMBER: %i\n"
    "If this error persists please let us know about it !";

// format must hold exactly one %i. Both texts stay well below 512 characters with any int filled
// in; snprintf would cut a longer one.
void reportNumbered(const char* format, int number) {
    char text[512];
    std::snprintf(text, sizeof text, format, number);
    ShowMessage(text, MessageStyleAlarm);
}

}  // namespace

// Returns null when the default was active, and passing that null back restores it.
MessageSink setMessageSink(MessageSink sink) { return currentSink.exchange(sink); }

void standardErrorSink(const char* caption, const char* text, unsigned style) {
    std::fprintf(stderr, "[%s]%s\n%s\n\n", caption, style == MessageStyleAlarm ? " (alarm)" : "", text);
    std::fflush(stderr);
}

void ShowMessage(const char* text, unsigned style) {
    // Loaded once, so the null test and the call see the same pointer even if the sink changes
    // between them.
    MessageSink sink = currentSink.load();
    (sink ? sink : standardErrorSink)(MessageCaption, text, style);
}

void ReportInternalError(int number) { reportNumbered(InternalErrorFormat, number); }
void ReportSystemError(int number) { reportNumbered(SystemErrorFormat, number); }

std::string invalidDesignMessage(const std::string& path) {
    std::string text = InvalidDesignText;
    if (!path.empty()) text += "\n" + path;
    return text;
}

void showProblems(const Problems& problems, const std::string& designPath) {
    for (const Problem& problem : problems) {
        switch (problem.kind) {
        case Problem::Kind::InvalidDesign:
            ShowMessage(invalidDesignMessage(designPath).c_str(), MessageStyleOk);
            break;
        case Problem::Kind::InternalError:
            ReportInternalError(problem.number);
            break;
        case Problem::Kind::SystemError:
            ReportSystemError(problem.number);
            break;
        }
    }
}

}  // namespace morvane
