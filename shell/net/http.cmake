# The outbound HTTP clients (libcurl driven on the async runtime), kivo_fetch and kivo_upload_file.
add_library(kivo_net STATIC
  "${CMAKE_CURRENT_LIST_DIR}/http_client.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/request_parts.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/service_origin.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/commands.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/file_body.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/picked_files.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/upload_controls.cpp"
)
target_link_libraries(kivo_net PUBLIC kivo_core PkgConfig::CURL)
# The development CA is added to libcurl's OpenSSL contexts directly.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
target_link_libraries(kivo_net PRIVATE PkgConfig::OPENSSL)
