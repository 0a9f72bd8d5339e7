# The Qt services and the layered window; the screen tests read the X server's pixels.
# crtestsupport (the engine, with OSMesa) is linked before Qt, so that OSMesa's gl* win.
find_package(X11 REQUIRED)
target_link_libraries(test_platform PRIVATE crplatformqt X11::X11 ${CMAKE_DL_LIBS})
# The viewer's frame output shown through the Qt window.
target_link_libraries(test_platform PRIVATE crviewerlib)
# The viewer's Qt windows: menus, about box, tool window.
if(TARGET crviewerqt)
  target_link_libraries(test_platform PRIVATE crviewerqt)
endif()
# The viewer program itself, run on the test's X server with the demo work.
foreach(tool viewer mkdemo mkwork)
  if(TARGET ${tool})
    add_dependencies(test_platform ${tool})
    string(TOUPPER ${tool} upper)
    target_compile_definitions(test_platform PRIVATE CR_${upper}_PATH="$<TARGET_FILE:${tool}>")
  endif()
endforeach()
