#pragma once
// Loading a shared library on first use. Libraries that only some commands
// need (HTTP, archives) are opened this way so that every other start of
// the program does not pay for them and their dependencies.
#include <initializer_list>
#include <string>

#include "base/result.hpp"

namespace quillmere::dynlib {

// Opens the first library of `names` that loads (RTLD_NOW | RTLD_LOCAL).
// The handle stays open for the life of the process.
[[nodiscard]] Result<void*> Open(std::initializer_list<const char*> names);

// Looks a symbol up; "<library>: undefined symbol <name>" when missing.
[[nodiscard]] Result<void*> Symbol(void* handle, const char* name);

// Looks a function up into a pointer of its own type.
template <typename F>
[[nodiscard]] Status Bind(void* handle, F& fn, const char* name) {
  void* sym = TRY(Symbol(handle, name));
  fn = reinterpret_cast<F>(sym);
  return Ok();
}

// Opens a library and fills an Api record of function pointers with
// `bind(handle, api)`. Either failure reads "failed to load <what>: ...".
template <typename Api, typename BindFn>
[[nodiscard]] Result<Api> LoadApi(std::initializer_list<const char*> names, const std::string& what,
                                  BindFn bind) {
  void* handle = TRY_WRAP(Open(names), "failed to load " + what);
  Api api;
  if (Status st = bind(handle, api); !st) return FailWrap(st.error(), "failed to load " + what);
  return api;
}

}  // namespace quillmere::dynlib
