# The engine on a real line against zornik-sim: the full bus scan and the poll cadence.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET zornik-sim)
  zornik_bench(NAME bench_monitor SOURCES monitor_bench.cpp LIBS zornik_monitor)
  target_include_directories(bench_monitor PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_monitor PRIVATE ZORNIK_SIM_PATH="$<TARGET_FILE:zornik-sim>")
  add_dependencies(bench_monitor zornik-sim)
endif()

# The engine when the line fails: a pulled, returning or stuck adapter.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET zornik-sim)
  zornik_bench(NAME bench_link SOURCES link_bench.cpp LIBS zornik_monitor)
  target_include_directories(bench_link PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_link PRIVATE ZORNIK_SIM_PATH="$<TARGET_FILE:zornik-sim>")
  add_dependencies(bench_link zornik-sim)
endif()
