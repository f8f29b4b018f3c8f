#include "engine/values.hpp"

#include <cmath>
#include <vector>

#include "base/json_writer.hpp"
#include "engine/host.hpp"

namespace quillmere::engine {

namespace {

// Deeper documents are refused rather than risking the native stack.
constexpr size_t kMaxDepth = 1000;

class Exporter {
 public:
  explicit Exporter(JSContextRef ctx) : ctx_(ctx) {
    if (JSObjectRef object = GetObject(ctx, JSContextGetGlobalObject(ctx), "Object"))
      keys_ = GetObject(ctx, object, "keys");
  }

  // `skip` is set for values an object leaves out (undefined, functions, symbols).
  Result<nlohmann::ordered_json> convert(JSValueRef v, bool* skip) {
    *skip = false;
    switch (JSValueGetType(ctx_, v)) {
      case kJSTypeUndefined:
        *skip = true;
        return nullptr;
      case kJSTypeNull:
        return nullptr;
      case kJSTypeBoolean:
        return JSValueToBoolean(ctx_, v);
      case kJSTypeNumber:
        return number(JSValueToNumber(ctx_, v, nullptr));
      case kJSTypeString: {
        JSString s(JSValueToStringCopy(ctx_, v, nullptr));
        return s.str();
      }
      case kJSTypeSymbol:
        *skip = true;
        return nullptr;
      case kJSTypeObject:
        break;
      default:
        // BigInt and anything newer: its string form.
        return ValueToString(ctx_, v);
    }
    JSObjectRef obj = JSValueToObject(ctx_, v, nullptr);
    if (JSObjectIsFunction(ctx_, obj)) {
      *skip = true;
      return nullptr;
    }
    for (JSObjectRef p : path_) {
      if (p == obj) return nullptr;  // closes a cycle
    }
    if (path_.size() >= kMaxDepth) return Fail("value is nested too deeply");
    path_.push_back(obj);
    auto r = JSValueIsArray(ctx_, v) ? array(obj) : object(obj);
    path_.pop_back();
    return r;
  }

 private:
  static nlohmann::ordered_json number(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
      return static_cast<int64_t>(d);
    return d;
  }

  Result<nlohmann::ordered_json> array(JSObjectRef obj) {
    JSValueRef exc = nullptr;
    JSString lengthName("length");
    JSValueRef lenVal = JSObjectGetProperty(ctx_, obj, lengthName.get(), &exc);
    if (exc) return Fail(ExceptionText(ctx_, exc));
    double len = JSValueToNumber(ctx_, lenVal, nullptr);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (unsigned i = 0; i < static_cast<unsigned>(len); ++i) {
      JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, obj, i, &exc);
      if (exc) return Fail(ExceptionText(ctx_, exc));
      bool skip = false;
      auto j = TRY(convert(item, &skip));
      out.push_back(skip ? nlohmann::ordered_json(nullptr) : std::move(j));
    }
    return out;
  }

  Result<nlohmann::ordered_json> object(JSObjectRef obj) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!keys_) return out;
    for (const std::string& name : TRY(CallKeys(ctx_, keys_, obj))) {
      JSString key(name);
      JSValueRef exc = nullptr;
      JSValueRef item = JSObjectGetProperty(ctx_, obj, key.get(), &exc);
      if (exc) return Fail(ExceptionText(ctx_, exc));
      bool skip = false;
      auto j = TRY(convert(item, &skip));
      if (!skip) out[name] = std::move(j);
    }
    return out;
  }

  JSContextRef ctx_;
  JSObjectRef keys_ = nullptr;
  std::vector<JSObjectRef> path_;
};

}  // namespace

Result<nlohmann::ordered_json> ToJSON(JSContextRef ctx, JSValueRef value) {
  Exporter e(ctx);
  bool skip = false;
  auto r = TRY(e.convert(value, &skip));
  if (skip) return nullptr;
  return r;
}

Result<JSValueRef> FromJSON(JSContextRef ctx, const nlohmann::ordered_json& value) {
  std::string text = json::Write(value, {.indent = 0, .sortKeys = false, .escapeHtml = false});
  JSString s(text);
  JSValueRef v = JSValueMakeFromJSONString(ctx, s.get());
  if (!v) return Fail("cannot convert value to a script value");
  return v;
}

}  // namespace quillmere::engine
