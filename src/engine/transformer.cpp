#include "engine/transformer.hpp"

#include <mutex>

#include "base/source_frame.hpp"
#include "engine/host.hpp"
#include "engine/jsc_loader.hpp"

namespace quillmere::engine {

namespace {

struct Transformer {
  JSGlobalContextRef ctx = nullptr;
  JSObjectRef fn = nullptr;
  std::string loadError;
};

// Evaluating the bundle is the expensive part (a few hundred milliseconds),
// so it happens once per process, and only on a transform cache miss.
Transformer& transformer() {
  static Transformer* t = [] {
    auto* tr = new Transformer();
    if (auto loaded = LoadJavaScriptCore(); !loaded) {
      tr->loadError = loaded.error().message();
      return tr;
    }
    tr->ctx = JSGlobalContextCreate(nullptr);
    JSString code(TransformerBundle());
    JSValueRef exc = nullptr;
    JSEvaluateScript(tr->ctx, code.get(), nullptr, nullptr, 1, &exc);
    if (exc) {
      tr->loadError = ExceptionText(tr->ctx, exc);
      return tr;
    }
    JSString name("__quillmereTransform");
    JSValueRef fn =
        JSObjectGetProperty(tr->ctx, JSContextGetGlobalObject(tr->ctx), name.get(), nullptr);
    if (!JSValueIsObject(tr->ctx, fn) ||
        !JSObjectIsFunction(tr->ctx, JSValueToObject(tr->ctx, fn, nullptr))) {
      tr->loadError = "transformer entry point missing";
      return tr;
    }
    tr->fn = JSValueToObject(tr->ctx, fn, nullptr);
    JSValueProtect(tr->ctx, tr->fn);
    return tr;
  }();
  return *t;
}

std::mutex gMu;

}  // namespace

Result<std::string> TransformTypeScript(std::string_view source, std::string_view name) {
  std::lock_guard lock(gMu);
  Transformer& t = transformer();
  if (!t.fn) return Fail("transform error: cannot load transformer: " + t.loadError);
  JSContextRef ctx = t.ctx;
  JSString src(source);
  JSValueRef args[] = {JSValueMakeString(ctx, src.get())};
  JSValueRef exc = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx, t.fn, nullptr, 1, args, &exc);
  if (exc) return Fail("transform error: " + ExceptionText(ctx, exc));
  if (!JSValueIsObject(ctx, r)) return Fail("transform error: transformer returned no result");
  JSObjectRef obj = JSValueToObject(ctx, r, nullptr);
  JSString errName("error"), codeName("code");
  JSValueRef err = JSObjectGetProperty(ctx, obj, errName.get(), nullptr);
  if (!JSValueIsUndefined(ctx, err)) {
    std::string message = ValueToString(ctx, err).value_or("unknown error");
    // The transformer counts columns from 0; editors and compilers from 1.
    auto number = [&](const char* key) {
      JSString k(key);
      JSValueRef v = JSObjectGetProperty(ctx, obj, k.get(), nullptr);
      return JSValueIsNumber(ctx, v) ? static_cast<int>(JSValueToNumber(ctx, v, nullptr)) : -1;
    };
    int line = number("line"), column = number("column");
    if (line > 0 && column >= 0) message = source::Located(name, source, line, column + 1, message);
    return Fail("transform error: " + message);
  }
  JSValueRef code = JSObjectGetProperty(ctx, obj, codeName.get(), nullptr);
  auto text = ValueToString(ctx, code);
  if (!text) return Fail("transform error: " + text.error().message());
  return *text;
}

}  // namespace quillmere::engine
