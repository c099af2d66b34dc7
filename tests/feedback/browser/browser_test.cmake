# Browser test of the figure viewer: the system's Chromium, driven by playwright-core (pinned in
# package-lock.json, installed into the build folder; it never downloads a browser). Skipped with
# exit code 77 when node or Chromium is missing.
set(browser_test_dir ${CMAKE_CURRENT_LIST_DIR})
set(browser_deps ${CMAKE_CURRENT_BINARY_DIR}/feedback/browser)
find_program(NODE_EXECUTABLE node)

# Test NAME: node runs SCRIPT with the shared playwright-core, the screenshots folder and the
# further arguments, once FIXTURE is set up; skipped with exit code 77 without node or npm.
function(add_browser_test name script fixture)
  if(NODE_EXECUTABLE AND NPM_EXECUTABLE)
    add_test(NAME ${name}
             COMMAND ${NODE_EXECUTABLE} ${script}
                     --deps ${browser_deps}
                     --screenshots ${PROJECT_BINARY_DIR}/screenshots
                     ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture})
  else()
    add_test(NAME ${name} COMMAND sh -c "echo '${name} skipped: node or npm not found'; exit 77")
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endfunction()

if(NODE_EXECUTABLE AND NPM_EXECUTABLE)
  set(playwright ${browser_deps}/node_modules/playwright-core/package.json)
  file(MAKE_DIRECTORY ${browser_deps})
  add_custom_command(
    OUTPUT ${playwright}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${browser_test_dir}/package.json
            ${browser_test_dir}/package-lock.json ${browser_deps}
    COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${playwright}
    WORKING_DIRECTORY ${browser_deps}
    DEPENDS ${browser_test_dir}/package.json ${browser_test_dir}/package-lock.json
    COMMENT "npm ci: playwright-core for the viewer's browser test"
    VERBATIM)
  add_custom_target(viewer_browser_test_deps ALL DEPENDS ${playwright})
  # A small generated volume analysed with figures: the titles follow from its console.
  set(browser_run_dir ${CMAKE_CURRENT_BINARY_DIR}/feedback/browser/run)
  add_test(NAME viewer_browser_volume
           COMMAND sh -c "mkdir -p '${browser_run_dir}' && cd '${browser_run_dir}' && \
'$<TARGET_FILE:make_example>' --size 16x700x700 --cells 3 --volume volume.tif --params params.txt && \
echo 'with_plot = True' >> params.txt && echo 'voxel_size = [1.0, 0.2, 0.2]' >> params.txt && \
echo \"output_dir = 'out'\" >> params.txt && rm -f out/figures.html")
  set_tests_properties(viewer_browser_volume PROPERTIES FIXTURES_SETUP viewer_browser_volume
                       LABELS browser)
endif()
add_browser_test(viewer_browser ${browser_test_dir}/viewer_test.mjs viewer_browser_volume
                 --cwd ${browser_run_dir} -- $<TARGET_FILE:glialink> params.txt)
