target_link_libraries(test_viewer PRIVATE crviewerlib)
# The archive tests build works with the real mkwork tool.
if(TARGET mkwork)
  add_dependencies(test_viewer mkwork)
  target_compile_definitions(test_viewer PRIVATE CR_MKWORK_PATH="$<TARGET_FILE:mkwork>")
endif()
# The document tests run the real docdump tool on the files they write.
if(TARGET docdump)
  add_dependencies(test_viewer docdump)
  target_compile_definitions(test_viewer PRIVATE CR_DOCDUMP_PATH="$<TARGET_FILE:docdump>")
endif()
# The render tests run the real render tool and read its PNGs back.
if(TARGET render)
  find_package(PNG REQUIRED)
  add_dependencies(test_viewer render)
  target_compile_definitions(test_viewer PRIVATE CR_RENDER_PATH="$<TARGET_FILE:render>")
  target_link_libraries(test_viewer PRIVATE PNG::PNG)
endif()
# The main window's tests start on the demo work that the real mkdemo tool makes.
if(TARGET mkdemo)
  add_dependencies(test_viewer mkdemo)
  target_compile_definitions(test_viewer PRIVATE CR_MKDEMO_PATH="$<TARGET_FILE:mkdemo>")
endif()
