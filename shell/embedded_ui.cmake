# The web UI is built by Vite and compiled into the executable as Brotli-compressed tables.
file(GLOB_RECURSE kivo_ui_sources CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/ui/*.ts" "${CMAKE_SOURCE_DIR}/ui/*.tsx" "${CMAKE_SOURCE_DIR}/ui/*.css"
  "${CMAKE_SOURCE_DIR}/ui/*.html" "${CMAKE_SOURCE_DIR}/ui/public/*")
list(FILTER kivo_ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")

set(KIVO_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
set(KIVO_EMBEDDED_UI_CPP "${CMAKE_BINARY_DIR}/generated/embedded_ui.cpp")
find_program(NPX_EXECUTABLE npx REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)

add_custom_command(
  OUTPUT "${KIVO_EMBEDDED_UI_CPP}"
  COMMAND ${CMAKE_COMMAND} -E env "KIVO_UI_OUT_DIR=${KIVO_UI_DIST}" ${NPX_EXECUTABLE} vite build --logLevel warn
  COMMAND ${NODE_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/embed-assets.mjs" "${KIVO_UI_DIST}" "${KIVO_EMBEDDED_UI_CPP}"
  DEPENDS ${kivo_ui_sources} "${CMAKE_SOURCE_DIR}/scripts/embed-assets.mjs" "${CMAKE_SOURCE_DIR}/vite.config.ts"
    "${CMAKE_SOURCE_DIR}/package-lock.json"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Building and embedding the web UI"
  VERBATIM)
