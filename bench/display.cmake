# One display refresh pass (the five gauges, the readouts, the lamps) on off-screen images.
zornik_bench(NAME bench_display SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp
             LIBS zornik_display)
