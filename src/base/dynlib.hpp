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

// Declares an Api record of function pointers from a list macro of
// X(field, symbol) entries, each function named once, with a static
// Bind(handle, api) that looks them all up.
#define QM_DYNLIB_FIELD(field, symbol) decltype(&symbol) field = nullptr;
#define QM_DYNLIB_BIND(field, symbol) TRY(::quillmere::dynlib::Bind(lib, api.field, #symbol));
#define QM_DYNLIB_API(Api, LIST)                           \
  struct Api {                                             \
    LIST(QM_DYNLIB_FIELD)                                  \
    static ::quillmere::Status Bind(void* lib, Api& api) { \
      LIST(QM_DYNLIB_BIND)                                 \
      return ::quillmere::Ok();                            \
    }                                                      \
  }

// The Api record, loaded on the first call: the library opened, every
// function bound, then `init(api)` run. Later calls return the same record
// or the same error. A failure to open or bind reads "failed to load
// <what>: ..."; an error of `init` is returned as it is.
template <typename Api, typename Init>
[[nodiscard]] Result<const Api*> Load(std::initializer_list<const char*> names,
                                      const std::string& what, Init init) {
  static const Result<Api> api = [&]() -> Result<Api> {
    void* handle = TRY_WRAP(Open(names), "failed to load " + what);
    Api loaded;
    TRY_WRAP(Api::Bind(handle, loaded), "failed to load " + what);
    TRY(init(loaded));
    return loaded;
  }();
  if (!api) return Fail(api.error());
  return &*api;
}

template <typename Api>
[[nodiscard]] Result<const Api*> Load(std::initializer_list<const char*> names,
                                      const std::string& what) {
  return Load<Api>(names, what, [](const Api&) { return Ok(); });
}

}  // namespace quillmere::dynlib
