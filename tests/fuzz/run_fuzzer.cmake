# Runs a libFuzzer target for SECONDS on the corpus in the repository. New
# inputs go to a scratch corpus under WORK, never into the repository; a
# crashing input is kept there as WORK/crash-*.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -max_len=4096 -timeout=10 -rss_limit_mb=2048
          -dict=${DICTIONARY} -artifact_prefix=${WORK}/ -print_final_stats=1
          "${WORK}/corpus" "${CORPUS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that broke it is in ${WORK}")
endif()
