# Tests of the platform layer: screen model, renderer and key decoder on the
# in-memory console; the POSIX backend through a probe program run in a
# pseudo-terminal and with pipes.
corvane_test(platform_screen_test ${CMAKE_CURRENT_LIST_DIR}/platform_screen_test.cpp)
corvane_test(platform_render_test ${CMAKE_CURRENT_LIST_DIR}/platform_render_test.cpp)
corvane_test(platform_keydecode_test ${CMAKE_CURRENT_LIST_DIR}/platform_keydecode_test.cpp)
corvane_test(platform_memcon_test ${CMAKE_CURRENT_LIST_DIR}/platform_memcon_test.cpp)

if(WIN32)
  return()
endif()
add_executable(platform_probe ${CMAKE_CURRENT_LIST_DIR}/platform_probe.cpp)
target_link_libraries(platform_probe PRIVATE corvane_console_posix)
corvane_test(platform_posix_test ${CMAKE_CURRENT_LIST_DIR}/platform_posix_test.cpp)
target_compile_definitions(platform_posix_test PRIVATE PLATFORM_PROBE="$<TARGET_FILE:platform_probe>")
add_dependencies(platform_posix_test platform_probe)
