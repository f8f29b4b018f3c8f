# Every dependency comes from Debian's archive (installed by scripts/bootstrap).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tl-expected REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(msgpack REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(quillmere_deps INTERFACE)
target_link_libraries(quillmere_deps INTERFACE
  Threads::Threads CLI11::CLI11 fmt::fmt nlohmann_json::nlohmann_json tl::expected
  tomlplusplus::tomlplusplus msgpackc-cxx
  PkgConfig::RE2 PkgConfig::YAML ${CMAKE_DL_LIBS})
# JavaScriptCore, libcurl, libarchive, OpenSSL and libsodium are opened on
# first use (src/engine/jsc_loader.cpp, src/base/dynlib.cpp and its callers):
# only their headers are needed at build time, and none of them may appear
# among the binary's NEEDED entries (tests/e2e/startup_test.cpp).
target_include_directories(quillmere_deps SYSTEM INTERFACE
  ${JSC_INCLUDE_DIRS} ${OPENSSL_INCLUDE_DIR} ${SODIUM_INCLUDE_DIRS}
  ${CURL_INCLUDE_DIRS} ${LibArchive_INCLUDE_DIRS})
