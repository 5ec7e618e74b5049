// Installs a sink that records every message box (caption, text, style) in
// order, for as long as the object lives.
#pragma once

#include <string>
#include <vector>

#include "base/messages.h"

namespace morvane::test {

struct CapturedMessage {
    std::string caption;
    std::string text;
    unsigned style;
};

class CapturedMessages {
public:
    CapturedMessages();
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    const std::vector<CapturedMessage>& all() const;
    std::size_t size() const { return all().size(); }
    void clear();

private:
    MessageSink previous_;
};

// The exact texts of the two numbered alarms for a number.
std::string internalErrorText(int number);
std::string systemErrorText(int number);

}  // namespace morvane::test
