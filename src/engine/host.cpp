#include "engine/host.hpp"

#include <cmath>
#include <map>
#include <mutex>

namespace quillmere::engine {

JSString::JSString(std::string_view s) {
  std::string z(s);
  s_ = JSStringCreateWithUTF8CString(z.c_str());
}

std::string ToStdString(JSStringRef s) {
  if (!s) return {};
  size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string buf(max, '\0');
  size_t n = JSStringGetUTF8CString(s, buf.data(), max);
  buf.resize(n > 0 ? n - 1 : 0);
  return buf;
}

std::string JSString::str() const { return ToStdString(s_); }

Result<std::string> ValueToString(JSContextRef ctx, JSValueRef v) {
  if (JSValueIsSymbol(ctx, v)) {
    // ToString throws for symbols; String(sym) reads "Symbol(desc)".
    JSString name("String");
    JSValueRef fn = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), nullptr);
    JSValueRef exc = nullptr;
    JSValueRef args[] = {v};
    JSValueRef r =
        JSObjectCallAsFunction(ctx, JSValueToObject(ctx, fn, nullptr), nullptr, 1, args, &exc);
    if (exc) return Fail(ExceptionText(ctx, exc));
    v = r;
  }
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, v, &exc);
  if (exc || !s) {
    if (s) JSStringRelease(s);
    return Fail(exc ? ExceptionText(ctx, exc) : std::string("cannot convert value to string"));
  }
  JSString owned(s);
  return owned.str();
}

std::string ExceptionText(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return "unknown error";
  JSValueRef exc = nullptr;
  std::string text;
  if (JSValueIsSymbol(ctx, exception)) {
    text = "Symbol";
  } else {
    JSStringRef s = JSValueToStringCopy(ctx, exception, &exc);
    if (s) {
      text = ToStdString(s);
      JSStringRelease(s);
    }
    if (exc) text = "uncaught exception";
  }
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef obj = JSValueToObject(ctx, exception, nullptr);
    JSString lineName("line");
    exc = nullptr;
    JSValueRef line = JSObjectGetProperty(ctx, obj, lineName.get(), &exc);
    if (!exc && JSValueIsNumber(ctx, line)) {
      double n = JSValueToNumber(ctx, line, nullptr);
      if (std::isfinite(n) && n > 0)
        text += " (line " + std::to_string(static_cast<long long>(n)) + ")";
    }
  }
  return text;
}

namespace {

JSValueRef makeError(JSContextRef ctx, const char* ctor, const std::string& message) {
  JSString ctorName(ctor);
  JSValueRef exc = nullptr;
  JSValueRef c = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), ctorName.get(), &exc);
  JSString msg(message);
  JSValueRef args[] = {JSValueMakeString(ctx, msg.get())};
  if (!exc && JSValueIsObject(ctx, c)) {
    JSObjectRef obj =
        JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, c, nullptr), 1, args, &exc);
    if (!exc && obj) return obj;
  }
  return JSObjectMakeError(ctx, 1, args, nullptr);
}

// Host functions are objects of one class whose private data points at the
// HostFunction owned by the engine that created them.
JSValueRef callHost(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                    const JSValueRef argv[], JSValueRef* exception) {
  auto* fn = static_cast<HostFunction*>(JSObjectGetPrivate(function));
  if (!fn) return JSValueMakeUndefined(ctx);
  HostCall call(ctx, argc, argv);
  Result<JSValueRef> r = (*fn)(call);
  if (!r) {
    // A TypeError for misuse (missing arguments), an Error with the host's
    // text for host failures.
    const char* ctor = r.error().Is(ErrorKind::InvalidArgument) ? "TypeError" : "Error";
    *exception = makeError(ctx, ctor, r.error().message());
    return JSValueMakeUndefined(ctx);
  }
  return *r ? *r : JSValueMakeUndefined(ctx);
}

JSClassRef hostFunctionClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def{};  // all empty, like kJSClassDefinitionEmpty (data we do not link)
    def.className = "HostFunction";
    def.callAsFunction = callHost;
    return JSClassCreate(&def);
  }();
  return cls;
}

// The HostFunction storage of each context, so that host functions live as
// long as their engine.
std::mutex gOwnersMu;
std::map<JSGlobalContextRef, std::vector<std::unique_ptr<HostFunction>>>& owners() {
  static auto* m = new std::map<JSGlobalContextRef, std::vector<std::unique_ptr<HostFunction>>>();
  return *m;
}

}  // namespace

JSObjectRef GetObject(JSContextRef ctx, JSObjectRef from, const char* name) {
  JSString n(name);
  JSValueRef v = JSObjectGetProperty(ctx, from, n.get(), nullptr);
  return JSValueIsObject(ctx, v) ? JSValueToObject(ctx, v, nullptr) : nullptr;
}

Result<std::vector<std::string>> CallKeys(JSContextRef ctx, JSObjectRef keysFn, JSValueRef value) {
  JSValueRef exc = nullptr;
  JSValueRef keys = JSObjectCallAsFunction(ctx, keysFn, nullptr, 1, &value, &exc);
  if (exc) return Fail(ExceptionText(ctx, exc));
  JSObjectRef arr = JSValueToObject(ctx, keys, nullptr);
  JSString lengthName("length");
  double len =
      JSValueToNumber(ctx, JSObjectGetProperty(ctx, arr, lengthName.get(), nullptr), nullptr);
  std::vector<std::string> out;
  for (unsigned i = 0; i < static_cast<unsigned>(len); ++i) {
    JSString k(JSValueToStringCopy(ctx, JSObjectGetPropertyAtIndex(ctx, arr, i, nullptr), nullptr));
    out.push_back(k.str());
  }
  return out;
}

std::vector<std::unique_ptr<HostFunction>> TakeHostFunctions(JSGlobalContextRef ctx) {
  std::lock_guard lock(gOwnersMu);
  auto it = owners().find(ctx);
  if (it == owners().end()) return {};
  auto fns = std::move(it->second);
  owners().erase(it);
  return fns;
}

Status HostCall::Require(size_t n, std::string_view name) const {
  if (argc_ >= n) return Ok();
  return Fail(std::string(name) + " requires at least " + std::to_string(n) +
                  (n == 1 ? " argument" : " arguments"),
              ErrorKind::InvalidArgument);
}

JSObjectRef MakeHostFunction(JSContextRef ctx, const std::string& /*name*/, HostFunction fn) {
  auto owned = std::make_unique<HostFunction>(std::move(fn));
  JSObjectRef obj = JSObjectMake(ctx, hostFunctionClass(), owned.get());
  std::lock_guard lock(gOwnersMu);
  owners()[JSContextGetGlobalContext(ctx)].push_back(std::move(owned));
  return obj;
}

void SetProperty(JSContextRef ctx, JSObjectRef obj, const std::string& name, JSValueRef value) {
  JSString n(name);
  JSObjectSetProperty(ctx, obj, n.get(), value, kJSPropertyAttributeNone, nullptr);
}

JSObjectRef ToolsObject(JSContextRef ctx) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  if (JSObjectRef tools = GetObject(ctx, global, "tools")) return tools;
  JSObjectRef tools = JSObjectMake(ctx, nullptr, nullptr);
  SetProperty(ctx, global, "tools", tools);
  return tools;
}

}  // namespace quillmere::engine
