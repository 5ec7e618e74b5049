// Reading designs from disk and checking them with the plug-in's own loader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "design/design.h"
#include "base/messages.h"
#include "dlx/design_json.h"

namespace morvane::dlx {

// Both throw ToolError naming the path; a file is written whole or not at all
// (see output_file.h).
std::vector<std::uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Collects the text of every message box shown while it lives (one at a
// time: the sink is process-wide).
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<std::string> messages;

private:
    std::vector<std::string>* outer_;
    MessageSink previousSink_;
};

// A design loaded by the run-time's loader, with every message it showed.
struct CheckedDesign {
    std::unique_ptr<Design> design;
    bool loaded = false;
    std::vector<std::string> messages;
};

CheckedDesign checkDesign(const std::vector<std::uint8_t>& bytes);

// The messages as the user should read them: one text, boxes separated by a
// blank line.
std::string joinMessages(const std::vector<std::string>& messages);

// What a file holds, by its first bytes (and a .json name): a design's JSON
// or a DLX file; for messages that tell dump's input from build's.
bool looksLikeJson(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool looksLikeDlx(const std::vector<std::uint8_t>& bytes);

// A design given on the command line: JSON (by its .json extension or its
// first character) is built, anything else read as DLX bytes. The design
// must load without any message; otherwise throws ToolError with the
// plug-in's own message.
struct DesignInput {
    std::vector<std::uint8_t> bytes;
    std::vector<ProgramPreset> presets;  // from JSON only
    CheckedDesign checked;
    // The design rules' warnings (design_rules.h): the same for the JSON and
    // for the DLX file built from it.
    std::vector<DesignWarning> warnings;
};

DesignInput readDesignInput(const std::string& path);

}  // namespace morvane::dlx
