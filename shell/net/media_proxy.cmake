# The media proxy's protocol logic has no network dependencies, so its tests and the fuzzer can
# build it on its own.
add_library(kivo_media_request STATIC "${CMAKE_CURRENT_LIST_DIR}/media_request.cpp")
target_link_libraries(kivo_media_request PUBLIC kivo_core)

if(TARGET kivo_net)
  add_library(kivo_media_proxy STATIC "${CMAKE_CURRENT_LIST_DIR}/media_proxy.cpp")
  target_link_libraries(kivo_media_proxy PUBLIC kivo_media_request kivo_net kivo_core)
endif()
