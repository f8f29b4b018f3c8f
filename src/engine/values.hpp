#pragma once
// Conversions between script values and JSON documents, for host functions
// that work on data (the format bindings, the tools).
#include <JavaScriptCore/JavaScript.h>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::engine {

// Script value -> JSON. Objects are enumerated like Object.keys (own
// enumerable string keys, property order); arrays by index. A reference
// that closes a cycle (an object already on the path from the root)
// becomes null; an object shared by several places is written in full at
// each. Numbers with an integer value in the int64 range become integers,
// others floats. undefined, functions and symbols are left out of objects
// and become null in arrays (and at the top level). A getter that throws
// fails with the exception's text.
[[nodiscard]] Result<nlohmann::ordered_json> ToJSON(JSContextRef ctx, JSValueRef value);

// JSON -> script value: objects (plain, in the document's key order),
// arrays, strings, numbers, booleans, null.
[[nodiscard]] Result<JSValueRef> FromJSON(JSContextRef ctx, const nlohmann::ordered_json& value);

}  // namespace quillmere::engine
