# The program's start (both windows created, "config.ini" loaded, the main window shown) and the
# refresh pass of an idle monitor.
if(TARGET zornik_windows)
  # The windows' library carries a Qt resource (the icon), whose objects name Qt's targets here.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
  target_link_libraries(bench_ui PRIVATE zornik_program benchmark::benchmark)
endif()
# The history window's plot on a year of generated history: drawn at 24 h, 30 d and 1 year, a pan
# or zoom step at 24 h, and the reads of its reader thread.
if(TARGET zornik_windows)
  add_executable(bench_history ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
  target_link_libraries(bench_history PRIVATE zornik_program benchmark::benchmark)
endif()
