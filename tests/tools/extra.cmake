# The document-command runner, run in-process, and the doccmd and docdump tools run as
# programs on the files it writes.
target_link_libraries(test_tools PRIVATE crdoccmd)
foreach(tool doccmd docdump)
  if(TARGET ${tool})
    add_dependencies(test_tools ${tool})
    string(TOUPPER ${tool} upper)
    target_compile_definitions(test_tools PRIVATE CR_${upper}_PATH="$<TARGET_FILE:${tool}>")
  endif()
endforeach()
