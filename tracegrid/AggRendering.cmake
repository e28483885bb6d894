# AGG rendering of the trace grid's cells: AGG's core, its FreeType font
# engine with fontconfig for named fonts, and the status images as Qt
# resources. Included from this folder's CMakeLists.txt after tvtracegrid.
pkg_check_modules(TV_AGG REQUIRED IMPORTED_TARGET libagg)
pkg_check_modules(TV_AGG_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
find_library(TV_AGG_FREETYPE_LIBRARY NAMES aggfontfreetype_pic aggfontfreetype REQUIRED)

# Imported targets give their include folders as system folders: AGG's
# headers do not build warning-free under C++20.
add_library(tv_agg INTERFACE)
target_link_libraries(tv_agg INTERFACE ${TV_AGG_FREETYPE_LIBRARY} PkgConfig::TV_AGG PkgConfig::TV_AGG_FONTS)

target_link_libraries(tvtracegrid PUBLIC tv_agg)
set_target_properties(tvtracegrid PROPERTIES AUTORCC ON)
target_sources(tvtracegrid PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StatusIcons.qrc)

# Draws the status images into resources/ (not part of the build):
#   cmake --build BUILD --target tv_make_status_icons
#   BUILD/bin/tv_make_status_icons tracegrid/resources
add_executable(tv_make_status_icons EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/tools/MakeStatusIcons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AggSurface.cpp ${CMAKE_CURRENT_LIST_DIR}/StatusIcons.cpp)
target_include_directories(tv_make_status_icons PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tv_make_status_icons PRIVATE tv_agg datacollection tvutils Qt6::Gui)
tv_warnings(tv_make_status_icons)
