# What makes Vantorel look like itself on every platform: the icon compiled
# into the program (App sets it on every window), plus, on Windows, the
# executable's own resources. Included right after the vantorel target.
set(_vantorel_icon_sizes 16 22 24 32 48 64 128 256)
set(_vantorel_icon_files)
foreach(size IN LISTS _vantorel_icon_sizes)
    set(file "${CMAKE_CURRENT_LIST_DIR}/../resources/icons/hicolor/${size}x${size}/apps/org.vantorel.Vantorel.png")
    cmake_path(NORMAL_PATH file)
    set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "vantorel-${size}.png")
    list(APPEND _vantorel_icon_files "${file}")
endforeach()
qt_add_resources(vantorel_app vantorel_icon PREFIX /icons FILES ${_vantorel_icon_files})
unset(_vantorel_icon_sizes)
unset(_vantorel_icon_files)

include("${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake")
