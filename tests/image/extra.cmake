# The texture-picture writer tests read the pictures back with Qt's image reader, an
# independent reader of TGA, PPM and BMP (TGA through the image-formats plugins).
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(test_image PRIVATE crosmesafirst Qt6::Gui)
