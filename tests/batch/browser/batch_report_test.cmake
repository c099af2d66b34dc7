# Browser test of glialink-batch report: six generated volumes in two conditions planned, run,
# gathered and reported, then DIR/report/index.html opened from the file system in the system's
# Chromium (playwright-core of the viewer's browser test). Skipped with exit code 77 when node
# or Chromium is missing.
set(batch_report_test_dir ${CMAKE_CURRENT_LIST_DIR})
if(NODE_EXECUTABLE AND NPM_EXECUTABLE)
  set(batch_report_run_dir ${CMAKE_CURRENT_BINARY_DIR}/batch/browser/run)
  add_test(NAME batch_report_browser_run
           COMMAND bash ${batch_report_test_dir}/make_batch.sh ${batch_report_run_dir}
                   $<TARGET_FILE:make_example> $<TARGET_FILE:glialink-batch>)
  set_tests_properties(batch_report_browser_run PROPERTIES
                       FIXTURES_SETUP batch_report_browser_run TIMEOUT 600 LABELS browser)
endif()
add_browser_test(batch_report_browser ${batch_report_test_dir}/batch_report_test.mjs
                 batch_report_browser_run --batch ${batch_report_run_dir}/batch)
set_tests_properties(batch_report_browser PROPERTIES LABELS browser)
