// The module reference: every module type's pins, settings and switches
// from the module catalogue, as terminal text or Markdown (docs/modules.md
// is the Markdown of all types).
#pragma once

#include <string>

namespace morvane::dlx {

struct ModulesOptions {
    std::string type;  // empty: every type
    bool markdown = false;
};

// The type code a user means: the code itself, or the name with case and
// punctuation ignored ("envfol" is "Env.Fol."). Throws ToolError listing the
// types.
int moduleTypeByName(const std::string& text);

std::string moduleListText();
std::string moduleText(int type);
std::string modulesMarkdown();  // all types
std::string moduleMarkdown(int type);

void runModules(const ModulesOptions& options);

}  // namespace morvane::dlx
