# The built-in configuration script (joined from defaults/) and the type
# definitions printed by `config types`, both embedded in quillmere_core.
set(QUILLMERE_DEFAULTS_DIR ${CMAKE_SOURCE_DIR}/defaults)
set(QUILLMERE_DEFAULTS_PINS ${QUILLMERE_DEFAULTS_DIR}/githubApps.json)
# Order matters: later sources use the constants of earlier ones.
set(QUILLMERE_DEFAULTS_SOURCES
  ${QUILLMERE_DEFAULTS_DIR}/apps.js
  ${QUILLMERE_DEFAULTS_DIR}/ignore.js
  ${QUILLMERE_DEFAULTS_DIR}/cmdInit.js
  ${QUILLMERE_DEFAULTS_DIR}/hooks.js
  ${QUILLMERE_DEFAULTS_DIR}/project.js
  ${QUILLMERE_DEFAULTS_DIR}/tools.js
  ${QUILLMERE_DEFAULTS_DIR}/main.js)
set(QUILLMERE_DEFAULT_CONFIG_JS ${CMAKE_BINARY_DIR}/generated/default_config.js)

list(JOIN QUILLMERE_DEFAULTS_SOURCES "|" _qm_defaults_sources_arg)
add_custom_command(
  OUTPUT ${QUILLMERE_DEFAULT_CONFIG_JS}
  COMMAND ${CMAKE_COMMAND}
    -DOUTPUT=${QUILLMERE_DEFAULT_CONFIG_JS}
    -DPINS=${QUILLMERE_DEFAULTS_PINS}
    "-DSOURCES=${_qm_defaults_sources_arg}"
    -P ${CMAKE_SOURCE_DIR}/cmake/JoinDefaults.cmake
  DEPENDS ${QUILLMERE_DEFAULTS_PINS} ${QUILLMERE_DEFAULTS_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/JoinDefaults.cmake
  COMMENT "Joining the built-in configuration script"
  VERBATIM)
add_custom_target(quillmere_default_config DEPENDS ${QUILLMERE_DEFAULT_CONFIG_JS})
add_dependencies(quillmere_core quillmere_default_config)

quillmere_embed_text(quillmere_core quillmere::defaults DefaultConfigScript ${QUILLMERE_DEFAULT_CONFIG_JS})
quillmere_embed_text(quillmere_core quillmere::defaults DefaultConfigDTS ${QUILLMERE_DEFAULTS_DIR}/config.d.ts)
# The ready-made tool definitions every configuration script sees as the
# global `presets` (installed by each engine; the built-in layer uses none).
quillmere_embed_text(quillmere_core quillmere::defaults PresetsScript ${QUILLMERE_DEFAULTS_DIR}/presets.js)
