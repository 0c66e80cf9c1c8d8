# Runs a fuzz target for SECONDS from a fresh copy of SEEDS in CORPUS. Fails when the fuzzer
# reports a finding; the input that shows it is left in CORPUS/.. as crash-*, leak-* or
# timeout-*, to be added to fuzz/regressions.
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${CORPUS})
get_filename_component(findings ${CORPUS} DIRECTORY)
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=65536 -timeout=20
                        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${findings}/
                        ${CORPUS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer reported a finding (exit status ${result})")
endif()
