# The source lists, kept in one place: the program, the tests and the fuzz
# target all build from these. Each folder of tests/ lists its own tests.
set(src "${PROJECT_SOURCE_DIR}/src")

# The system's own code, the same on every platform.
set(RANDREAD_CORE_SOURCES
  ${src}/app/options.cpp
  ${src}/app/run.cpp
  ${src}/app/profiles.cpp
  ${src}/app/curve.cpp
  ${src}/app/latency_target.cpp
  ${src}/app/compare_runs.cpp
  ${src}/read/block_placer.cpp
  ${src}/read/pacer.cpp
  ${src}/record/latency_histogram.cpp
  ${src}/read/queued_reader.cpp
  ${src}/read/point.cpp
  ${src}/read/read_plan.cpp
  ${src}/record/run_record.cpp
  ${src}/record/confidence.cpp
  ${src}/record/part_fit.cpp
  ${src}/record/comparison.cpp
  ${src}/record/previous_run.cpp
  ${src}/report/terminal_text.cpp
  ${src}/report/reporter.cpp
  ${src}/report/json_numbers.cpp
  ${src}/report/report_json.cpp
  ${src}/report/report_text.cpp
  ${src}/report/report_words.cpp
  ${src}/report/notes.cpp
  ${src}/report/writing.cpp
  ${src}/record/steady_state.cpp
  ${src}/measure/hand_off.cpp
  ${src}/measure/reader_threads.cpp
  ${src}/measure/throughput_loop.cpp
  ${src}/measure/reader_clocks.cpp
  ${src}/volume/probe.cpp
  ${src}/volume/read_channel.cpp
  ${src}/volume/step_failure.cpp
  ${src}/volume/target.cpp
  ${src}/platform/root_name.cpp
  ${src}/platform/keep.cpp
  ${src}/app/start_at.cpp
  ${src}/measure/start_wait.cpp
  ${src}/record/wall_time.cpp
)

# The real platform bodies, one chosen by the target system.
set(RANDREAD_LINUX_BODY_SOURCES
  ${src}/platform/linux/clock.cpp
  ${src}/platform/linux/processors.cpp
  ${src}/platform/linux/console.cpp
  ${src}/platform/linux/current_volume.cpp
  ${src}/platform/linux/device_namespace.cpp
  ${src}/platform/linux/keyboard.cpp
  ${src}/platform/linux/machine.cpp
  ${src}/platform/linux/memory.cpp
  ${src}/platform/linux/signals.cpp
  ${src}/platform/linux/system_calls.cpp
  ${src}/platform/linux/text_file.cpp
  ${src}/platform/linux/thread_clock.cpp
  ${src}/platform/linux/uring_queue.cpp
  ${src}/platform/linux/read_ring.cpp
  ${src}/platform/linux/volume_description.cpp
  ${src}/platform/linux/volumes.cpp
)
set(RANDREAD_WINDOWS_BODY_SOURCES
  ${src}/platform/windows/clock.cpp
  ${src}/platform/windows/system.cpp
  ${src}/platform/windows/completion_port.cpp
  ${src}/platform/windows/processors.cpp
  ${src}/platform/windows/console.cpp
  ${src}/platform/windows/current_volume.cpp
  ${src}/platform/windows/device.cpp
  ${src}/platform/windows/keyboard.cpp
  ${src}/platform/windows/machine.cpp
  ${src}/platform/windows/memory.cpp
  ${src}/platform/windows/signals.cpp
  ${src}/platform/windows/text.cpp
  ${src}/platform/windows/text_file.cpp
  ${src}/platform/windows/thread_clock.cpp
)
if(WIN32)
  set(RANDREAD_BODY_SOURCES ${RANDREAD_WINDOWS_BODY_SOURCES})
else()
  set(RANDREAD_BODY_SOURCES ${RANDREAD_LINUX_BODY_SOURCES})
endif()

# The stand-in system, for tests only (platform/fake): the model, its
# faults and the turns reader threads take.
set(RANDREAD_STAND_IN_SOURCES
  ${src}/platform/fake/model.cpp
  ${src}/platform/fake/model_queue.cpp
  ${src}/platform/fake/faults.cpp
  ${src}/platform/fake/turns.cpp
)
