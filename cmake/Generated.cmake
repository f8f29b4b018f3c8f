# Embedded texts: each subsystem that embeds a file adds its line here.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
include(cmake/Defaults.cmake)
