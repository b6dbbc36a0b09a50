# The program's start (both windows created, "config.ini" loaded, the main window shown) and the
# refresh pass of an idle monitor.
if(TARGET zornik_windows)
  # The windows' library carries a Qt resource (the icon), whose objects name Qt's targets here.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
  target_link_libraries(bench_ui PRIVATE zornik_windows benchmark::benchmark)
endif()
