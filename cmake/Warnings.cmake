# Warnings for our own targets only; system headers stay quiet.
function(quillmere_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    # GCC 12 reports false -Wrestrict warnings inside std::string concatenation
    # (clang, for the fuzz targets, knows no such option).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(NOT QUILLMERE_SANITIZE STREQUAL "")
    # Sanitizer instrumentation makes GCC's flow analysis report uninitialised
    # reads inside std::optional that cannot happen.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(QUILLMERE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
