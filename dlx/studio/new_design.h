// What New starts from: the input wired to the output at unity with its
// level as the one parameter, under a unique id no plug-in in the install
// folder or the hosts' folders uses, so that a second New design installs
// beside the first without clashing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::dlx {

// `taken` says whether an id (four characters) is in use; tries random ids
// "Mv" and two letters. Falls back to the last one tried when all are taken.
std::string freshUniqueId(const std::function<bool(const std::string&)>& taken);

// The design itself, under the studio's own id 'MvSt': what a studio opened
// on a file that does not exist yet shows.
nlohmann::ordered_json startingDesign();

// {"file": "untitled.json", "design": {...}}, the starting design under a
// fresh id.
nlohmann::ordered_json freshDesign(const std::filesystem::path& installFolder);

}  // namespace morvane::dlx
