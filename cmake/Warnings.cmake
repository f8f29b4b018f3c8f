# Warnings for our own targets only; system headers stay quiet.
function(quillmere_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    # GCC 12 reports false -Wrestrict warnings inside std::string concatenation.
    -Wno-restrict)
  if(QUILLMERE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
