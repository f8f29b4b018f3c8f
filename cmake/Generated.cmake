# Embedded texts: each subsystem that embeds a file adds its line here.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)

# The TypeScript transformer: bundled from third_party/ts-transform by its
# build.mjs (node + esbuild from the committed lockfile), then embedded with
# the SHA-256 of the bundle, which keys the transform cache.
find_program(QUILLMERE_NODE node REQUIRED)
set(QM_TS_DIR ${CMAKE_SOURCE_DIR}/third_party/ts-transform)
set(QM_TS_BUNDLE ${CMAKE_BINARY_DIR}/generated/ts-transform.js)
set(QM_TS_BUNDLE_SHA ${CMAKE_BINARY_DIR}/generated/ts-transform.sha256)
file(GLOB QM_TS_SHIMS CONFIGURE_DEPENDS ${QM_TS_DIR}/shims/*.js)
add_custom_command(
  OUTPUT ${QM_TS_BUNDLE}
  COMMAND ${QUILLMERE_NODE} ${QM_TS_DIR}/build.mjs ${QM_TS_BUNDLE}
  DEPENDS ${QM_TS_DIR}/build.mjs ${QM_TS_DIR}/entry.mjs ${QM_TS_DIR}/package-lock.json ${QM_TS_SHIMS}
  WORKING_DIRECTORY ${QM_TS_DIR}
  COMMENT "Bundling the TypeScript transformer"
  VERBATIM)
add_custom_command(
  OUTPUT ${QM_TS_BUNDLE_SHA}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QM_TS_BUNDLE} -DOUTPUT=${QM_TS_BUNDLE_SHA} -P ${CMAKE_SOURCE_DIR}/cmake/Sha256File.cmake
  DEPENDS ${QM_TS_BUNDLE} ${CMAKE_SOURCE_DIR}/cmake/Sha256File.cmake
  VERBATIM)
add_custom_target(quillmere_ts_transform DEPENDS ${QM_TS_BUNDLE} ${QM_TS_BUNDLE_SHA})
add_dependencies(quillmere_core quillmere_ts_transform)
quillmere_embed_text(quillmere_core quillmere::engine TransformerBundle ${QM_TS_BUNDLE})
quillmere_embed_text(quillmere_core quillmere::engine TransformerBundleSha256 ${QM_TS_BUNDLE_SHA})
include(cmake/Defaults.cmake)
