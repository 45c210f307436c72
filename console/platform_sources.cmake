# Sources of the platform layer that both console backends share.
set(CONSOLE_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keydecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyqueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp)
