// The fields of a JSON request body, read with the API's refusals: a
// missing or null field takes its fallback, anything else must be a number
// (a whole one where asked) within its range, or the request gets a 400
// naming the field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "dlx/studio/api_error.h"

namespace morvane::dlx {

inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline double numberIn(const nlohmann::json& object, const char* key, double fallback, double low, double high) {
    const nlohmann::json* value = member(object, key);
    if (!value) return fallback;
    if (!value->is_number()) throw ApiError(400, std::string("\"") + key + "\" must be a number");
    const double number = value->get<double>();
    if (!(number >= low && number <= high)) {
        char text[160];
        std::snprintf(text, sizeof text, "\"%s\" must be from %g to %g", key, low, high);
        throw ApiError(400, text);
    }
    return number;
}

inline int integerIn(const nlohmann::json& object, const char* key, int fallback, int low, int high) {
    const nlohmann::json* value = member(object, key);
    if (!value) return fallback;
    if (!value->is_number_integer()) throw ApiError(400, std::string("\"") + key + "\" must be a whole number");
    const auto number = value->get<std::int64_t>();
    if (number < low || number > high) {
        throw ApiError(
            400, std::string("\"") + key + "\" must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(number);
}

}  // namespace morvane::dlx
