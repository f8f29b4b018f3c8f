# Sanitizer builds use -O1 -g1: UBSan instrumentation at -O2 -g triples the
# compile time of our template-heavy sources for no extra findings.
if(QUILLMERE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLMERE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT QUILLMERE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown QUILLMERE_SANITIZE value: ${QUILLMERE_SANITIZE}")
endif()
