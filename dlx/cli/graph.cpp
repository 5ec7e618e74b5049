// dlx graph: the network drawn by Graphviz (SVG or PNG), or its DOT text. Each module is a box with its
// name and type between its input pins (left) and output pins (right);
// audio wires are solid black, control wires dashed blue; a module the
// compiler never placed in the operation list (so it does nothing) is grey
// and marked "not reached". The layout is Graphviz's own (dot).
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "design/design.h"
#include "dlx/commands.h"
#include "dlx/inspect.h"
#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "modules/module_classes.h"
#include "network/module_catalogue.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool isOutput(PinKind kind) { return kind == PinKind::AudioOut || kind == PinKind::ControlOut; }
bool isAudio(PinKind kind) { return kind == PinKind::AudioIn || kind == PinKind::AudioOut; }

std::string pinLabel(const Pin& pin) { return escapeHtml(windows1252ToUtf8(std::string(pin.label, pin.labelLength))); }

// One column of pins as rows of a nested table, each cell a port.
std::string pinColumn(const Module& module, bool outputs, const char* colour) {
    std::string rows;
    for (int slot = 0; slot < 8; ++slot) {
        const Pin* pin = module.pin(slot);
        if (!pin || isOutput(pin->kind) != outputs) continue;
        // IN and OUT list only the channels in use.
        const bool channels = module.type == static_cast<std::int8_t>(ModuleType::In) ||
                              module.type == static_cast<std::int8_t>(ModuleType::Out);
        if (channels && !pin->link) continue;
        rows += std::string("<tr><td port=\"") + (outputs ? "o" : "i") + std::to_string(slot) + "\" bgcolor=\"" +
                (isAudio(pin->kind) ? "white" : colour) + "\" align=\"" + (outputs ? "right" : "left") + "\">" +
                pinLabel(*pin) + "</td></tr>";
    }
    if (rows.empty()) return "<td></td>";
    return "<td><table border=\"0\" cellborder=\"1\" cellspacing=\"0\" cellpadding=\"3\">" + rows + "</table></td>";
}

struct GraphvizContext {
    GVC_t* context = gvContext();
    Agraph_t* graph = nullptr;
    bool laidOut = false;
    ~GraphvizContext() {
        if (laidOut) gvFreeLayout(context, graph);
        if (graph) agclose(graph);
        if (context) gvFreeContext(context);
    }
};

// Graphviz wants writable C texts for names and values.
void set(void* object, const char* name, const std::string& value) {
    agsafeset(object, const_cast<char*>(name), const_cast<char*>(value.c_str()), const_cast<char*>(""));
}

}  // namespace

void runGraph(const InspectOptions& given) {
    InspectOptions options = given;
    // Without -o the picture goes into the current folder, never beside a
    // design that may live in the source tree.
    if (options.output.empty()) {
        const std::string stem = fs::path(options.design).stem().string();
        if (stem.empty() || stem == "." || stem == "..") throw ToolError("'" + options.design + "': give the output file with -o");
        options.output = stem + ".svg";
    }
    std::string extension = fs::path(options.output).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".svg" && extension != ".png" && extension != ".dot" && extension != ".gv") {
        throw ToolError("'" + options.output + "': graph writes .svg, .png or .dot (Graphviz's own text)");
    }

    const InspectedDesign inspected = inspectDesign(options.design);
    const Design& design = *inspected.input.checked.design;

    // The modules the compiler placed an operation for.
    std::set<const Module*> placed;
    const std::size_t used = static_cast<std::size_t>(std::max(design.registers.operationCount, 0)) / 3;
    for (std::size_t t = 0; t < used && t < design.operations.triples.size(); ++t) {
        placed.insert(design.operations.triples[t].module);
    }

    GraphvizContext gv;
    if (!gv.context) throw ToolError("Graphviz could not start");
    gv.graph = agopen(const_cast<char*>("design"), Agdirected, nullptr);
    set(gv.graph, "rankdir", "LR");
    set(gv.graph, "label", escapeHtml(windows1252ToUtf8(design.header.effectName)));
    set(gv.graph, "labelloc", "t");
    set(gv.graph, "fontname", "Helvetica");

    std::map<const Module*, Agnode_t*> nodes;
    for (std::size_t i = 0; i < design.modules.size(); ++i) {
        const Module& module = *design.modules[i];
        const ModuleTypeInfo* info = moduleTypeInfo(module.type);
        const std::string type = info ? info->name : "?";
        const std::string& name = inspected.moduleNames[i];
        const std::string title = name.empty() ? "#" + std::to_string(i) : name;
        Agnode_t* node = agnode(gv.graph, const_cast<char*>(("m" + std::to_string(i)).c_str()), 1);
        nodes[&module] = node;
        set(node, "shape", "plain");
        set(node, "fontname", "Helvetica");
        if (module.type == static_cast<std::int8_t>(ModuleType::UserText)) {
            // A note: its name, then its texts line by line.
            set(node, "shape", "note");
            const auto& note = static_cast<const UserTextModule&>(module);
            std::string html = "<i>" + escapeHtml(title) + "</i>";
            for (const std::string* text : {&note.text1, &note.text2}) {
                std::string line;
                for (const char c : windows1252ToUtf8(std::string(text->c_str())) + "\n") {
                    if (c == '\n' || c == '\r') {
                        if (!line.empty()) html += "<br/>" + escapeHtml(line);
                        line.clear();
                    } else {
                        line += c;
                    }
                }
            }
            agsafeset(node, const_cast<char*>("label"), agstrdup_html(gv.graph, const_cast<char*>(html.c_str())),
                      const_cast<char*>(""));
            continue;
        }
        const bool reached = placed.count(&module) != 0;
        const std::string fill = reached ? "#f2f2f2" : "#d0d0d0";
        std::string html = "<table border=\"1\" cellborder=\"0\" cellspacing=\"0\" cellpadding=\"2\" bgcolor=\"" +
                           fill + "\"" + (reached ? "" : " style=\"dashed\"") + "><tr>" +
                           pinColumn(module, false, "#dde6ff") + "<td cellpadding=\"6\"><b>" + escapeHtml(title) +
                           "</b><br/>" + escapeHtml(type) + (reached ? "" : "<br/><i>not reached</i>") + "</td>" +
                           pinColumn(module, true, "#dde6ff") + "</tr></table>";
        agsafeset(node, const_cast<char*>("label"), agstrdup_html(gv.graph, const_cast<char*>(html.c_str())),
                  const_cast<char*>(""));
    }

    // Each wire once, from its output pin to the input it feeds.
    for (std::size_t i = 0; i < design.modules.size(); ++i) {
        const Module& module = *design.modules[i];
        for (int slot = 0; slot < 8; ++slot) {
            const Pin* pin = module.pin(slot);
            if (!pin || !isOutput(pin->kind) || !pin->link) continue;
            const Module* other = pin->link->owner;
            int otherSlot = -1;
            for (int s = 0; other && s < 8; ++s) {
                if (other->pin(s) == pin->link) otherSlot = s;
            }
            if (otherSlot < 0 || !nodes.count(other)) continue;
            Agedge_t* edge = agedge(gv.graph, nodes[&module], nodes[other], nullptr, 1);
            set(edge, "tailport", "o" + std::to_string(slot) + ":e");
            set(edge, "headport", "i" + std::to_string(otherSlot) + ":w");
            if (isAudio(pin->kind)) {
                set(edge, "penwidth", "2");
            } else {
                set(edge, "style", "dashed");
                set(edge, "color", "#3060c0");
            }
        }
    }

    char* data = nullptr;
    unsigned int length = 0;
    if (extension == ".svg" || extension == ".png") {
        if (gvLayout(gv.context, gv.graph, "dot") != 0) throw ToolError("Graphviz could not lay out the design");
        gv.laidOut = true;
        const std::string format = extension.substr(1);
        if (gvRenderData(gv.context, gv.graph, format.c_str(), &data, &length) != 0 || !data) {
            throw ToolError("Graphviz could not draw the design as " + format);
        }
        const std::string text(data, length);
        gvFreeRenderData(data);
        writeFileAtomically(options.output, text.data(), text.size());
    } else {
        char* buffer = nullptr;
        std::size_t size = 0;
        FILE* memory = open_memstream(&buffer, &size);
        if (!memory) throw ToolError("out of memory");
        const int failed = agwrite(gv.graph, memory);
        std::fclose(memory);
        const std::string text(buffer ? buffer : "", size);
        std::free(buffer);
        if (failed) throw ToolError("Graphviz could not write the design as DOT");
        writeFileAtomically(options.output, text.data(), text.size());
    }
}

}  // namespace morvane::dlx

// Graphviz and the font libraries it loads keep caches for the life of the
// process and free them never; a build with LeakSanitizer would otherwise
// fail every graph on memory that is not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgvc.so\nleak:libcgraph.so\nleak:libcdt.so\nleak:libgvplugin_\nleak:libfontconfig.so\n"
           "leak:libglib-2.0.so\nleak:libpango\nleak:libcairo.so\n";
}

// Without this LeakSanitizer lists the suppressions used on every exit.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
