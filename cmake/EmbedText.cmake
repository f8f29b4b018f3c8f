# quillmere_embed_text(<target> <namespace> <function> <input file>)
# Adds to <target> a generated source whose NS::FN() returns the input file's
# bytes as std::string_view. The bytes are pulled in by the assembler's
# .incbin, so even a megabyte-sized script costs nothing at configure time.
function(quillmere_embed_text target ns fn input)
  string(MAKE_C_IDENTIFIER "${ns}_${fn}" sym)
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${sym}.cpp)
  file(WRITE ${out}.in
"#include <cstddef>
#include <string_view>
asm(\".section .rodata\\n\"
    \".balign 16\\n\"
    \".global qm_embed_${sym}_begin\\n\"
    \"qm_embed_${sym}_begin:\\n\"
    \".incbin \\\"${input}\\\"\\n\"
    \".global qm_embed_${sym}_end\\n\"
    \"qm_embed_${sym}_end:\\n\"
    \".byte 0\\n\"
    \".previous\\n\");
extern \"C\" const char qm_embed_${sym}_begin[];
extern \"C\" const char qm_embed_${sym}_end[];
namespace ${ns} {
std::string_view ${fn}() {
  return {qm_embed_${sym}_begin, static_cast<std::size_t>(qm_embed_${sym}_end - qm_embed_${sym}_begin)};
}
}  // namespace ${ns}
")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${input})
endfunction()
