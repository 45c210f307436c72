# Terminal output and keyboard input on the in-memory console.
corvane_test(terminal_output_test ${CMAKE_CURRENT_LIST_DIR}/terminal_output_test.cpp)
corvane_test(keyboard_test ${CMAKE_CURRENT_LIST_DIR}/keyboard_test.cpp)
