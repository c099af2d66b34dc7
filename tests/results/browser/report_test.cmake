# Browser test of report.html: a small generated volume analysed with results, then the page
# opened from the file system in the system's Chromium (playwright-core of the viewer's
# browser test). Skipped with exit code 77 when node or Chromium is missing.
set(report_test_dir ${CMAKE_CURRENT_LIST_DIR})
if(NODE_EXECUTABLE AND NPM_EXECUTABLE)
  set(report_run_dir ${CMAKE_CURRENT_BINARY_DIR}/results/browser/run)
  add_test(NAME report_browser_run
           COMMAND sh -c "rm -rf '${report_run_dir}' && mkdir -p '${report_run_dir}' && \
cd '${report_run_dir}' && \
'$<TARGET_FILE:make_example>' --size 16x700x720 --cells 3 --volume volume.tif --params params.txt && \
printf \"output_dir = 'out'\\nvoxel_size = [1.0, 0.25, 0.25]\\n\" >> params.txt && \
'$<TARGET_FILE:glialink>' params.txt > console.txt")
  set_tests_properties(report_browser_run PROPERTIES FIXTURES_SETUP report_browser_run)
endif()
add_browser_test(report_browser ${report_test_dir}/report_test.mjs report_browser_run
                 --report ${report_run_dir}/out/report.html
                 --somas ${report_run_dir}/out/somas.csv)
